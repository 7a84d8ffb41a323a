// The soak: six game processes on 127.0.0.1 race one-lap races in a row with
// the autopilot. In a third of the races, chosen by a seed, a member is
// killed (SIGKILL) or leaves ("Abbrechen", or closing the program) in the
// lobby, during the countdown, during the race or after the first finish;
// once it is the host. After every race each remaining machine must be back
// in the lobby, and the session must go on under whoever hosts. A machine
// that went is replaced by a newcomer (or, if it only left the lobby, joins
// again) so that six race each time. Resident memory is read in the lobby
// after every race; each process alive after race 2 and after the last must
// have grown by at most 10% between the two.
//
// Not a ctest: tools/soak.sh builds and runs it (about 100 s a race).
//   VELMORA_SOAK_SEED     the plan's seed (default 13)
//   VELMORA_SOAK_RACES    races (default 20)
//   VELMORA_SOAK_REPORT   the figures, a line a race (default soak_report.txt)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fleet.h"

namespace {

using fleet::Fleet;
using fleet::Machine;
using fleet::Seconds;
using Clock = std::chrono::steady_clock;

constexpr Seconds kStep(60);
constexpr Seconds kRace(420);

enum class Phase { Lobby, Countdown, Race, AfterFinish };
const char* const kPhaseNames[] = {"in the lobby", "in the countdown", "in the race",
                                   "after the finish"};

struct Event {
    Phase phase = Phase::Lobby;
    bool kill = false;
    bool host = false;
};

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// A third of the races get an event, each phase at least once when there are
// four or more, kills and leaves taking turns, one of them the host's.
std::map<int, Event> Plan(std::mt19937& random, int races) {
    const int count = (races + 2) / 3;
    std::vector<int> order;
    for (int r = 1; r <= races; ++r) {
        order.push_back(r);
    }
    std::shuffle(order.begin(), order.end(), random);
    std::vector<Phase> phases;
    for (int i = 0; i < count; ++i) {
        phases.push_back(static_cast<Phase>(i % 4));
    }
    std::shuffle(phases.begin(), phases.end(), random);
    const int hostEvent = std::uniform_int_distribution<int>(0, count - 1)(random);
    const bool firstKills = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    std::map<int, Event> plan;
    for (int i = 0; i < count; ++i) {
        plan[order[i]] = Event{phases[i], (i % 2 == 0) == firstKills, i == hostEvent};
    }
    return plan;
}

// The peak resident memory (VmHWM) of a live process, in KiB; -1 when gone.
long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// A field of the "query @race" answer.
long RaceField(Machine& m, const std::string& key) {
    const std::string raw = m.Query("race").raw;
    const size_t at = raw.find("\t" + key + "=");
    return at == std::string::npos ? -1 : std::atol(raw.c_str() + at + key.size() + 2);
}

class Soak {
  public:
    Soak(Fleet& f, std::ofstream& report) : f_(f), report_(report) {}

    bool All(const std::function<bool(Machine&)>& cond) {
        return std::all_of(members_.begin(), members_.end(), [&](Machine* m) { return cond(*m); });
    }
    bool Wait(const std::string& what, Seconds timeout, const std::function<bool()>& cond) {
        return f_.WaitUntil(what, timeout, cond);
    }
    Machine* Host() {
        Machine* host = nullptr;
        int showing = 0;
        for (Machine* m : members_) {
            if (m->ShowsStartLink()) {
                host = m;
                ++showing;
            }
        }
        return showing == 1 ? host : nullptr;
    }
    std::string Names() {
        std::string out;
        for (Machine* m : members_) {
            out += (out.empty() ? "" : " ") + m->Name();
        }
        return out;
    }

    // Six in the lobby, every list complete, one lap everywhere.
    void Meet() {
        Machine* first = Add();
        first->CreateSession("Dauerlauf");
        ASSERT_TRUE(Wait("the first lobby", kStep, [&] { return first->InLobby(); }));
        members_.push_back(first);
        host_ = first;
        Fill();
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(host_->SetLaps(1)) << f_.Report();
    }

    Machine* Add() {
        static const char* const names[] = {"Anna", "Bert", "Jörg", "Dora", "Emil", "Frieda"};
        const std::string name =
            started_ < 6 ? names[started_] : "Gast" + std::to_string(started_ - 5);
        ++started_;
        Machine& m = f_.Start(name);
        EXPECT_TRUE(
            Wait(name + " at the main menu", kStep, [&] { return m.Query("newgame").showing; }));
        return &m;
    }

