// Backend events become window messages: the modifier state, mouse buttons,
// keys and typed text as the form's WndProc expects them.
#include <vector>

#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/forms_detail.h"

using vcl_forms::kQueuedCallCode;
using vcl_forms::kWakeCode;

namespace {

// The modifier keys and mouse buttons as the latest input left them.
int gLastMods = 0;
// Holds MK_ button bits, so MouseKeys can start a mouse message's wParam from it directly. Only
// the button cases of DispatchEvent change it.
WPARAM gButtons = 0;

// Appends the code points of UTF-8 text (malformed bytes are skipped).
std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte tell how many continuation bytes follow, 0 to 3; -1 marks
        // a byte that cannot start a character.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // The second test drops a sequence cut off by the end of the string, which keeps the reads
        // in the inner loop within bounds.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            ++i;
            continue;
        }
        // The mask strips the length bits, then each continuation byte adds six more: C3 A4 gives
        // 3, then 3 * 64 + 36 = 228, which is U+00E4.
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // After a bad continuation byte only the lead byte is passed over, so the byte that broke
        // the sequence is tried as a start itself.
        i += ok ? static_cast<size_t>(extra) + 1 : 1;
        if (ok) {
            out.push_back(cp);
        }
    }
    return out;
}

// Alt (bit 4 of gLastMods) is left out because the MK_ flags have no value for it.
WPARAM MouseKeys() {
    WPARAM w = gButtons;
    if ((gLastMods & 1) != 0) {
        w |= MK_SHIFT;
    }
    if ((gLastMods & 2) != 0) {
        w |= MK_CONTROL;
    }
    return w;
}

}  // namespace

// A modifier counts as held when either the last recorded event or the backend's key state says
// so.
TShiftState KeyboardShiftState() {
    TShiftState s = 0;
    if ((gLastMods & 1) != 0 || backend::KeyIsDown(VK_SHIFT)) {
        s |= ssShift;
    }
    if ((gLastMods & 2) != 0 || backend::KeyIsDown(VK_CONTROL)) {
        s |= ssCtrl;
    }
    if ((gLastMods & 4) != 0 || backend::KeyIsDown(VK_MENU)) {
        s |= ssAlt;
    }
    return s;
}

// Works in two stages: the first switch takes events that need no window, the second those that
// do. Cases that break fill in msg for the single Deliver at the end; cases that return have
// already done their work.
void TApplication::DispatchEvent(const TBackendEvent& Event) {
    const backend::Event& ev = Event.ev;
    const HWND h = WindowFromBackend(ev.window);
    TMsg msg;
    msg.hwnd = h;
    msg.time = 0;
    switch (ev.type) {
        case backend::EventType::Quit:
            Terminate();
            return;
        case backend::EventType::User:
            if (ev.code == kQueuedCallCode) {
                RunQueuedCalls();
                return;
            }
            if (ev.code == kWakeCode) {
                return;
            }
            msg.hwnd = nullptr;
            msg.message = WM_APP;
            msg.wParam = ev.code;
            msg.lParam = static_cast<LPARAM>(ev.data);
            Deliver(msg);
            return;
        default:
            break;
    }
    if (h == nullptr) {
        return;
    }
    switch (ev.type) {
        case backend::EventType::Close:
            msg.message = WM_CLOSE;
            break;
        case backend::EventType::Moved:
            msg.message = WM_MOVE;
            // Each coordinate is cut to 16 bits, x in the low half: (-5, 10) becomes 0x000AFFFB,
            // so a receiver must read the halves as signed.
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::Resized:
            msg.message = WM_SIZE;
            msg.wParam =
                backend::GetWindowState(ev.window).maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::MoveSizeEnded:
            msg.message = WM_EXITSIZEMOVE;
            break;
        case backend::EventType::FocusGained:
            FocusChanged(h, true);
            return;
        case backend::EventType::FocusLost:
            FocusChanged(h, false);
            return;
        case backend::EventType::Expose:
            InvalidateRect(h, nullptr, 1);
            return;
        case backend::EventType::MouseMove:
            gLastMods = ev.mods;
            msg.message = WM_MOUSEMOVE;
            msg.wParam = MouseKeys();
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::MouseDown:
        case backend::EventType::MouseUp: {
            gLastMods = ev.mods;
            const bool down = ev.type == backend::EventType::MouseDown;
            const WPARAM bit = ev.button == 1   ? MK_LBUTTON
                               : ev.button == 2 ? MK_RBUTTON
                                                : MK_MBUTTON;
            // Updated before MouseKeys runs, so a press message includes its own button and a
            // release message does not. With left held, pressing right sends MK_LBUTTON |
            // MK_RBUTTON = 3, and releasing left then sends 2.
            gButtons = down ? (gButtons | bit) : (gButtons & ~bit);
            msg.message = ev.button == 1   ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                          : ev.button == 2 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                           : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
            msg.wParam = MouseKeys();
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        }
        case backend::EventType::MouseWheel:
            msg.message = WM_MOUSEWHEEL;
            // One step is 120 units in the high word. Going through uint16_t keeps a negative step
            // from sign-extending past that word: -1 gives -120, stored as 0xFF88.
            msg.wParam =
                MouseKeys() | (static_cast<WPARAM>(static_cast<uint16_t>(ev.y * 120)) << 16);
            break;
        case backend::EventType::KeyDown:
        case backend::EventType::KeyUp:
            gLastMods = ev.mods;
            msg.message = ev.type == backend::EventType::KeyDown ? WM_KEYDOWN : WM_KEYUP;
            msg.wParam = static_cast<WPARAM>(ev.key);
            break;
        case backend::EventType::Text:
            // One text event may hold several characters, and each goes out as its own WM_CHAR
            // carrying the whole code point, not UTF-16 halves.
            for (uint32_t cp : CodePoints(ev.text)) {
                TMsg ch = msg;
                ch.message = WM_CHAR;
                ch.wParam = cp;
                Deliver(ch);
            }
            return;
        default:
            return;
    }
    Deliver(msg);
}
