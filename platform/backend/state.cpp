// Start-up and the bookkeeping both implementations share.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/backend/backend_internal.h"

namespace backend {
namespace detail {

// Holds the one shared state, picks the driver and keeps the window rules both drivers rely on.
// The first Init, often reached through D, chooses between SDL and headless; later calls find the
// choice made. Expected turns a window's wanted state into its actual rectangle, and FitPixels
// then sizes the buffer to it. S creates the state on first use and does not destroy it, so static
// destructors can still reach it.
State& S() {
    static State* s = new State;
    return *s;
}

Driver& D() {
    Init();
    return *S().driver;
}

Window* Find(WindowId id) {
    auto it = S().windows.find(id);
    return it == S().windows.end() ? nullptr : &it->second;
}

void Push(const Event& ev) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.queueLock);
        s.queue.push_back(ev);
    }
    s.queueSignal.notify_all();
    // A thread may be blocked inside SDL rather than on queueSignal, so the driver is woken too;
    // it is null until Init has made one.
    if (s.driver) {
        s.driver->Wake();
    }
}

void Expected(const WindowState& st, int& l, int& t, int& w, int& h) {
    const State& s = S();
    if (st.fullscreen || (st.maximized && st.border == Border::None)) {
        l = 0, t = 0, w = s.screenWidth, h = s.screenHeight;
    } else if (st.maximized) {
        // On a 1920 x 1080 screen with insets of 3, 26, 3 and 3, the client area is 1914 x 1051 at
        // 3, 26.
        int fl = 0, ft = 0, fr = 0, fb = 0;
        FrameInsets(st.border, fl, ft, fr, fb);
        l = fl, t = ft, w = std::max(1, s.screenWidth - fl - fr),
        h = std::max(1, s.screenHeight - ft - fb);
    } else {
        l = st.left, t = st.top, w = st.width, h = st.height;
    }
}

void FitPixels(Window& w) {
    const size_t want = static_cast<size_t>(w.curWidth) * static_cast<size_t>(w.curHeight);
    // The count alone is not enough: 100 x 50 and 50 x 100 both need 5000 pixels but differ in row
    // length.
    if (w.pixels.size() == want && w.keptWidth == w.curWidth && w.keptHeight == w.curHeight) {
        return;
    }
    std::vector<uint32_t> next(want, 0);
    if (!w.pixels.empty() && w.keptWidth > 0) {
        // Keeps the top left part. From 100 x 50 to 80 x 60, 50 rows of 80 pixels are copied and
        // the last 10 rows stay 0.
        const int cw = std::min(w.keptWidth, w.curWidth);
        const int ch = std::min(w.keptHeight, w.curHeight);
        for (int y = 0; y < ch; ++y) {
            std::memcpy(&next[static_cast<size_t>(y) * w.curWidth],
                        &w.pixels[static_cast<size_t>(y) * w.keptWidth],
                        static_cast<size_t>(cw) * 4);
        }
    }
    w.pixels.swap(next);
    w.keptWidth = w.curWidth;
    w.keptHeight = w.curHeight;
}

bool InNormalState(const WindowState& st) {
    return !st.maximized && !st.minimized && !st.fullscreen;
}

void NoteUserMoveSize(Window& w) {
    // How long after the last user move or resize the run counts as ended.
    constexpr int kMoveSizeQuietMs = 250;
    w.moveSizePending = true;
    w.moveSizeDeadline = SteadyClock::now() + std::chrono::milliseconds(kMoveSizeQuietMs);
}

}  // namespace detail

namespace {

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && strcasecmp(v, value) == 0;
}

bool HeadlessAsked() {
    const char* h = std::getenv("VELMORA_HEADLESS");
    // Unset, empty and "0" mean no; another value, even "false", means yes.
    const bool asked = h != nullptr && *h != '\0' && std::strcmp(h, "0") != 0;
    return asked || EnvIs("SDL_VIDEODRIVER", "dummy") || EnvIs("SDL_VIDEODRIVER", "offscreen");
}

}  // namespace

void Init() {
    detail::State& s = detail::S();
    if (s.inited) {
        return;
    }
    // Set before the driver is made, so a call back into Init returns at once instead of starting
    // over.
    s.inited = true;
    if (!HeadlessAsked()) {
        s.driver = detail::MakeSdlDriver();
    }
    if (!s.driver) {
        s.driver = detail::MakeHeadlessDriver();
    }
    detail::LoadReplayFromEnvironment();
}

bool IsHeadless() {
    return detail::D().Headless();
}

void SetHeadlessScreenSize(int width, int height) {
    detail::State& s = detail::S();
    // Counts only before Init, and the SDL driver replaces it with the desktop's size if it can
    // read one.
    if (!s.inited && width > 0 && height > 0) {
        s.screenWidth = width;
        s.screenHeight = height;
    }
}

void DesktopSize(int& width, int& height) {
    Init();
    width = detail::S().screenWidth;
    height = detail::S().screenHeight;
}

}  // namespace backend
