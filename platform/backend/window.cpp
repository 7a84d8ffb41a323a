// Windows and the mouse cursor: the state both implementations keep; the
// driver only mirrors it onto a real window.
#include <algorithm>

#include "platform/backend/backend_internal.h"

namespace backend {
namespace {

using detail::D;
using detail::Find;
using detail::S;

// The nominal frame of a bordered window: a thin edge and a caption bar.
constexpr int kFrameEdge = 3;
// Added to the edge, this gives a top inset of 3 + 23 = 26.
constexpr int kFrameCaption = 23;

// The front of zorder is the top window. Taking the id out first keeps it from being listed twice.
// A topmost window goes to the front, another one just behind the leading topmost ones: raising 2
// in 5, 3, 2, with 5 topmost, gives 5, 2, 3.
void PlaceInZOrder(WindowId id, bool topmost) {
    detail::State& s = S();
    s.zorder.erase(std::remove(s.zorder.begin(), s.zorder.end(), id), s.zorder.end());
    auto at = s.zorder.begin();
    if (!topmost) {
        while (at != s.zorder.end()) {
            const detail::Window* o = Find(*at);
            if (o == nullptr || !o->st.topmost) {
                break;
            }
            ++at;
        }
    }
    s.zorder.insert(at, id);
}

}  // namespace

void FrameInsets(Border border, int& left, int& top, int& right, int& bottom) {
    if (border == Border::None) {
        left = top = right = bottom = 0;
        return;
    }
    left = right = bottom = kFrameEdge;
    top = kFrameEdge + kFrameCaption;
}

WindowId CreateWindow(const WindowState& initial) {
    // D comes first because it runs Init, which may set the screen size Expected needs.
    detail::Driver& driver = D();
    detail::State& s = S();
    const WindowId id = s.nextId++;
    detail::Window& w = s.windows[id];
    w.st = initial;
    w.st.width = std::max(1, w.st.width);
    w.st.height = std::max(1, w.st.height);
    const bool wantVisible = w.st.visible;
    // Hidden at first, so that SetWindowState below sees visible change and ApplyState shows the
    // window.
    w.st.visible = false;
    detail::Expected(w.st, w.curLeft, w.curTop, w.curWidth, w.curHeight);
    detail::FitPixels(w);
    driver.CreateNative(id, w);
    PlaceInZOrder(id, w.st.topmost);
    if (wantVisible) {
        WindowState st = w.st;
        st.visible = true;
        SetWindowState(id, st);
    }
    return id;
}

void DestroyWindow(WindowId id) {
    if (Find(id) == nullptr) {
        return;
    }
    D().DestroyNative(id);
    detail::State& s = S();
    s.windows.erase(id);
    s.zorder.erase(std::remove(s.zorder.begin(), s.zorder.end(), id), s.zorder.end());
}

void SetWindowState(WindowId id, const WindowState& state) {
    detail::Window* w = Find(id);
    if (w == nullptr) {
        return;
    }
    WindowState ns = state;
    ns.width = std::max(1, ns.width);
    ns.height = std::max(1, ns.height);
    // Copied before the overwrite, since ApplyState works from the difference.
    const WindowState old = w->st;
    w->st = ns;
    if (ns.topmost != old.topmost) {
        PlaceInZOrder(id, ns.topmost);
    }
    // The order counts: FitPixels sizes the buffer from the rectangle, and ApplyState presents
    // both.
    detail::Expected(ns, w->curLeft, w->curTop, w->curWidth, w->curHeight);
    detail::FitPixels(*w);
    // Drops the pending end of a user's move or resize, as the program has now set the rectangle
    // itself.
    w->moveSizePending = false;
    D().ApplyState(id, old, *w);
}

WindowState GetWindowState(WindowId id) {
    const detail::Window* w = Find(id);
    return w == nullptr ? WindowState{} : w->st;
}

// Reports the actual rectangle, which for a maximized or fullscreen window can differ from the one
// in WindowState.
bool ClientBounds(WindowId id, int& left, int& top, int& width, int& height) {
    const detail::Window* w = Find(id);
    if (w == nullptr) {
        left = top = width = height = 0;
        return false;
    }
    left = w->curLeft, top = w->curTop, width = w->curWidth, height = w->curHeight;
    return true;
}

void RaiseWindow(WindowId id) {
    detail::Window* w = Find(id);
    if (w == nullptr) {
        return;
    }
    // A raised window stays below the topmost ones unless it is topmost itself.
    PlaceInZOrder(id, w->st.topmost);
    D().Raise(id);
}

std::vector<WindowId> WindowsInZOrder() {
    std::vector<WindowId> out;
    for (WindowId id : S().zorder) {
        const detail::Window* w = Find(id);
        // Hidden and minimized windows keep their place in zorder and are only left out of the
        // answer.
        if (w != nullptr && w->st.visible && !w->st.minimized) {
            out.push_back(id);
        }
    }
    return out;
}

void SetCursor(Cursor c) {
    detail::State& s = S();
    s.cursor = c;
    // Before Init there is no window to show it on; it is remembered.
    if (s.inited) {
        s.driver->ShowCursor(c);
    }
}

Cursor CurrentCursor() {
    return S().cursor;
}

}  // namespace backend
