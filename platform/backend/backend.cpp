// Windows, events, presenting, cursors and message boxes: SDL2 with a display,
// a memory screen headless. Both modes keep the same bookkeeping (window
// state, z-order, last presented pixels, event queue); SDL only mirrors it.
#include "platform/backend/backend.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace backend {
namespace {

// The nominal frame of a bordered window: a thin edge and a caption bar.
constexpr int kFrameEdge = 3;
constexpr int kFrameCaption = 23;
// How long after the last user move or resize the run counts as ended.
constexpr int kMoveSizeQuietMs = 250;

using Clock = std::chrono::steady_clock;

// One window as the program asked for it (st) and as it stands now (the cur fields). The SDL
// pointers stay null when headless, and the code that uses them checks for that.
struct Window {
    WindowState st;
    // The client area as it is now.
    int curLeft = 0, curTop = 0, curWidth = 1, curHeight = 1;
    // Last presented client pixels, curWidth x curHeight, 0x00RRGGBB.
    std::vector<uint32_t> pixels;
    SDL_Window* sdl = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texWidth = 0, texHeight = 0;
    // Set by each move or resize reported by SDL, and cleared when MoveSizeEnded is queued or
    // SetWindowState places the window itself.
    bool moveSizePending = false;
    Clock::time_point moveSizeDeadline{};
};

// Everything the backend remembers between calls. headless starts as true, so any early way out of
// Init leaves the memory screen in use.
struct State {
    bool inited = false;
    bool headless = true;
    int screenWidth = 1280, screenHeight = 1024;
    // Ids start at 1, which leaves 0 free to mean no window, as IdOfSdl returns it.
    WindowId nextId = 1;
    std::map<WindowId, Window> windows;
    // Front first; topmost windows before the others.
    std::vector<WindowId> zorder;
    uint32_t wakeEventType = 0;
    bool keys[256] = {};
    Cursor cursor = Cursor::Arrow;
    // Filled on first use by SetCursor, indexed by the numeric value of Cursor.
    SDL_Cursor* sdlCursors[5] = {};
    std::vector<RecordedMessageBox> boxes;

    // The event queue is the only state other threads touch.
    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<Event> queue;
};

// Never destroyed, so that windows closed from static destructors still find it.
State& S() {
    static State* s = new State;
    return *s;
}

// Null for an unknown id. Entries of a std::map do not move, so the pointer holds until that very
// window is erased, even when others come and go.
Window* Find(WindowId id) {
    auto it = S().windows.find(id);
    return it == S().windows.end() ? nullptr : &it->second;
}

// Queues an event and wakes whoever waits in NextEvent. The condition variable reaches a headless
// waiter; with a display the waiter sits inside SDL and needs an SDL event to return.
void Push(const Event& ev) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.queueLock);
        s.queue.push_back(ev);
    }
    s.queueSignal.notify_all();
    if (!s.headless && s.wakeEventType != 0) {
        SDL_Event wake{};
        wake.type = s.wakeEventType;
        SDL_PushEvent(&wake);
    }
}

// Compares without regard to case; an unset variable matches nothing.
bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && strcasecmp(v, value) == 0;
}

// The client bounds a state gives, before any window manager has its say.
void Expected(const WindowState& st, int& l, int& t, int& w, int& h) {
    const State& s = S();
    // Three cases: the whole screen, the screen less the frame, or the stored bounds. On a 1280 x
    // 1024 screen a bordered maximized window gets left 3, top 26, width 1274 and height 995.
    if (st.fullscreen || (st.maximized && st.border == Border::None)) {
        l = 0, t = 0, w = s.screenWidth, h = s.screenHeight;
    } else if (st.maximized) {
        int fl = 0, ft = 0, fr = 0, fb = 0;
        FrameInsets(st.border, fl, ft, fr, fb);
        l = fl, t = ft, w = std::max(1, s.screenWidth - fl - fr),
        h = std::max(1, s.screenHeight - ft - fb);
    } else {
        l = st.left, t = st.top, w = st.width, h = st.height;
    }
}

