// Window handles over backend windows and child rectangles.
#include "platform/win/window.h"

#include <algorithm>
#include <map>

#include "platform/backend/backend.h"

namespace {

// A null parent is what marks a record as top-level; the code here tests that rather than
// backendWindow, which stays 0 in a child.
struct WindowRecord {
    backend::WindowId backendWindow = 0;  // top-level only
    HWND parent = nullptr;
    RECT bounds;  // child: in the parent's client coordinates
    WNDPROC proc;
    // True exactly while the handle is in toPaint; code that changes one must change the other.
    bool needsPaint = false;
};

struct Registry {
    // Handle values count up from here and are never handed out twice.
    uintptr_t nextHandle = 0x10000;
    // Map nodes stay put when other windows come and go, so a WindowRecord pointer holds until its
    // own window is erased.
    std::map<HWND, WindowRecord> windows;
    // Top-level windows waiting for WM_PAINT, oldest first.
    std::vector<HWND> toPaint;
};

// Made on first use and never deleted, so static constructors and destructors can still reach it.
Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

// Null for an unknown, destroyed or null handle; handle values start at 0x10000, so null is never
// a key.
WindowRecord* Find(HWND h) {
    auto it = R().windows.find(h);
    return it == R().windows.end() ? nullptr : &it->second;
}

HWND NewHandle() {
    return reinterpret_cast<HWND>(R().nextHandle++);
}

// The screen position of a window's client origin.
bool ClientOrigin(HWND h, LONG& x, LONG& y) {
    const WindowRecord* w = Find(h);
    if (w == nullptr) {
        return false;
    }
    if (w->parent == nullptr) {
        int l = 0, t = 0, cw = 0, ch = 0;
        backend::ClientBounds(w->backendWindow, l, t, cw, ch);
        x = l;
        y = t;
        return true;
    }
    // Climbs to the top-level window first, then adds each child's offset on the way back. With a
    // top-level client area at (100, 50), a child at (10, 20) and a grandchild at (5, 5), the
    // grandchild's origin is (115, 75).
    if (!ClientOrigin(w->parent, x, y)) {
        return false;
    }
    x += w->bounds.left;
    y += w->bounds.top;
    return true;
}

}  // namespace

HWND CreateTopLevelWindow(backend::WindowId window, WNDPROC proc) {
    const HWND h = NewHandle();
    WindowRecord& w = R().windows[h];
    w.backendWindow = window;
    w.proc = std::move(proc);
    return h;
}

// The parent may itself be a child, so nesting can be of any depth.
HWND CreateChildWindow(HWND parent, const RECT& bounds, WNDPROC proc) {
    if (Find(parent) == nullptr) {
        return nullptr;
    }
    const HWND h = NewHandle();
    WindowRecord& w = R().windows[h];
    w.parent = parent;
    w.bounds = bounds;
    w.proc = std::move(proc);
    return h;
}

// Changes the record only: no message is sent and no repaint is queued.
BOOL SetChildWindowBounds(HWND hwnd, const RECT& bounds) {
    WindowRecord* w = Find(hwnd);
    if (w == nullptr || w->parent == nullptr) {
        return 0;
    }
    w->bounds = bounds;
    return 1;
}

BOOL SetParentWindow(HWND hwnd, HWND parent) {
    WindowRecord* w = Find(hwnd);
    // Since a null parent is refused here, a child cannot be turned into a top-level window, nor a
    // top-level window into a child.
    if (w == nullptr || w->parent == nullptr || Find(parent) == nullptr || parent == hwnd) {
        return 0;
    }
    w->parent = parent;
    return 1;
}

BOOL DestroyWindow(HWND hwnd) {
    Registry& r = R();
    if (Find(hwnd) == nullptr) {
        return 0;
    }
    // The handles are gathered first because the recursive calls erase from the map, which could
    // invalidate the iterator of a loop still running over it.
    std::vector<HWND> children;
    for (const auto& [h, w] : r.windows) {
        if (w.parent == hwnd) {
            children.push_back(h);
        }
    }
    // Children go before their parent, so no record is left naming a destroyed parent. No message
    // is sent to the window procedures.
    for (HWND c : children) {
        DestroyWindow(c);
    }
    r.windows.erase(hwnd);
    r.toPaint.erase(std::remove(r.toPaint.begin(), r.toPaint.end(), hwnd), r.toPaint.end());
    return 1;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr ? 1 : 0;
}

HWND GetParent(HWND hwnd) {
    const WindowRecord* w = Find(hwnd);
    return w == nullptr ? nullptr : w->parent;
}

HWND GetAncestorWindow(HWND hwnd) {
    HWND h = hwnd;
    for (const WindowRecord* w = Find(h); w != nullptr && w->parent != nullptr; w = Find(h)) {
        h = w->parent;
    }
    // An unknown handle skips the loop and is still in h, so this last lookup is what turns it
    // into nullptr.
    return Find(h) != nullptr ? h : nullptr;
}

backend::WindowId BackendWindowOf(HWND hwnd) {
    const WindowRecord* w = Find(GetAncestorWindow(hwnd));
    return w == nullptr ? 0 : w->backendWindow;
}

HWND WindowFromBackend(backend::WindowId window) {
    if (window == 0) {
        return nullptr;
    }
    // If several handles stand over the same backend window, the first in map order is returned.
    for (const auto& [h, w] : R().windows) {
        if (w.parent == nullptr && w.backendWindow == window) {
            return h;
        }
    }
    return nullptr;
}

