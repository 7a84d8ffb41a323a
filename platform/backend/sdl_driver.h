// The SDL2 implementation's own declarations, shared by its files only. SDL's
// types are only named here, so the header compiles without SDL's.
#pragma once

#include <cstdint>
#include <map>

#include "platform/backend/backend_internal.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
struct SDL_WindowEvent;
union SDL_Event;

namespace backend::detail {

// The Windows virtual-key code of an SDL key; 0 for keys the platform has none for.
int VirtualKeyOfSdl(int32_t sym);

class SdlDriver final : public Driver {
  public:
    // Takes over an initialised video subsystem.
    SdlDriver();
    ~SdlDriver() override;

    bool Headless() const override { return false; }
    void CreateNative(WindowId id, const Window& w) override;
    void DestroyNative(WindowId id) override;
    void ApplyState(WindowId id, const WindowState& old, const Window& w) override;
    void Raise(WindowId id) override;
    void Show(WindowId id, const Window& w) override;
    void Pump() override;
    void Wait(int waitMs) override;
    void Wake() override;
    void ShowCursor(Cursor c) override;
    int AskMessageBox(const std::string& text, const std::string& caption, MessageBoxKind kind,
                      const std::vector<std::string>& buttons) override;
    std::unique_ptr<AudioDevice> OpenAudio(const AudioFormat& format,
                                           AudioCallback callback) override;

  private:
    struct Native {
        SDL_Window* sdl = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        int texWidth = 0, texHeight = 0;
    };

    void Translate(const SDL_Event& e);
    void TranslateWindowEvent(const SDL_WindowEvent& e);
    WindowId IdOfSdl(uint32_t sdlWindowId) const;

    std::map<WindowId, Native> natives_;
    uint32_t wake_event_type_ = 0;
    SDL_Cursor* cursors_[5] = {};
};

}  // namespace backend::detail