// Resizes the kept pixels to the current client size, keeping what fits.
void FitPixels(Window& w) {
    const size_t want = static_cast<size_t>(w.curWidth) * static_cast<size_t>(w.curHeight);
    // The count alone is not enough: 100 x 50 and 50 x 100 both hold 5000 pixels but in rows of
    // different length, so the stored width and height are compared too.
    if (w.pixels.size() == want && w.texWidth == w.curWidth && w.texHeight == w.curHeight) {
        return;
    }
    std::vector<uint32_t> next(want, 0);
    if (!w.pixels.empty() && w.texWidth > 0) {
        // Copies the shared top left part row by row, since the row length changes. Going from 100
        // x 50 to 80 x 60 keeps 50 rows of 80 pixels, and the 10 new rows stay 0.
        const int cw = std::min(w.texWidth, w.curWidth);
        const int ch = std::min(w.texHeight, w.curHeight);
        for (int y = 0; y < ch; ++y) {
            std::memcpy(&next[static_cast<size_t>(y) * w.curWidth],
                        &w.pixels[static_cast<size_t>(y) * w.texWidth],
                        static_cast<size_t>(cw) * 4);
        }
    }
    w.pixels.swap(next);
    // texWidth/texHeight double as the size the pixels were kept at.
    w.texWidth = w.curWidth;
    w.texHeight = w.curHeight;
    // A texture keeps the size it was created with, so the old one is dropped and Render makes a
    // new one on its next call.
    if (w.texture != nullptr) {
        SDL_DestroyTexture(w.texture);
        w.texture = nullptr;
    }
}

// Shows the kept pixels in the SDL window. Without a renderer it does nothing, so callers need not
// ask whether there is a display. FitPixels must have run after any size change, because the
// upload reads curWidth x curHeight pixels.
void Render(Window& w) {
    if (w.renderer == nullptr) {
        return;
    }
    if (w.texture == nullptr) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, w.curWidth, w.curHeight);
        if (w.texture == nullptr) {
            return;
        }
    }
    SDL_UpdateTexture(w.texture, nullptr, w.pixels.data(), w.curWidth * 4);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
}

// Takes the window out and puts it back at the front of its group. With topmost 5 before 3 and 2,
// placing 2 as a normal window gives 5, 2, 3. The search reads the topmost flag of the others, so
// the list must already be grouped.
void PlaceInZOrder(WindowId id, bool topmost) {
    State& s = S();
    s.zorder.erase(std::remove(s.zorder.begin(), s.zorder.end(), id), s.zorder.end());
    auto at = s.zorder.begin();
    if (!topmost) {
        while (at != s.zorder.end()) {
            const Window* o = Find(*at);
            if (o == nullptr || !o->st.topmost) {
                break;
            }
            ++at;
        }
    }
    s.zorder.insert(at, id);
}

// ---- SDL translation ---------------------------------------------------------

int VirtualKey(SDL_Keycode sym) {
    // Turns an SDL key into a Windows virtual-key code, where letters and digits are their ASCII
    // capitals and figures. A key without a match gives 0, which Translate drops.
    if (sym >= SDLK_a && sym <= SDLK_z) {
        return 'A' + static_cast<int>(sym - SDLK_a);
    }
    if (sym >= SDLK_0 && sym <= SDLK_9) {
        return '0' + static_cast<int>(sym - SDLK_0);
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        return 0x70 + static_cast<int>(sym - SDLK_F1);
    }
    // SDL numbers the keypad from 1 to 9 and puts 0 after the 9, while the virtual-key codes begin
    // with 0. That is why keypad 0 has a case of its own below.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
        return 0x61 + static_cast<int>(sym - SDLK_KP_1);
    }
    switch (sym) {
        case SDLK_KP_0:
            return 0x60;
        case SDLK_BACKSPACE:
            return 0x08;
        case SDLK_TAB:
            return 0x09;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return 0x0D;
        // Left and right share one code here and for Ctrl and Alt, so KeyIsDown cannot tell the
        // sides apart.
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return 0x10;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return 0x11;
        case SDLK_LALT:
        case SDLK_RALT:
            return 0x12;
        case SDLK_PAUSE:
            return 0x13;
        case SDLK_CAPSLOCK:
            return 0x14;
        case SDLK_ESCAPE:
            return 0x1B;
        case SDLK_SPACE:
            return 0x20;
        case SDLK_PAGEUP:
            return 0x21;
        case SDLK_PAGEDOWN:
            return 0x22;
        case SDLK_END:
            return 0x23;
        case SDLK_HOME:
            return 0x24;
        case SDLK_LEFT:
            return 0x25;
        case SDLK_UP:
            return 0x26;
        case SDLK_RIGHT:
            return 0x27;
        case SDLK_DOWN:
            return 0x28;
        case SDLK_PRINTSCREEN:
            return 0x2C;
        case SDLK_INSERT:
            return 0x2D;
        case SDLK_DELETE:
            return 0x2E;
        case SDLK_LGUI:
            return 0x5B;
        case SDLK_RGUI:
            return 0x5C;
        case SDLK_KP_MULTIPLY:
            return 0x6A;
        case SDLK_KP_PLUS:
            return 0x6B;
        case SDLK_KP_MINUS:
            return 0x6D;
        case SDLK_KP_PERIOD:
            return 0x6E;
        case SDLK_KP_DIVIDE:
            return 0x6F;
        case SDLK_NUMLOCKCLEAR:
            return 0x90;
        case SDLK_SCROLLLOCK:
            return 0x91;
        case SDLK_SEMICOLON:
            return 0xBA;
        case SDLK_EQUALS:
            return 0xBB;
        case SDLK_COMMA:
            return 0xBC;
        case SDLK_MINUS:
            return 0xBD;
        case SDLK_PERIOD:
            return 0xBE;
        case SDLK_SLASH:
            return 0xBF;
        case SDLK_BACKQUOTE:
            return 0xC0;
        case SDLK_LEFTBRACKET:
            return 0xDB;
        case SDLK_BACKSLASH:
            return 0xDC;
        case SDLK_RIGHTBRACKET:
            return 0xDD;
        case SDLK_QUOTE:
            return 0xDE;
        default:
            return 0;
    }
}

