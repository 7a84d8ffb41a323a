// SDL events into the shared queue. Moves and resizes by the user or the
// window manager update the shared bookkeeping before they are reported.
#include <SDL.h>

#include <algorithm>

#include "platform/backend/sdl_driver.h"

namespace backend::detail {
namespace {

// Turns SDL events into backend events and pushes them onto the shared queue. Pump drains what is
// waiting and Wait blocks for one event; both hand it to Translate, which passes window events on
// to TranslateWindowEvent. Events with no backend counterpart are dropped. Moves and resizes are
// written to the Window first, so a reader of the event finds the state up to date. Mods packs the
// modifier keys as Shift 1, Ctrl 2 and Alt 4, so Shift with Alt gives 5.
int Mods(uint16_t mod) {
    return ((mod & KMOD_SHIFT) != 0 ? 1 : 0) | ((mod & KMOD_CTRL) != 0 ? 2 : 0) |
           ((mod & KMOD_ALT) != 0 ? 4 : 0);
}

// Swaps SDL's order, where middle is 2 and right is 3. Other buttons give 0, which Translate
// drops.
int ButtonOf(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            return 1;
        case SDL_BUTTON_RIGHT:
            return 2;
        case SDL_BUTTON_MIDDLE:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

WindowId SdlDriver::IdOfSdl(uint32_t sdlWindowId) const {
    SDL_Window* sw = SDL_GetWindowFromID(sdlWindowId);
    for (const auto& [id, n] : natives_) {
        // A failed creation leaves a null handle, which must not match the null SDL gives for an
        // unknown window.
        if (n.sdl != nullptr && n.sdl == sw) {
            return id;
        }
    }
    return 0;
}

void SdlDriver::TranslateWindowEvent(const SDL_WindowEvent& e) {
    Event ev;
    ev.window = IdOfSdl(e.windowID);
    Window* w = Find(ev.window);
    if (w == nullptr) {
        return;
    }
    switch (e.event) {
        case SDL_WINDOWEVENT_MOVED:
            // SetWindowState stores the new rectangle before SDL is told, so an echo with the same
            // position ends here and is not taken for a user's move.
            if (e.data1 == w->curLeft && e.data2 == w->curTop) {
                return;
            }
            w->curLeft = e.data1, w->curTop = e.data2;
            // A maximized, minimized or fullscreen position must not overwrite the one to restore
            // to.
            if (InNormalState(w->st)) {
                w->st.left = w->curLeft, w->st.top = w->curTop;
            }
            ev.type = EventType::Moved, ev.x = w->curLeft, ev.y = w->curTop;
            NoteUserMoveSize(*w);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (e.data1 == w->curWidth && e.data2 == w->curHeight) {
                return;
            }
            w->curWidth = std::max(1, e.data1);
            w->curHeight = std::max(1, e.data2);
            if (InNormalState(w->st)) {
                w->st.width = w->curWidth, w->st.height = w->curHeight;
            }
            FitPixels(*w);
            Show(ev.window, *w);
            ev.type = EventType::Resized, ev.x = w->curWidth, ev.y = w->curHeight;
            NoteUserMoveSize(*w);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // Kept in the state without an event, so the next ApplyState compares against what the
            // window manager did.
            w->st.minimized = true;
            return;
        case SDL_WINDOWEVENT_MAXIMIZED:
            w->st.maximized = true;
            return;
        case SDL_WINDOWEVENT_RESTORED:
            w->st.minimized = false;
            return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            ev.type = EventType::FocusGained;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            ev.type = EventType::FocusLost;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            ev.type = EventType::Close;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            Show(ev.window, *w);
            ev.type = EventType::Expose;
            break;
        default:
            return;
    }
    Push(ev);
}

void SdlDriver::Translate(const SDL_Event& e) {
    // Tested ahead of the switch because the number is given out at run time and cannot be a case
    // label.
    if (e.type == wake_event_type_) {
        return;
    }
    Event ev;
    switch (e.type) {
        case SDL_QUIT:
            ev.type = EventType::Quit;
            break;
        case SDL_WINDOWEVENT:
            TranslateWindowEvent(e.window);
            return;
        case SDL_MOUSEMOTION:
            ev.type = EventType::MouseMove, ev.window = IdOfSdl(e.motion.windowID);
            ev.x = e.motion.x, ev.y = e.motion.y;
            ev.mods = Mods(SDL_GetModState());
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = e.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp;
            ev.window = IdOfSdl(e.button.windowID);
            ev.x = e.button.x, ev.y = e.button.y;
            ev.button = ButtonOf(e.button.button);
            if (ev.button == 0) {
                return;
            }
            ev.mods = Mods(SDL_GetModState());
            break;
        case SDL_MOUSEWHEEL:
            ev.type = EventType::MouseWheel, ev.window = IdOfSdl(e.wheel.windowID);
            ev.y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
            ev.window = IdOfSdl(e.key.windowID);
            ev.key = VirtualKeyOfSdl(e.key.keysym.sym);
            // A key without a virtual-key code is dropped here; the character it types still comes
            // as SDL_TEXTINPUT.
            if (ev.key == 0) {
                return;
            }
            ev.mods = Mods(e.key.keysym.mod);
            break;
        case SDL_TEXTINPUT:
            ev.type = EventType::Text, ev.window = IdOfSdl(e.text.windowID);
            ev.text = e.text.text;
            break;
        default:
            return;
    }
    Push(ev);
}

void SdlDriver::Pump() {
    SDL_Event e;
    // Push wakes the driver, which adds a wake event to this same queue; Translate drops that one
    // without pushing, so the loop can end.
    while (SDL_PollEvent(&e) == 1) {
        Translate(e);
    }
}

// A negative waitMs waits without limit, and 0 only looks. At most one event is handled; Pump
// takes the rest.
void SdlDriver::Wait(int waitMs) {
    SDL_Event e;
    const int got = waitMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, waitMs);
    if (got == 1) {
        Translate(e);
    }
}

void SdlDriver::Wake() {
    if (wake_event_type_ != 0 && wake_event_type_ != static_cast<uint32_t>(-1)) {
        SDL_Event wake{};
        wake.type = wake_event_type_;
        SDL_PushEvent(&wake);
    }
}

}  // namespace backend::detail
