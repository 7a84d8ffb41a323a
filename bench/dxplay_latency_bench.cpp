// Car-state latency through the session component on loopback: six members in one session,
// each sending a 52-byte not-guaranteed state to all every 25 ms, as in a race. Reported: the
// host-to-client delay from SendData to OnMessage on the client's main thread, p50 and p99 in
// microseconds (counters p50_us, p99_us), over about five seconds of traffic.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxplay/dxplay.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"

namespace {

constexpr int kMembers = 6;
constexpr int kIntervalMs = 25;
constexpr int kRunMs = 5000;
constexpr int kStateSize = 52;

// Sender and receivers share one process and so one steady clock, which makes a stamp from one
// comparable with a reading in another.
uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Dispatches messages until done() holds, or returns false after ms. done() is tested before the
// first dispatch, so a condition already met costs nothing. A done that is never true makes this a
// wait that keeps messages flowing.
template <class F>
bool pumpUntil(F&& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Application->ProcessMessages();
        // Avoids spinning, at the price of a step of about a millisecond; the main measuring loop
        // below uses HandleMessage instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_CarStateHostToClient(benchmark::State& state) {
    // Loopback only, on a port of this run's own.
    setenv("VELMORA_HEADLESS", "1", 1);
    setenv("VELMORA_DXPLAY_ENUM_ADDRESS", "127.0.0.1", 1);
    // Derived from the process id, between 10000 and 19999: process 23456 gets port 13456. The
    // environment is set before any session object exists.
    setenv("VELMORA_DXPLAY_ENUM_PORT", std::to_string(10000 + getpid() % 10000).c_str(), 1);
    Application->Initialize();
    dxplay_testing::SetJoinRunsMessageLoop(true);

    std::vector<std::unique_ptr<TDXPlay>> members;
    std::vector<uint64_t> latencyNs;
    uint64_t hostId = 0;
    for (int i = 0; i < kMembers; ++i) {
        auto m = std::make_unique<TDXPlay>(nullptr);
        m->GUID = "{26665D25-B199-41F7-9FBA-4735ED67C1B1}";
        TDXPlay* self = m.get();
        m->OnMessage = [&, self](TObject*, TDXPlayPlayer* from, void* data, int size) {
            // Counts only states that the host sent and a client received, so traffic between
            // clients is ignored.
            if (size == kStateSize && from->ID == hostId && !self->Hosting()) {
                uint64_t sent = 0;
                // The stamp lies at byte 4, where the timer handler puts it. memcpy avoids
                // assuming that the buffer is aligned for 64 bits.
                std::memcpy(&sent, static_cast<uint8_t*>(data) + 4, sizeof sent);
                latencyNs.push_back(nowNs() - sent);
            }
        };
        // The host comes first: the others need a session to find, and hostId has to be known
        // before states are compared with it.
        if (i == 0) {
            m->OpenSession(true, "bench", "p0");
            hostId = m->OwnPlayer()->ID;
        } else {
            m->EnumerateSessions();
            m->OpenSession(false, "bench", "p" + std::to_string(i));
        }
        members.push_back(std::move(m));
    }
    // Sending starts only when every member lists all six. Otherwise some states would have no
    // receiver and the delivered ratio would drop.
    if (!pumpUntil(
            [&] {
                for (auto& m : members) {
                    if (m->Members()->Count() != kMembers) {
                        return false;
                    }
                }
                return true;
            },
            5000)) {
        state.SkipWithError("the session did not form");
        return;
    }

    for (auto _ : state) {
        latencyNs.clear();
        // One timer per member, started a sixth of the interval apart, as machines would be.
        std::vector<std::unique_ptr<TTimer>> timers;
        for (int i = 0; i < kMembers; ++i) {
            auto t = std::make_unique<TTimer>(nullptr);
            t->SetInterval(kIntervalMs);
            TDXPlay* m = members[static_cast<size_t>(i)].get();
            t->OnTimer = [m](TObject*) {
                uint8_t car[kStateSize] = {};
                const uint64_t stamp = nowNs();
                std::memcpy(car + 4, &stamp, sizeof stamp);
                m->SendData(0, car, kStateSize, false);
            };
            t->SetEnabled(true);
            timers.push_back(std::move(t));
            // 25 / 6 is 4 in whole numbers, so the last timer starts about 20 ms after the first.
            pumpUntil([] { return false; }, kIntervalMs / kMembers);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
        while (std::chrono::steady_clock::now() < end) {
            // The end time is checked only between messages; the running timers keep them coming,
            // so the loop gets to see it.
            Application->HandleMessage();
        }
        // Senders stop first, then 50 ms of dispatching let states still on their way arrive and
        // be counted. The timers also hold plain pointers to members and have to go before them.
        timers.clear();
        pumpUntil([] { return false; }, 50);
    }

    std::sort(latencyNs.begin(), latencyNs.end());
    // Expects sorted values. With 1000 samples 0.99 picks index 990; the cap keeps a p of 1 inside
    // the vector, and no samples give 0.
    const auto pct = [&](double p) {
        if (latencyNs.empty()) {
            return 0.0;
        }
        const size_t i = std::min(latencyNs.size() - 1, static_cast<size_t>(p * latencyNs.size()));
        return latencyNs[i] / 1000.0;
    };
    // Each of the five clients gets one host state per interval.
    const double expected = (kMembers - 1) * (kRunMs / kIntervalMs);
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = latencyNs.empty() ? 0.0 : latencyNs.back() / 1000.0;
    state.counters["samples"] = static_cast<double>(latencyNs.size());
    state.counters["delivered"] = latencyNs.size() / expected;
    // The handlers refer to hostId and latencyNs in this function, so they are detached and the
    // members destroyed while both still exist.
    for (auto& m : members) {
        m->OnMessage = nullptr;
    }
    members.clear();
}
BENCHMARK(BM_CarStateHostToClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