// Packs the modifiers into bits: Shift 1, Ctrl 2, Alt 4. Ctrl with Alt gives 6, and either side of
// the keyboard counts.
int Mods(uint16_t mod) {
    return ((mod & KMOD_SHIFT) != 0 ? 1 : 0) | ((mod & KMOD_CTRL) != 0 ? 2 : 0) |
           ((mod & KMOD_ALT) != 0 ? 4 : 0);
}

WindowId IdOfSdl(uint32_t sdlWindowId) {
    SDL_Window* sw = SDL_GetWindowFromID(sdlWindowId);
    // SDL gives null for an id it does not know. The null check on w.sdl keeps that from matching
    // a window whose SDL window could not be created.
    for (auto& [id, w] : S().windows) {
        if (w.sdl != nullptr && w.sdl == sw) {
            return id;
        }
    }
    return 0;
}

// Tells whether st.left, top, width and height describe what is on screen. Translate writes the
// user's moves into st only then, so a maximized window keeps the bounds it will return to.
bool InNormalState(const WindowState& st) {
    return !st.maximized && !st.minimized && !st.fullscreen;
}

void Translate(const SDL_Event& e) {
    State& s = S();
    // The wake event carries nothing. It only ends the wait in NextEvent, and the event that Push
    // announced is already in the queue.
    if (e.type == s.wakeEventType) {
        return;
    }
    Event ev;
    switch (e.type) {
        case SDL_QUIT:
            ev.type = EventType::Quit;
            Push(ev);
            return;
        case SDL_WINDOWEVENT: {
            ev.window = IdOfSdl(e.window.windowID);
            Window* w = Find(ev.window);
            // SDL may still deliver events for a window that has been destroyed; they find no
            // entry and end here.
            if (w == nullptr) {
                return;
            }
            switch (e.window.event) {
                case SDL_WINDOWEVENT_MOVED:
                    // SetWindowState stores the new place before it asks SDL to move the window,
                    // so the echo of the program's own move matches and raises no event.
                    if (e.window.data1 == w->curLeft && e.window.data2 == w->curTop) {
                        return;
                    }
                    w->curLeft = e.window.data1, w->curTop = e.window.data2;
                    if (InNormalState(w->st)) {
                        w->st.left = w->curLeft, w->st.top = w->curTop;
                    }
                    ev.type = EventType::Moved, ev.x = w->curLeft, ev.y = w->curTop;
                    // Every further move or resize pushes the deadline out again, so a long drag
                    // ends in a single MoveSizeEnded once 250 ms pass without one.
                    w->moveSizePending = true;
                    w->moveSizeDeadline =
                        Clock::now() + std::chrono::milliseconds(kMoveSizeQuietMs);
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (e.window.data1 == w->curWidth && e.window.data2 == w->curHeight) {
                        return;
                    }
                    // A size of at least 1 keeps the pixel buffer from becoming empty.
                    w->curWidth = std::max(1, e.window.data1);
                    w->curHeight = std::max(1, e.window.data2);
                    if (InNormalState(w->st)) {
                        w->st.width = w->curWidth, w->st.height = w->curHeight;
                    }
                    // The buffer must have the new size before Render uploads it.
                    FitPixels(*w);
                    Render(*w);
                    ev.type = EventType::Resized, ev.x = w->curWidth, ev.y = w->curHeight;
                    w->moveSizePending = true;
                    w->moveSizeDeadline =
                        Clock::now() + std::chrono::milliseconds(kMoveSizeQuietMs);
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    // Minimizing, maximizing and restoring only update the stored state; no event
                    // goes to the caller.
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
                    Render(*w);
                    ev.type = EventType::Expose;
                    break;
                default:
                    return;
            }
            Push(ev);
            return;
        }
        case SDL_MOUSEMOTION:
            ev.type = EventType::MouseMove, ev.window = IdOfSdl(e.motion.windowID);
            ev.x = e.motion.x, ev.y = e.motion.y;
            // SDL's mouse events carry no modifiers, so the current keyboard state is asked. Key
            // events below bring their own.
            ev.mods = Mods(SDL_GetModState());
            Push(ev);
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = e.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp;
            ev.window = IdOfSdl(e.button.windowID);
            ev.x = e.button.x, ev.y = e.button.y;
            ev.button = e.button.button == SDL_BUTTON_LEFT     ? 1
                        : e.button.button == SDL_BUTTON_RIGHT  ? 2
                        : e.button.button == SDL_BUTTON_MIDDLE ? 3
                                                               : 0;
            // Extra mouse buttons have no number here and are dropped.
            if (ev.button == 0) {
                return;
            }
            ev.mods = Mods(SDL_GetModState());
            Push(ev);
            return;
        case SDL_MOUSEWHEEL:
            ev.type = EventType::MouseWheel, ev.window = IdOfSdl(e.wheel.windowID);
            // With a flipped wheel SDL reports the opposite sign; negating it gives callers one
            // direction for both settings.
            ev.y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            Push(ev);
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
            ev.window = IdOfSdl(e.key.windowID);
            ev.key = VirtualKey(e.key.keysym.sym);
            // A key without a code sends no key event, but the character it types still arrives as
            // a Text event.
            if (ev.key == 0) {
                return;
            }
            ev.mods = Mods(e.key.keysym.mod);
            Push(ev);
            return;
        case SDL_TEXTINPUT:
            ev.type = EventType::Text, ev.window = IdOfSdl(e.text.windowID);
            ev.text = e.text.text;
            Push(ev);
            return;
        default:
            return;
    }
}