// The order comes from the backend; its windows that have no handle here are left out.
std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> out;
    for (backend::WindowId id : backend::WindowsInZOrder()) {
        if (HWND h = WindowFromBackend(id)) {
            out.push_back(h);
        }
    }
    return out;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    const WindowRecord* w = Find(hwnd);
    if (w == nullptr || rect == nullptr) {
        return 0;
    }
    *rect = RECT{};
    // A child's size comes from its bounds alone: left 10 and right 110 give a width of 100, with
    // the origin at (0, 0).
    if (w->parent != nullptr) {
        rect->right = w->bounds.right - w->bounds.left;
        rect->bottom = w->bounds.bottom - w->bounds.top;
        return 1;
    }
    int l = 0, t = 0, cw = 0, ch = 0;
    backend::ClientBounds(w->backendWindow, l, t, cw, ch);
    rect->right = cw;
    rect->bottom = ch;
    return 1;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    LONG x = 0, y = 0;
    // On failure the point is left as it was.
    if (point == nullptr || !ClientOrigin(hwnd, x, y)) {
        return 0;
    }
    point->x += x;
    point->y += y;
    return 1;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    LONG x = 0, y = 0;
    if (point == nullptr || !ClientOrigin(hwnd, x, y)) {
        return 0;
    }
    point->x -= x;
    point->y -= y;
    return 1;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const WindowRecord* w = Find(hwnd);
    if (w == nullptr || !w->proc) {
        return 0;
    }
    // A copy: the procedure may destroy the window it runs for.
    const WNDPROC proc = w->proc;
    return proc(hwnd, msg, wParam, lParam);
}

// Only the handle, message and two parameters reach the procedure; the time and pt of the MSG are
// dropped.
LRESULT DispatchMessage(const MSG* msg) {
    return msg == nullptr ? 0 : SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL InvalidateRect(HWND hwnd, const RECT* /*rect*/, BOOL /*erase*/) {
    const HWND top = GetAncestorWindow(hwnd);
    WindowRecord* w = Find(top);
    if (w == nullptr) {
        return 0;
    }
    // The flag keeps a window from being queued twice, so repeated invalidations keep its first
    // place in the queue.
    if (!w->needsPaint) {
        w->needsPaint = true;
        R().toPaint.push_back(top);
    }
    return 1;
}

HWND TakeWindowToPaint() {
    Registry& r = R();
    while (!r.toPaint.empty()) {
        const HWND h = r.toPaint.front();
        r.toPaint.erase(r.toPaint.begin());
        if (WindowRecord* w = Find(h); w != nullptr && w->needsPaint) {
            // Cleared before the caller paints, so an invalidation made during painting queues the
            // window again.
            w->needsPaint = false;
            return h;
        }
    }
    return nullptr;
}

// Applies the same test as TakeWindowToPaint without removing anything, so true means that call
// would return a handle.
bool HasWindowsToPaint() {
    for (HWND h : R().toPaint) {
        if (const WindowRecord* w = Find(h); w != nullptr && w->needsPaint) {
            return true;
        }
    }
    return false;
}

// A child's handle validates its whole top-level window, since repaints are tracked only there.
BOOL ValidateRect(HWND hwnd, const RECT* /*rect*/) {
    Registry& r = R();
    const HWND top = GetAncestorWindow(hwnd);
    WindowRecord* w = Find(top);
    if (w == nullptr) {
        return 0;
    }
    w->needsPaint = false;
    r.toPaint.erase(std::remove(r.toPaint.begin(), r.toPaint.end(), top), r.toPaint.end());
    return 1;
}

// names and ids run in parallel: the backend answers with a button's index, and ids turns it into
// the Win32 result. Both lists must keep the same order and length.
int MessageBox(HWND /*hwnd*/, const std::string& text, const std::string& caption, UINT flags) {
    std::vector<std::string> names;
    std::vector<int> ids;
    // The low four bits choose the buttons and the next four the icon. For MB_YESNO |
    // MB_ICONWARNING, 0x34, the masks give 0x04 and 0x30: Yes and No with a warning.
    switch (flags & 0x0F) {
        case MB_OKCANCEL:
            names = {"OK", "Cancel"}, ids = {IDOK, IDCANCEL};
            break;
        case MB_ABORTRETRYIGNORE:
            names = {"Abort", "Retry", "Ignore"}, ids = {IDABORT, IDRETRY, IDIGNORE};
            break;
        case MB_YESNOCANCEL:
            names = {"Yes", "No", "Cancel"}, ids = {IDYES, IDNO, IDCANCEL};
            break;
        case MB_YESNO:
            names = {"Yes", "No"}, ids = {IDYES, IDNO};
            break;
        case MB_RETRYCANCEL:
            names = {"Retry", "Cancel"}, ids = {IDRETRY, IDCANCEL};
            break;
        default:
            names = {"OK"}, ids = {IDOK};
            break;
    }
    backend::MessageBoxKind kind = backend::MessageBoxKind::Info;
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            kind = backend::MessageBoxKind::Error;
            break;
        case MB_ICONQUESTION:
            kind = backend::MessageBoxKind::Question;
            break;
        case MB_ICONWARNING:
            kind = backend::MessageBoxKind::Warning;
            break;
        // MB_ICONINFORMATION and a box without an icon flag both stay Info.
        default:
            break;
    }
    const int chosen = backend::ShowMessageBox(text, caption, kind, names);
    // An index outside the list, such as a negative one, counts as the last button: IDNO for
    // MB_YESNO, IDCANCEL where Cancel is offered, IDIGNORE for MB_ABORTRETRYIGNORE. A new button
    // set should therefore end with the answer fit for that case.
    return chosen >= 0 && chosen < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(chosen)]
                                                                : ids.back();
}
