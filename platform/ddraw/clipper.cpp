/*
 * Keeps the clip region of a DirectDraw clipper, which comes either from a window's client area or
 * from an explicit list of rects. SetHWnd and SetClipList choose the source; ClipRects turns it
 * into screen rects, and GetClipList packs those into the caller's RGNDATA. A bound window takes
 * precedence over a stored list, and is looked up afresh on each query, so moves and resizes are
 * followed.
 */
#include <algorithm>
#include <cstring>

#include "platform/ddraw/ddraw_objects.h"
#include "platform/win/window.h"

namespace ddraw_impl {

Clipper::Clipper() {
    ++liveObjects;
}

Clipper::~Clipper() {
    --liveObjects;
}

HRESULT Clipper::QueryInterface(REFIID iid, void** out) {
    return QueryOwn(iid, IID_IDirectDrawClipper, out);
}

// The return value says whether clipping applies at all. False means unclipped, while true with no
// rects means that nothing may be drawn; callers must not confuse the two.
bool Clipper::ClipRects(std::vector<RECT>& rects) const {
    rects.clear();
    if (window_) {
        // A window that has gone clips everything away.
        RECT client;
        POINT origin;
        if (!IsWindow(window_) || !GetClientRect(window_, &client) ||
            !ClientToScreen(window_, &origin)) {
            return true;
        }
        rects.push_back(RECT{origin.x + client.left, origin.y + client.top, origin.x + client.right,
                             origin.y + client.bottom});
        return true;
    }
    if (!hasList_) {
        return false;
    }
    rects = list_;
    return true;
}

// Meant to be called twice: first with a nil clipList to learn the size, then with a buffer of
// that size. The region can change in between, so the second call may still answer
// DDERR_REGIONTOOSMALL, with the new size in *size.
HRESULT Clipper::GetClipList(RECT* rect, RGNDATA* clipList, DWORD* size) {
    HRESULT injected = DD_OK;
    if (InjectedFailure("GetClipList", injected)) {
        return injected;
    }
    if (!size) {
        return DDERR_INVALIDPARAMS;
    }
    std::vector<RECT> rects;
    if (!ClipRects(rects)) {
        return DDERR_NOCLIPLIST;
    }
    // Rects wholly outside the caller's rect are dropped, so the size reported below depends on
    // rect too. Pass the same one in both calls.
    if (rect) {
        std::vector<RECT> clipped;
        for (const RECT& r : rects) {
            RECT c;
            if (Intersect(r, *rect, c)) {
                clipped.push_back(c);
            }
        }
        rects.swap(clipped);
    }
    const DWORD needed = DWORD(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    if (!clipList) {
        *size = needed;
        return DD_OK;
    }
    if (*size < needed) {
        *size = needed;
        return DDERR_REGIONTOOSMALL;
    }
    RGNDATAHEADER header;
    header.dwSize = sizeof(RGNDATAHEADER);
    header.iType = RDH_RECTANGLES;
    header.nCount = DWORD(rects.size());
    header.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    // The bound grows to enclose all rects: (0, 0, 10, 10) and (20, 5, 30, 40) give (0, 0, 30,
    // 40).
    for (size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        if (i == 0) {
            header.rcBound = r;
        } else {
            header.rcBound.left = std::min(header.rcBound.left, r.left);
            header.rcBound.top = std::min(header.rcBound.top, r.top);
            header.rcBound.right = std::max(header.rcBound.right, r.right);
            header.rcBound.bottom = std::max(header.rcBound.bottom, r.bottom);
        }
    }
    // The rects go directly behind the header, the same layout that SetClipList reads back.
    auto* bytes = reinterpret_cast<uint8_t*>(clipList);
    std::memcpy(bytes, &header, sizeof header);
    if (!rects.empty()) {
        std::memcpy(bytes + sizeof(RGNDATAHEADER), rects.data(), rects.size() * sizeof(RECT));
    }
    return DD_OK;
}

HRESULT Clipper::GetHWnd(HWND* window) {
    if (!window) {
        return DDERR_INVALIDPARAMS;
    }
    *window = window_;
    return DD_OK;
}

HRESULT Clipper::Initialize(IDirectDraw7*, DWORD) {
    return DDERR_ALREADYINITIALIZED;
}

HRESULT Clipper::IsClipListChanged(BOOL* changed) {
    if (!changed) {
        return DDERR_INVALIDPARAMS;
    }
    *changed = 0;
    return DD_OK;
}

HRESULT Clipper::SetClipList(RGNDATA* clipList, DWORD flags) {
    HRESULT injected = DD_OK;
    if (InjectedFailure("SetClipList", injected)) {
        return injected;
    }
    if (flags != 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (window_) {
        return DDERR_CLIPPERISUSINGHWND;
    }
    // Dropping the list means no clipping, unlike a list with no rects, which clips everything
    // away.
    if (!clipList) {
        hasList_ = false;
        list_.clear();
        return DD_OK;
    }
    // A zero nRgnSize is accepted as not filled in. The cap on nCount keeps the byte count small
    // enough not to overflow and bounds the allocation that follows.
    const RGNDATAHEADER header = clipList->rdh;
    // The caller's buffer must hold what its header claims.
    if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES ||
        header.nCount > 65536 ||
        (header.nRgnSize != 0 && header.nRgnSize < header.nCount * sizeof(RECT))) {
        return DDERR_INVALIDCLIPLIST;
    }
    std::vector<RECT> rects(header.nCount);
    if (header.nCount) {
        std::memcpy(rects.data(), reinterpret_cast<uint8_t*>(clipList) + sizeof(RGNDATAHEADER),
                    header.nCount * sizeof(RECT));
    }
    // Empty and inverted rects are left out. If none remain, hasList_ is still set, so everything
    // is clipped.
    list_.clear();
    for (const RECT& r : rects) {
        if (r.left < r.right && r.top < r.bottom) {
            list_.push_back(r);
        }
    }
    hasList_ = true;
    return DD_OK;
}

// A nil window unbinds. The stored list is not touched by binding, so one set earlier applies
// again after unbinding. The window is checked here and again in ClipRects, since it may be
// destroyed in the meantime.
HRESULT Clipper::SetHWnd(DWORD flags, HWND window) {
    HRESULT injected = DD_OK;
    if (InjectedFailure("SetHWnd", injected)) {
        return injected;
    }
    if (flags != 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (window && !IsWindow(window)) {
        return DDERR_INVALIDPARAMS;
    }
    window_ = window;
    return DD_OK;
}

// The output is cleared before the remaining checks, so a refused call leaves nil rather than a
// stale pointer. Aggregation is not supported, hence outer must be nil.
HRESULT NewClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
    if (!clipper) {
        return DDERR_INVALIDPARAMS;
    }
    *clipper = nullptr;
    if (flags != 0 || outer) {
        return DDERR_INVALIDPARAMS;
    }
    *clipper = new Clipper();
    return DD_OK;
}

}  // namespace ddraw_impl