// Moves everything SDL has ready into the queue without waiting.
void PumpSdl() {
    SDL_Event e;
    while (SDL_PollEvent(&e) == 1) {
        Translate(e);
    }
}

// With a display: MoveSizeEnded for the windows whose run of moves has gone quiet.
void EndQuietMoveSizes() {
    const auto now = Clock::now();
    for (auto& [id, w] : S().windows) {
        if (w.moveSizePending && now >= w.moveSizeDeadline) {
            // Cleared before the event is queued, so one run of moves reports its end once.
            w.moveSizePending = false;
            Event ev;
            ev.type = EventType::MoveSizeEnded;
            ev.window = id;
            Push(ev);
        }
    }
}

// Takes the oldest event, without waiting. When the queue is empty ev stays as it was.
bool PopQueued(Event& ev) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.queueLock);
    if (s.queue.empty()) {
        return false;
    }
    ev = std::move(s.queue.front());
    s.queue.pop_front();
    return true;
}

// Keeps the key table for KeyIsDown. NextEvent calls it as it hands an event out, so the table
// matches what the caller has seen, not what is still queued. Injected keys count the same way.
void Track(const Event& ev) {
    if ((ev.type == EventType::KeyDown || ev.type == EventType::KeyUp) && ev.key >= 0 &&
        ev.key < 256) {
        S().keys[ev.key] = ev.type == EventType::KeyDown;
    }
}

}  // namespace

// ---- Start-up ----------------------------------------------------------------

