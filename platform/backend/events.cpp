// The event queue: what the driver translates, what tests inject, what other
// threads post and what a replay feeds all meet here, in one order.
#include <algorithm>

#include "platform/backend/backend_internal.h"

namespace backend {
namespace {

using detail::S;

// While a replay waits for its next line, waits are cut into slices this long:
// its clock may be a test's, which real time does not advance.
constexpr int kReplayPollMs = 5;

bool PopQueued(Event& ev) {
    detail::State& s = S();
    std::lock_guard<std::mutex> lock(s.queueLock);
    if (s.queue.empty()) {
        return false;
    }
    ev = std::move(s.queue.front());
    s.queue.pop_front();
    return true;
}

void Track(const Event& ev) {
    if ((ev.type == EventType::KeyDown || ev.type == EventType::KeyUp) && ev.key >= 0 &&
        ev.key < 256) {
        S().keys[ev.key] = ev.type == EventType::KeyDown;
    }
    MouseState& m = S().mouse;
    switch (ev.type) {
        case EventType::MouseMove:
        case EventType::MouseDown:
        case EventType::MouseUp:
            m.window = ev.window;
            m.x = ev.x;
            m.y = ev.y;
            if (ev.type != EventType::MouseMove && ev.button >= 1 && ev.button <= 3) {
                m.buttons[ev.button - 1] = ev.type == EventType::MouseDown;
            }
            break;
        case EventType::MouseWheel:
            m.wheel += ev.y;
            break;
        default:
            break;
    }
}

// MoveSizeEnded for the windows whose run of user moves has gone quiet.
void EndQuietMoveSizes() {
    const auto now = detail::SteadyClock::now();
    for (auto& [id, w] : S().windows) {
        if (w.moveSizePending && now >= w.moveSizeDeadline) {
            w.moveSizePending = false;
            Event ev;
            ev.type = EventType::MoveSizeEnded;
            ev.window = id;
            detail::Push(ev);
        }
    }
}

// The longest wait that still ends a pending move/size run in time (-1: none).
int MoveSizeWaitMs() {
    int waitMs = -1;
    for (const auto& [id, w] : S().windows) {
        if (w.moveSizePending) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  w.moveSizeDeadline - detail::SteadyClock::now())
                                  .count();
            const int capped = static_cast<int>(std::max<int64_t>(1, left));
            waitMs = waitMs < 0 ? capped : std::min(waitMs, capped);
        }
    }
    return waitMs;
}

int Shorter(int a, int b) {
    if (a < 0) {
        return b;
    }
    return b < 0 ? a : std::min(a, b);
}

}  // namespace

bool NextEvent(Event& ev, int timeoutMs) {
    detail::Driver& driver = detail::D();
    const auto start = detail::SteadyClock::now();
    for (;;) {
        driver.Pump();
        const int replayMs = detail::FeedReplay();
        if (PopQueued(ev)) {
            Track(ev);
            return true;
        }
        EndQuietMoveSizes();
        if (PopQueued(ev)) {
            Track(ev);
            return true;
        }
        if (timeoutMs == 0) {
            return false;
        }
        int waitMs = -1;
        if (timeoutMs > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     detail::SteadyClock::now() - start)
                                     .count();
            if (elapsed >= timeoutMs) {
                return false;
            }
            waitMs = static_cast<int>(timeoutMs - elapsed);
        }
        waitMs = Shorter(waitMs, MoveSizeWaitMs());
        if (replayMs >= 0) {
            waitMs = Shorter(waitMs, std::clamp(replayMs, 1, kReplayPollMs));
        }
        driver.Wait(waitMs);
    }
}

void InjectEvent(const Event& ev) {
    detail::Push(ev);
}

void DiscardEvents() {
    detail::State& s = S();
    if (s.inited) {
        s.driver->Pump();
    }
    std::lock_guard<std::mutex> lock(s.queueLock);
    s.queue.clear();
}

void PostUserEvent(uint32_t code, uintptr_t data) {
    Event ev;
    ev.type = EventType::User;
    ev.code = code;
    ev.data = data;
    detail::Push(ev);
}

MouseState CurrentMouse() {
    return S().mouse;
}

bool KeyIsDown(int vk) {
    return vk >= 0 && vk < 256 && S().keys[vk];
}

}  // namespace backend