    // A newcomer for each machine that went; one that only left the lobby
    // joins again.
    void Fill() {
        while (members_.size() < 6) {
            Machine* m = nullptr;
            if (!atMenu_.empty()) {
                m = atMenu_.back();
                atMenu_.pop_back();
            } else {
                m = Add();
            }
            ASSERT_TRUE(m->JoinSession()) << m->Name() << " found no session\n" << f_.Report();
            members_.push_back(m);
            const size_t n = members_.size();
            ASSERT_TRUE(Wait(m->Name() + " in the lobby", kStep, [&] {
                return m->InLobby() && All([&](Machine& o) { return o.Players().size() == n; });
            }));
        }
    }

    // The member goes as the event says; its leave must be seen everywhere.
    void Strike(Machine* m, const Event& e) {
        std::erase(members_, m);
        const std::string how = e.kill ? "killed" : "left";
        if (e.kill) {
            m->Kill();
        } else {
            const fleet::Control quit = m->Query("llobbyabbrechen");
            if (quit.showing && quit.enabled) {
                m->LeaveLobby();
                atMenu_.push_back(m);
            } else {
                EXPECT_TRUE(m->Close()) << m->Name() << " did not end when closed";
            }
        }
        struck_ = m->Name() + " (" + (m == host_ ? "host, " : "") + how + ")";
        if (m == host_) {
            host_ = nullptr;
        }
    }

    void Race(int r, const Event* e, std::mt19937& random) {
        const auto began = Clock::now();
        struck_.clear();
        ASSERT_TRUE(Wait("one lap on every machine", kStep, [&] {
            return All([](Machine& m) { return m.Query("Edit1").text == "1"; });
        }));
        auto pick = [&]() -> Machine* {
            if (e->host) {
                return host_;
            }
            std::vector<Machine*> others;
            for (Machine* m : members_) {
                if (m != host_) {
                    others.push_back(m);
                }
            }
            return others[std::uniform_int_distribution<size_t>(0, others.size() - 1)(random)];
        };
        if (e != nullptr && e->phase == Phase::Lobby) {
            Strike(pick(), *e);
            AfterLeave();
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        host_->StartRace();
        ASSERT_TRUE(Wait("the countdown everywhere", kStep, [&] {
            return All([](Machine& m) { return RaceField(m, "state") > 0; });
        }));
        if (e != nullptr && e->phase == Phase::Countdown) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 6000)(random)));
            Strike(pick(), *e);
        }
        if (e != nullptr && (e->phase == Phase::Race || e->phase == Phase::AfterFinish)) {
            ASSERT_TRUE(Wait("every machine racing", kStep * 3, [&] {
                return All([](Machine& m) { return RaceField(m, "state") == 4; });
            }));
            if (e->phase == Phase::Race) {
                std::this_thread::sleep_for(
                    std::chrono::seconds(std::uniform_int_distribution<int>(3, 40)(random)));
                Strike(pick(), *e);
            } else {
                Machine* winner = nullptr;
                ASSERT_TRUE(Wait("a first finish", kRace, [&] {
                    for (Machine* m : members_) {
                        if (RaceField(*m, "finished") == 1 && RaceField(*m, "state") == 4) {
                            winner = m;
                            return true;
                        }
                    }
                    return false;
                }));
                // The winner goes before the results, unless the event is the
                // host's and somebody else won.
                Strike(e->host || winner == host_ ? pick() : winner, *e);
            }
        }
        ASSERT_TRUE(Wait("every remaining machine back from the race", kRace, [&] {
            return All([](Machine& m) {
                return RaceField(m, "state") == 0 && (m.OnResults() || m.InLobby());
            });
        }));
        bool results = false;
        std::string winnerLine;
        for (Machine* m : members_) {
            if (m->OnResults()) {
                results = true;
                const std::vector<std::string> c = m->Console();
                winnerLine = c.empty() ? "" : c.front();
                m->BackToLobby();
            }
        }
        ASSERT_TRUE(Wait("everybody in the lobby", kStep,
                         [&] { return All([](Machine& m) { return m.InLobby(); }); }));
        if (host_ == nullptr) {
            AfterLeave();
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        std::ostringstream line;
        line << "race " << r << ": " << (results ? "results, \"" + winnerLine + "\"" : "aborted")
             << ", " << static_cast<int>(took) << " s";
        if (e != nullptr) {
            line << "; " << (e->kill ? "kill" : "leave") << " "
                 << kPhaseNames[static_cast<int>(e->phase)] << ": " << struck_;
        }
        // Settled in the lobby: the least of a few samples, so that memory
        // the race is still handing back does not count.
        std::map<Machine*, long> settled;
        for (int sample = 0; sample < 4; ++sample) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (Machine* m : members_) {
                const long kb = m->RssKb();
                settled[m] = sample == 0 ? kb : std::min(settled[m], kb);
            }
        }
        line << "; host " << host_->Name() << "; RSS (peak) KiB:";
        for (Machine* m : members_) {
            rss_[m->Name()][r] = settled[m];
            peak_[m->Name()][r] = PeakKb(m->Pid());
            line << " " << m->Name() << "=" << settled[m] << " (" << peak_[m->Name()][r] << ")";
        }
        report_ << line.str() << std::endl;
        std::cout << line.str() << std::endl;
        Fill();
    }

    // Every list without the one who went (so everybody has seen it go),
    // and exactly one member showing the start link: the host.
    void AfterLeave() {
        ASSERT_TRUE(Wait(struck_ + " seen leaving", kStep, [&] {
            return All([&](Machine& m) { return m.Players().size() == members_.size(); });
        }));
        ASSERT_TRUE(Wait("one host", kStep, [&] { return (host_ = Host()) != nullptr; }));
    }

    // Processes alive after race `from` and after race `to`, and their growth.
    bool MemoryHeld(int from, int to) {
        Growth("peak memory", peak_, from, to);
        return Growth("memory", rss_, from, to);
    }
    bool Growth(const char* what, const std::map<std::string, std::map<int, long>>& figures,
                int from, int to) {
        bool held = true;
        long before = 0;
        long after = 0;
        report_ << what << ", race " << from << " -> race " << to << ":";
        for (const auto& [name, byRace] : figures) {
            const auto a = byRace.find(from);
            const auto b = byRace.find(to);
            if (a == byRace.end() || b == byRace.end() || a->second <= 0 || b->second <= 0) {
                continue;
            }
            const double ratio = static_cast<double>(b->second) / static_cast<double>(a->second);
            held = held && ratio <= 1.10;
            before += a->second;
            after += b->second;
            report_ << " " << name << " " << a->second << " -> " << b->second << " ("
                    << static_cast<int>((ratio - 1) * 1000) / 10.0 << "%)";
        }
        report_ << "; together " << before << " -> " << after << std::endl;
        return held;
    }

    std::vector<Machine*> members_;
    std::vector<Machine*> atMenu_;
    Machine* host_ = nullptr;

  private:
    Fleet& f_;
    std::ofstream& report_;
    int started_ = 0;
    std::string struck_;
    std::map<std::string, std::map<int, long>> rss_;
    std::map<std::string, std::map<int, long>> peak_;
};