void Init() {
    // Chooses once between a display and the memory screen. Other entry points call it themselves,
    // so the first of them decides, and the environment is not read again later.
    State& s = S();
    if (s.inited) {
        return;
    }
    // Set before the attempt, so a failed start of SDL is not tried again and the run stays
    // headless.
    s.inited = true;
    const char* h = std::getenv("VELMORA_HEADLESS");
    // Unset, empty and "0" all mean that headless was not asked for.
    bool headless = h != nullptr && *h != '\0' && std::strcmp(h, "0") != 0;
    headless =
        headless || EnvIs("SDL_VIDEODRIVER", "dummy") || EnvIs("SDL_VIDEODRIVER", "offscreen");
    if (!headless) {
        // The class library decides what closing the last window means.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            // SDL may fall back to a driver that shows nothing; that is headless too.
            const char* driver = SDL_GetCurrentVideoDriver();
            if (driver == nullptr || strcasecmp(driver, "dummy") == 0 ||
                strcasecmp(driver, "offscreen") == 0) {
                // Gives the video subsystem back and leaves with headless still true.
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
                return;
            }
            s.headless = false;
            s.wakeEventType = SDL_RegisterEvents(1);
            SDL_DisplayMode mode{};
            // If the desktop size cannot be had, the size already stored remains.
            if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
                s.screenWidth = mode.w;
                s.screenHeight = mode.h;
            }
            // Needed for SDL to send the text events that Translate passes on as Text.
            SDL_StartTextInput();
        }
    }
}

bool IsHeadless() {
    Init();
    return S().headless;
}

void SetHeadlessScreenSize(int width, int height) {
    State& s = S();
    // Takes effect only before Init, since windows are laid out against this size. With a display,
    // Init replaces it with the desktop's size when that can be read.
    if (!s.inited && width > 0 && height > 0) {
        s.screenWidth = width;
        s.screenHeight = height;
    }
}

void DesktopSize(int& width, int& height) {
    Init();
    width = S().screenWidth;
    height = S().screenHeight;
}

// ---- Windows -------------------------------------------------------------------

void FrameInsets(Border border, int& left, int& top, int& right, int& bottom) {
    if (border == Border::None) {
        left = top = right = bottom = 0;
        return;
    }
    left = right = bottom = kFrameEdge;
    // The caption bar lies below the upper edge: 3 + 23 gives 26 at the top, against 3 on the
    // other sides.
    top = kFrameEdge + kFrameCaption;
}

WindowId CreateWindow(const WindowState& initial) {
    Init();
    State& s = S();
    const WindowId id = s.nextId++;
    // The reference stays valid to the end of the function, because nothing below erases this
    // entry.
    Window& w = s.windows[id];
    w.st = initial;
    w.st.width = std::max(1, w.st.width);
    w.st.height = std::max(1, w.st.height);
    // The window is built hidden and its visible flag held back. SetWindowState at the end then
    // sees the flag change and shows the window, by which time its pixels and its place in the
    // order exist.
    const bool wantVisible = w.st.visible;
    w.st.visible = false;
    Expected(w.st, w.curLeft, w.curTop, w.curWidth, w.curHeight);
    FitPixels(w);
    if (!s.headless) {
        uint32_t flags = SDL_WINDOW_HIDDEN;
        if (w.st.border == Border::None) {
            flags |= SDL_WINDOW_BORDERLESS;
        }
        if (w.st.border == Border::Sizeable) {
            flags |= SDL_WINDOW_RESIZABLE;
        }
        if (w.st.topmost) {
            flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        }
        w.sdl = SDL_CreateWindow(w.st.title.c_str(), w.curLeft, w.curTop, w.curWidth, w.curHeight,
                                 flags);
        if (w.sdl != nullptr) {
            w.renderer = SDL_CreateRenderer(w.sdl, -1, 0);
            // Falls back to software drawing. If that fails too, Render does nothing, but the
            // pixels are still kept and can be read back.
            if (w.renderer == nullptr) {
                w.renderer = SDL_CreateRenderer(w.sdl, -1, SDL_RENDERER_SOFTWARE);
            }
        }
    }
    PlaceInZOrder(id, w.st.topmost);
    if (wantVisible) {
        WindowState st = w.st;
        st.visible = true;
        SetWindowState(id, st);
    }
    return id;
}

void DestroyWindow(WindowId id) {
    Window* w = Find(id);
    if (w == nullptr) {
        return;
    }
    // Released in reverse order of creation: the texture belongs to the renderer and the renderer
    // to the window.
    if (w->texture != nullptr) {
        SDL_DestroyTexture(w->texture);
    }
    if (w->renderer != nullptr) {
        SDL_DestroyRenderer(w->renderer);
    }
    if (w->sdl != nullptr) {
        SDL_DestroyWindow(w->sdl);
    }
    State& s = S();
    // After this the pointer w is dead, so the list below is cleaned by id.
    s.windows.erase(id);
    s.zorder.erase(std::remove(s.zorder.begin(), s.zorder.end(), id), s.zorder.end());
}

