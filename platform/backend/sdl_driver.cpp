// The SDL2 implementation: one SDL window per backend window, mirroring the
// shared bookkeeping; the pixels are streamed into a texture on each present.
#include "platform/backend/sdl_driver.h"

#include <SDL.h>
#include <strings.h>

namespace backend::detail {

// Puts the backend's own pixels on the screen through SDL windows. The factory returns null when
// video cannot start or the chosen driver shows nothing, and Init then falls back to the headless
// driver. CreateNative stores the SDL handles under the window id, ApplyState brings the real
// window in line with state the caller has already changed, and Show uploads the pixels. Later
// calls look the id up in natives_ and do nothing when the handle they need is missing.
std::unique_ptr<Driver> MakeSdlDriver() {
    // The class library decides what closing the last window means.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return nullptr;
    }
    // SDL may fall back to a driver that shows nothing; that is headless too.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || strcasecmp(driver, "dummy") == 0 ||
        strcasecmp(driver, "offscreen") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<SdlDriver>();
}

SdlDriver::SdlDriver() {
    // SDL gives (Uint32)-1 when it has no event number left; Wake checks for that before it
    // pushes.
    wake_event_type_ = SDL_RegisterEvents(1);
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        S().screenWidth = mode.w;
        S().screenHeight = mode.h;
    }
    // Without text input on, SDL sends no SDL_TEXTINPUT, which Translate turns into Text events.
    SDL_StartTextInput();
}

// The state is never destroyed (windows may close from static destructors), so
// neither is this; SDL's own exit handling frees what is left.
SdlDriver::~SdlDriver() = default;

void SdlDriver::CreateNative(WindowId id, const Window& w) {
    // Starts hidden: CreateWindow clears the visible flag first and shows the window through
    // ApplyState afterwards.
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
    Native n;
    n.sdl =
        SDL_CreateWindow(w.st.title.c_str(), w.curLeft, w.curTop, w.curWidth, w.curHeight, flags);
    if (n.sdl != nullptr) {
        n.renderer = SDL_CreateRenderer(n.sdl, -1, 0);
        if (n.renderer == nullptr) {
            n.renderer = SDL_CreateRenderer(n.sdl, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    // Stored even when creation failed; the null handles make the other methods skip this window.
    natives_[id] = n;
}

void SdlDriver::DestroyNative(WindowId id) {
    auto it = natives_.find(id);
    if (it == natives_.end()) {
        return;
    }
    Native& n = it->second;
    // Goes from the inside out: the texture belongs to the renderer, and the renderer draws to the
    // window.
    if (n.texture != nullptr) {
        SDL_DestroyTexture(n.texture);
    }
    if (n.renderer != nullptr) {
        SDL_DestroyRenderer(n.renderer);
    }
    if (n.sdl != nullptr) {
        SDL_DestroyWindow(n.sdl);
    }
    natives_.erase(it);
}

// Here old is the state before the change, while w already holds the new one and the rectangle
// worked out from it. Flags are sent only where the two differ; position and size are sent without
// comparing.
void SdlDriver::ApplyState(WindowId id, const WindowState& old, const Window& w) {
    auto it = natives_.find(id);
    if (it == natives_.end() || it->second.sdl == nullptr) {
        return;
    }
    SDL_Window* sw = it->second.sdl;
    const WindowState& ns = w.st;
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
    // Fullscreen takes the desktop's size from SDL, so placing the window here would work against
    // it.
    if (!ns.fullscreen) {
        // A borderless maximized window is placed by hand: a window manager's
        // maximize would keep its panels free.
        const bool wmMaximize = ns.maximized && ns.border != Border::None;
        if (wmMaximize && !old.maximized) {
            SDL_MaximizeWindow(sw);
        } else if (!wmMaximize) {
            // Leaves the maximized state first, since a window manager may ignore a new position
            // or size while it lasts.
            if ((SDL_GetWindowFlags(sw) & SDL_WINDOW_MAXIMIZED) != 0) {
                SDL_RestoreWindow(sw);
            }
            SDL_SetWindowPosition(sw, w.curLeft, w.curTop);
            SDL_SetWindowSize(sw, w.curWidth, w.curHeight);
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
    Show(id, w);
}

void SdlDriver::Raise(WindowId id) {
    auto it = natives_.find(id);
    if (it != natives_.end() && it->second.sdl != nullptr) {
        SDL_RaiseWindow(it->second.sdl);
    }
}

// Expects w.pixels to hold curWidth * curHeight values, which FitPixels sees to, because
// SDL_UpdateTexture reads that much without a check.
void SdlDriver::Show(WindowId id, const Window& w) {
    auto it = natives_.find(id);
    if (it == natives_.end() || it->second.renderer == nullptr) {
        return;
    }
    Native& n = it->second;
    if (n.texture != nullptr && (n.texWidth != w.curWidth || n.texHeight != w.curHeight)) {
        SDL_DestroyTexture(n.texture);
        n.texture = nullptr;
    }
    if (n.texture == nullptr) {
        n.texture = SDL_CreateTexture(n.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, w.curWidth, w.curHeight);
        if (n.texture == nullptr) {
            return;
        }
        // Recorded only after success; a failed creation leaves the texture null and the next Show
        // tries again.
        n.texWidth = w.curWidth;
        n.texHeight = w.curHeight;
    }
    // The pitch is in bytes at four per pixel: a width of 200 gives 800.
    SDL_UpdateTexture(n.texture, nullptr, w.pixels.data(), w.curWidth * 4);
    SDL_RenderClear(n.renderer);
    SDL_RenderCopy(n.renderer, n.texture, nullptr, nullptr);
    SDL_RenderPresent(n.renderer);
}

void SdlDriver::ShowCursor(Cursor c) {
    if (c == Cursor::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_ShowCursor(SDL_ENABLE);
    const int index = static_cast<int>(c);
    // System cursors are made on first use and kept by enum value, which must stay below the
    // array's five slots.
    if (cursors_[index] == nullptr) {
        const SDL_SystemCursor sys = c == Cursor::Hand    ? SDL_SYSTEM_CURSOR_HAND
                                     : c == Cursor::Wait  ? SDL_SYSTEM_CURSOR_WAIT
                                     : c == Cursor::IBeam ? SDL_SYSTEM_CURSOR_IBEAM
                                                          : SDL_SYSTEM_CURSOR_ARROW;
        cursors_[index] = SDL_CreateSystemCursor(sys);
    }
    if (cursors_[index] != nullptr) {
        SDL_SetCursor(cursors_[index]);
    }
}

// Returns the index of the pressed button and needs at least one, as front() and back() are used.
// Line ends are first reduced to \n, so "a\r\nb\rc" is shown as the three lines a, b and c.
int SdlDriver::AskMessageBox(const std::string& text, const std::string& caption,
                             MessageBoxKind kind, const std::vector<std::string>& buttons) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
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
        data[i].buttonid = static_cast<int>(i);
        data[i].text = buttons[i].c_str();
        data[i].flags = 0;
    }
    // With a single button both flags land on the same entry, hence the |= rather than an
    // assignment.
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

}  // namespace backend::detail