TEST(Soak, RacesInARowWithMembersLeaving) {
    const int seed = EnvInt("VELMORA_SOAK_SEED", 13);
    const int races = EnvInt("VELMORA_SOAK_RACES", 20);
    const char* path = std::getenv("VELMORA_SOAK_REPORT");
    std::ofstream report(path != nullptr && *path != '\0' ? path : "soak_report.txt");
    std::mt19937 random(static_cast<uint32_t>(seed));
    const std::map<int, Event> plan = Plan(random, races);
    report << "seed " << seed << ", " << races << " races; events:";
    for (const auto& [r, e] : plan) {
        report << " race " << r << " " << (e.kill ? "kill" : "leave") << (e.host ? " host" : "")
               << " " << kPhaseNames[static_cast<int>(e.phase)] << ";";
    }
    report << std::endl;

    fleet::Options options;
    char* cwd = getcwd(nullptr, 0);
    options.logDir = std::string(cwd != nullptr ? cwd : ".") + "/logs";
    std::free(cwd);
    Fleet f(options);
    report << "game logs in " << f.LogDir() << std::endl;
    Soak s(f, report);
    s.Meet();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    for (int r = 1; r <= races; ++r) {
        const auto at = plan.find(r);
        s.Race(r, at == plan.end() ? nullptr : &at->second, random);
        ASSERT_FALSE(testing::Test::HasFatalFailure()) << "in race " << r;
    }
    EXPECT_TRUE(s.MemoryHeld(2, races));
}

}  // namespace