void SetWindowState(WindowId id, const WindowState& state) {
    Window* w = Find(id);
    if (w == nullptr) {
        return;
    }
    WindowState ns = state;
    ns.width = std::max(1, ns.width);
    ns.height = std::max(1, ns.height);
    // Kept for the comparisons below: SDL is told only what differs between the old and the new
    // state.
    const WindowState old = w->st;
    w->st = ns;
    if (ns.topmost != old.topmost) {
        // Runs after w->st is replaced, and only when the group changes; a plain change of state
        // leaves the order alone.
        PlaceInZOrder(id, ns.topmost);
    }
    // The expected bounds count at once, without waiting for the window manager. If it decides
    // otherwise, its move or size event corrects them in Translate.
    Expected(ns, w->curLeft, w->curTop, w->curWidth, w->curHeight);
    FitPixels(*w);
    // The program has placed the window itself, so a run of user moves still open ends without its
    // event.
    w->moveSizePending = false;
    if (w->sdl == nullptr) {
        return;
    }
    SDL_Window* sw = w->sdl;
    if (ns.title != old.title) {
        SDL_SetWindowTitle(sw, ns.title.c_str());
    }
    if (ns.border != old.border) {
        SDL_SetWindowBordered(sw, ns.border == Border::None ? SDL_FALSE : SDL_TRUE);
        SDL_SetWindowResizable(sw, ns.border == Border::Sizeable ? SDL_TRUE : SDL_FALSE);
    }
    if (ns.topmost != old.topmost) {
        SDL_SetWindowAlwaysOnTop(sw, ns.topmost ? SDL_TRUE : SDL_FALSE);
    }
    if (ns.fullscreen != old.fullscreen) {
        SDL_SetWindowFullscreen(sw, ns.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    // In fullscreen SDL sets the place and size, so both are left alone.
    if (!ns.fullscreen) {
        // A borderless maximized window is placed by hand: a window manager's
        // maximize would keep its panels free.
        const bool wmMaximize = ns.maximized && ns.border != Border::None;
        if (wmMaximize && !old.maximized) {
            SDL_MaximizeWindow(sw);
        } else if (!wmMaximize) {
            // A window the window manager holds maximized is restored first, so that the position
            // and size that follow apply to a normal window.
            if ((SDL_GetWindowFlags(sw) & SDL_WINDOW_MAXIMIZED) != 0) {
                SDL_RestoreWindow(sw);
            }
            SDL_SetWindowPosition(sw, w->curLeft, w->curTop);
            SDL_SetWindowSize(sw, w->curWidth, w->curHeight);
        }
    }
    if (ns.minimized && !old.minimized) {
        SDL_MinimizeWindow(sw);
    } else if (!ns.minimized && old.minimized) {
        SDL_RestoreWindow(sw);
    }
    if (ns.visible != old.visible) {
        if (ns.visible) {
            SDL_ShowWindow(sw);
        } else {
            SDL_HideWindow(sw);
        }
    }
    Render(*w);
}

WindowState GetWindowState(WindowId id) {
    const Window* w = Find(id);
    // An unknown id gives a default state, so callers cannot tell it from a real one by the result
    // alone.
    return w == nullptr ? WindowState{} : w->st;
}

bool ClientBounds(WindowId id, int& left, int& top, int& width, int& height) {
    const Window* w = Find(id);
    if (w == nullptr) {
        // An unknown id gives zeros and false, so the outputs are set in either case.
        left = top = width = height = 0;
        return false;
    }
    left = w->curLeft, top = w->curTop, width = w->curWidth, height = w->curHeight;
    return true;
}

void RaiseWindow(WindowId id) {
    Window* w = Find(id);
    if (w == nullptr) {
        return;
    }
    // Raising stays within the group: a normal window comes to the front of the normal ones but
    // remains behind the topmost.
    PlaceInZOrder(id, w->st.topmost);
    if (w->sdl != nullptr) {
        SDL_RaiseWindow(w->sdl);
    }
}

std::vector<WindowId> WindowsInZOrder() {
    std::vector<WindowId> out;
    for (WindowId id : S().zorder) {
        const Window* w = Find(id);
        // Hidden and minimized windows keep their place in the stored order and are only left out
        // of the result, which runs front first.
        if (w != nullptr && w->st.visible && !w->st.minimized) {
            out.push_back(id);
        }
    }
    return out;
}

// ---- Presenting ------------------------------------------------------------------

void PresentToWindow(WindowId id, int x, int y, int width, int height, const uint32_t* pixels,
                     int pitch) {
    Window* w = Find(id);
    if (w == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // Clips the picture to the client area. With x = -10, a width of 50 and a window 30 wide,
    // columns 0 to 29 are written from source columns 10 to 39.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(w->curWidth, x + width), y1 = std::min(w->curHeight, y + height);
    for (int row = y0; row < y1; ++row) {
        // The pitch is in bytes and may be larger than the visible row, so the step is made on a
        // byte pointer.
        const auto* src = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(row - y) * pitch);
        uint32_t* dst = &w->pixels[static_cast<size_t>(row) * w->curWidth];
        for (int col = x0; col < x1; ++col) {
            // Clears the top byte, so the kept pixels always read 0x00RRGGBB whatever the source
            // holds there.
            dst[col] = src[col - x] & 0x00FFFFFFu;
        }
    }
    Render(*w);
}

std::vector<uint32_t> ReadScreen() {
    Init();
    const State& s = S();
    std::vector<uint32_t> screen(static_cast<size_t>(s.screenWidth) * s.screenHeight, 0);
    const std::vector<WindowId> order = WindowsInZOrder();
    // Paints from back to front, so nearer windows cover those behind. The picture comes from the
    // kept pixels and is clipped to the screen; window frames are not in it, and uncovered places
    // stay 0.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Window* w = Find(*it);
        const int x0 = std::max(0, w->curLeft), y0 = std::max(0, w->curTop);
        const int x1 = std::min(s.screenWidth, w->curLeft + w->curWidth);
        const int y1 = std::min(s.screenHeight, w->curTop + w->curHeight);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                screen[static_cast<size_t>(y) * s.screenWidth + x] =
                    w->pixels[static_cast<size_t>(y - w->curTop) * w->curWidth + (x - w->curLeft)];
            }
        }
    }
    return screen;
}

