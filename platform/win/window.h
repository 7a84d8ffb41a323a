// The Win32 window subset: handles, client rectangles and coordinates,
// messages with their window procedures, invalidation and message boxes.
//
// A top-level window stands over one backend window; a child window is a
// rectangle inside its parent's client area (the class library's controls),
// with no backend window of its own. Handles are never reused: a destroyed
// handle stays invalid (IsWindow false) for the rest of the program, and every
// call given one fails cleanly. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/windef.h"

namespace backend {
// The same type as in platform/backend/backend.h, which this header keeps out
// of sight of the layers above.
using WindowId = uint32_t;
}  // namespace backend

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE's WParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
// WM_ACTIVATE's WParam.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
// Mouse messages' WParam: buttons and keys held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Virtual-key codes.
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_F1 = 0x70;
constexpr int VK_F12 = 0x7B;

// The x and y packed into an LPARAM, as the mouse and move messages carry them.
inline LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline int GET_X_LPARAM(LPARAM lp) {
    return static_cast<int16_t>(lp & 0xFFFF);
}
inline int GET_Y_LPARAM(LPARAM lp) {
    return static_cast<int16_t>((lp >> 16) & 0xFFFF);
}
inline WORD LOWORD(uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
inline WORD HIWORD(uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}

// A message as a window procedure of the class library receives it.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// A message as the message loop takes it from the queue.
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};
using TMsg = MSG;

// Called for every message sent to the window (the class library's dispatcher).
using WNDPROC = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

// ---- Handles --------------------------------------------------------------------

// A handle over an existing backend window; messages go to proc.
HWND CreateTopLevelWindow(backend::WindowId window, WNDPROC proc);
// A child window at `bounds` in the parent's client coordinates. nullptr when
// the parent is not a window.
HWND CreateChildWindow(HWND parent, const RECT& bounds, WNDPROC proc);
// Moves a child window within its parent (client coordinates of the parent);
// FALSE for a top-level or unknown window.
BOOL SetChildWindowBounds(HWND hwnd, const RECT& bounds);
// Gives a child window another parent (a window), keeping its bounds.
BOOL SetParentWindow(HWND hwnd, HWND parent);
// Invalidates the handle and those of its children; the backend window of a
// top-level handle is the caller's to destroy.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// nullptr for a top-level window.
HWND GetParent(HWND hwnd);
// The top-level window a handle belongs to (itself for a top-level one).
HWND GetAncestorWindow(HWND hwnd);
// The backend window under a handle (a child: its top-level window's); 0 if none.
backend::WindowId BackendWindowOf(HWND hwnd);
// The top-level handle over a backend window; nullptr if none.
HWND WindowFromBackend(backend::WindowId window);
// Visible top-level windows, frontmost (topmost) first.
std::vector<HWND> TopLevelWindows();

// ---- Geometry ---------------------------------------------------------------------

// (0, 0, client width, client height); a child's client area is its bounds.
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Client coordinates of hwnd to screen coordinates (the desktop's pixels, the
// same system the DirectDraw primary surface uses), and back.
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);

// ---- Messages ---------------------------------------------------------------------

// Calls the window's procedure now; 0 for an unknown window.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DispatchMessage(const MSG* msg);

// Queues a repaint of the window's top-level window (rect and erase are
// accepted; the whole client area is painted, background first). The repaint
// is a WM_PAINT that the message loop sends once no other message is pending;
// several invalidations before it make one.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Takes the next top-level window waiting for its repaint; nullptr when none.
// The message loop sends it WM_PAINT.
HWND TakeWindowToPaint();
// True while some window waits for its repaint.
bool HasWindowsToPaint();
// Marks the window painted.
BOOL ValidateRect(HWND hwnd, const RECT* rect);

// ---- Message boxes -----------------------------------------------------------------

constexpr UINT MB_OK = 0x00;
constexpr UINT MB_OKCANCEL = 0x01;
constexpr UINT MB_ABORTRETRYIGNORE = 0x02;
constexpr UINT MB_YESNOCANCEL = 0x03;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_RETRYCANCEL = 0x05;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Modal. The text keeps the system's CR line breaks; the dialog shows a CR
// without a LF after it as a line break. Headless the box is recorded (see
// backend::MessageBoxes) and answered with its first button (IDOK, IDYES,
// IDABORT or IDRETRY). hwnd may be nullptr.
int MessageBox(HWND hwnd, const std::string& text, const std::string& caption, UINT flags);