std::vector<uint32_t> ReadWindow(WindowId id, int& width, int& height) {
    const Window* w = Find(id);
    if (w == nullptr) {
        width = height = 0;
        return {};
    }
    width = w->curWidth;
    height = w->curHeight;
    // Returns a copy, so later presenting does not change what the caller holds.
    return w->pixels;
}

// ---- Events ------------------------------------------------------------------------

bool NextEvent(Event& ev, int timeoutMs) {
    // Hands out the next event. A timeout of 0 only looks, a positive one limits the whole call,
    // and a negative one waits without end.
    Init();
    State& s = S();
    const auto start = Clock::now();
    for (;;) {
        if (!s.headless) {
            PumpSdl();
        }
        if (PopQueued(ev)) {
            Track(ev);
            return true;
        }
        if (!s.headless) {
            // Looked at only when the queue is empty, so the moves of a run are handed out before
            // the event that ends it.
            EndQuietMoveSizes();
            if (PopQueued(ev)) {
                Track(ev);
                return true;
            }
        }
        if (timeoutMs == 0) {
            return false;
        }
        int waitMs = -1;
        if (timeoutMs > 0) {
            // Measured from the start of the call, so wake-ups that bring no event do not lengthen
            // it: with 100 ms asked and 40 gone, 60 remain.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (elapsed >= timeoutMs) {
                return false;
            }
            waitMs = static_cast<int>(timeoutMs - elapsed);
        }
        if (s.headless) {
            std::unique_lock<std::mutex> lock(s.queueLock);
            if (waitMs < 0) {
                // The condition is checked under the queue's lock before sleeping, so an event
                // pushed just before is not slept through. The loop then takes it from the top.
                s.queueSignal.wait(lock, [&] { return !s.queue.empty(); });
            } else {
                s.queueSignal.wait_for(lock, std::chrono::milliseconds(waitMs),
                                       [&] { return !s.queue.empty(); });
            }
            continue;
        }
        // SDL does not know about the quiet time, so the wait is cut to the nearest deadline: with
        // 500 ms left and a window due in 120, it sleeps 120.
        for (const auto& [id, w] : s.windows) {
            if (w.moveSizePending) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      w.moveSizeDeadline - Clock::now())
                                      .count();
                // A deadline already past would give 0 or less, and a negative wait means forever
                // here; it becomes 1 ms.
                const int capped = static_cast<int>(std::max<int64_t>(1, left));
                waitMs = waitMs < 0 ? capped : std::min(waitMs, capped);
            }
        }
        SDL_Event e;
        const int got = waitMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, waitMs);
        if (got == 1) {
            // Translate may drop the event, so nothing is returned here; the loop looks in the
            // queue again.
            Translate(e);
        }
    }
}

void InjectEvent(const Event& ev) {
    // Takes the same way as a real event, so it wakes a waiter and reaches the key table when
    // handed out.
    Push(ev);
}

void DiscardEvents() {
    State& s = S();
    if (s.inited && !s.headless) {
        // Fetches what SDL still holds, so that it is dropped as well. This must come before the
        // lock, because Push takes the same mutex and would block on it.
        PumpSdl();
    }
    std::lock_guard<std::mutex> lock(s.queueLock);
    s.queue.clear();
}

void PostUserEvent(uint32_t code, uintptr_t data) {
    Event ev;
    ev.type = EventType::User;
    ev.code = code;
    ev.data = data;
    // Through Push this also ends a wait in NextEvent that began before the call.
    Push(ev);
}

bool KeyIsDown(int vk) {
    // Codes outside the table count as not pressed.
    return vk >= 0 && vk < 256 && S().keys[vk];
}

// ---- Mouse cursor ---------------------------------------------------------------------

void SetCursor(Cursor c) {
    State& s = S();
    // Stored before the way out below, so CurrentCursor answers the same with or without a
    // display.
    s.cursor = c;
    if (s.headless || !s.inited) {
        return;
    }
    if (c == Cursor::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_ShowCursor(SDL_ENABLE);
    const int index = static_cast<int>(c);
    // Each shape is created on first use and kept for later calls; one that could not be made is
    // tried again next time.
    if (s.sdlCursors[index] == nullptr) {
        const SDL_SystemCursor sys = c == Cursor::Hand    ? SDL_SYSTEM_CURSOR_HAND
                                     : c == Cursor::Wait  ? SDL_SYSTEM_CURSOR_WAIT
                                     : c == Cursor::IBeam ? SDL_SYSTEM_CURSOR_IBEAM
                                                          : SDL_SYSTEM_CURSOR_ARROW;
        s.sdlCursors[index] = SDL_CreateSystemCursor(sys);
    }
    if (s.sdlCursors[index] != nullptr) {
        SDL_SetCursor(s.sdlCursors[index]);
    }
}

Cursor CurrentCursor() {
    return S().cursor;
}

// ---- Message boxes ---------------------------------------------------------------------

int ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxKind kind,
                   const std::vector<std::string>& buttons) {
    Init();
    State& s = S();
    // Recorded before anything is shown, so MessageBoxes lists every box in both modes.
    s.boxes.push_back(RecordedMessageBox{text, caption, kind});
    // Nobody can answer a headless box, so it counts as answered with index 0, the first button,
    // instead of blocking.
    if (s.headless || buttons.empty()) {
        return 0;
    }
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Turns Windows line ends into single line feeds: a carriage return before a line feed is
        // dropped, a lone one becomes a line feed. "a\r\nb\rc" becomes "a\nb\nc".
        if (text[i] == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') {
                shown += '\n';
            }
        } else {
            shown += text[i];
        }
    }
    std::vector<SDL_MessageBoxButtonData> data(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The id is the button's index, so SDL's answer can be returned as it is. The texts are
        // only pointed to, and buttons outlives the call.
        data[i].buttonid = static_cast<int>(i);
        data[i].text = buttons[i].c_str();
        data[i].flags = 0;
    }
    // Return takes the first button and Escape the last. The flags are added with |= because a
    // single button gets both.
    data.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    data.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    SDL_MessageBoxData box{};
    box.flags = kind == MessageBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                : kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                  : SDL_MESSAGEBOX_INFORMATION;
    box.title = caption.c_str();
    box.message = shown.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 0 ||
        chosen >= static_cast<int>(buttons.size())) {
        // Closed without a choice: the escape button.
        chosen = static_cast<int>(buttons.size()) - 1;
    }
    return chosen;
}

const std::vector<RecordedMessageBox>& MessageBoxes() {
    // A reference to the live list: further boxes appear in it, and ClearMessageBoxes empties it.
    return S().boxes;
}

void ClearMessageBoxes() {
    S().boxes.clear();
}

}  // namespace backend
