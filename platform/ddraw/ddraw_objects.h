// The software DirectDraw's object classes, shared by its sources only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ddraw/ddraw_internal.h"

namespace ddraw_impl {

// These classes implement the DirectDraw 7 interfaces in software: a DirectDraw object creates
// surfaces, and a surface keeps its pixels in its own byte vector. Both sides hold a shared
// pointer to one DisplayState, where the display mode, the cooperative level and the current
// primary are found. A surface owns references to its attachments, z-buffer, clipper and palette,
// so these stay alive while it uses them. Making a surface takes two steps, the constructor and
// then Allocate, whose bool can report that the memory was not to be had.
class DirectDraw;
class Surface;

// What a DirectDraw object and its surfaces share. It outlives the object
// while surfaces hold it, so that surfaces released after their DirectDraw
// object still find what they need.
struct DisplayState {
    // A std::mutex is not recursive: code that holds it must not call a method that locks it
    // again.
    std::mutex mutex;
    // A plain pointer, because the object already holds this state through its shared_ptr; a
    // counted reference back would form a cycle and neither would end.
    DirectDraw* owner = nullptr;  // nil once the object has ended
    DWORD cooperativeLevel = 0;
    HWND cooperativeWindow = nullptr;
    // Kept apart from the sizes so that FullScreen can ask whether a mode was set without reading
    // meaning into a width of 0.
    bool modeSet = false;
    int modeWidth = 0, modeHeight = 0, modeBits = 0;
    // Not owned. The surface holds this state, so a counted pointer here would keep the two alive
    // through each other.
    Surface* primary = nullptr;  // the live primary surface, if any

    // Needs a set mode and both level bits: with a mode set, level 0x11 (EXCLUSIVE 0x10 and
    // FULLSCREEN 0x01) gives true, while NORMAL (0x08) gives false. It takes no lock itself.
    bool FullScreen() const {
        return modeSet && (cooperativeLevel & DDSCL_EXCLUSIVE) &&
               (cooperativeLevel & DDSCL_FULLSCREEN);
    }
};

// The desktop (at least 640 x 480) and its format, 32-bit X8R8G8B8.
void DesktopMode(int& width, int& height);

// Surfaces refer to the palette through a ComPtr instead of copying its entries, so surfaces that
// share one palette read the same table.
class Palette final : public ComObject<IDirectDrawPalette> {
  public:
    Palette(DWORD caps, const PALETTEENTRY* entries);
    ~Palette() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT GetCaps(DWORD* caps) override;
    HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, PALETTEENTRY* entries) override;
    HRESULT Initialize(IDirectDraw7* directDraw, DWORD flags, PALETTEENTRY* entries) override;
    HRESULT SetEntries(DWORD flags, DWORD start, DWORD count, const PALETTEENTRY* entries) override;

    // Always 256 entries; a smaller palette leaves the rest black.
    const PALETTEENTRY* Entries() const { return entries_; }
    // May be below 256, yet Entries() still spans 256, so indexing it with any 8-bit pixel value
    // stays inside the array.
    int Count() const { return count_; }

  private:
    DWORD caps_ = 0;
    int count_ = 256;
    PALETTEENTRY entries_[256] = {};
};

// Entry counts for palette caps; 0 for invalid caps.
int PaletteSize(DWORD caps);

// Clips by a window or by an explicit list. It holds no DisplayState, so it can exist without a
// DirectDraw object.
class Clipper final : public ComObject<IDirectDrawClipper> {
  public:
    Clipper();
    ~Clipper() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT GetClipList(RECT* rect, RGNDATA* clipList, DWORD* size) override;
    HRESULT GetHWnd(HWND* window) override;
    HRESULT Initialize(IDirectDraw7* directDraw, DWORD flags) override;
    HRESULT IsClipListChanged(BOOL* changed) override;
    HRESULT SetClipList(RGNDATA* clipList, DWORD flags) override;
    HRESULT SetHWnd(DWORD flags, HWND window) override;

    // The rects a blit may write, in screen (primary) coordinates. False when
    // the clipper has neither a window nor a list (DDERR_NOCLIPLIST).
    bool ClipRects(std::vector<RECT>& rects) const;
    HWND Window() const { return window_; }

  private:
    HWND window_ = nullptr;
    // Separate from list_, since an empty vector alone could not tell a list without rectangles
    // from no list at all.
    bool hasList_ = false;
    std::vector<RECT> list_;
};

class Surface final : public ComObject<IDirectDrawSurface7> {
  public:
    // Memory is cleared. pitch: rows aligned to 4 bytes.
    Surface(std::shared_ptr<DisplayState> display, int width, int height,
            const DDPIXELFORMAT& format, const DDSCAPS2& caps);
    ~Surface() override;

    // Buffer size checks are the caller's: width and height are in range.
    bool Allocate();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT AddAttachedSurface(IDirectDrawSurface7* attach) override;
    HRESULT AddOverlayDirtyRect(RECT* rect) override;
    HRESULT Blt(RECT* destRect, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags,
                DDBLTFX* fx) override;
    HRESULT BltBatch(void* batch, DWORD count, DWORD flags) override;
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* src, RECT* srcRect,
                    DWORD trans) override;
    HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface7* attached) override;
    HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) override;
    HRESULT EnumOverlayZOrders(DWORD flags, void* context,
                               LPDDENUMSURFACESCALLBACK7 callback) override;
    HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override;
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** attached) override;
    HRESULT GetBltStatus(DWORD flags) override;
    HRESULT GetCaps(DDSCAPS2* caps) override;
    HRESULT GetClipper(IDirectDrawClipper** clipper) override;
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT GetDC(HDC* dc) override;
    HRESULT GetFlipStatus(DWORD flags) override;
    HRESULT GetOverlayPosition(LONG* x, LONG* y) override;
    HRESULT GetPalette(IDirectDrawPalette** palette) override;
    HRESULT GetPixelFormat(DDPIXELFORMAT* format) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
    HRESULT Initialize(IDirectDraw7* directDraw, DDSURFACEDESC2* desc) override;
    HRESULT IsLost() override;
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT Restore() override;
    HRESULT SetClipper(IDirectDrawClipper* clipper) override;
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT SetOverlayPosition(LONG x, LONG y) override;
    HRESULT SetPalette(IDirectDrawPalette* palette) override;
    HRESULT Unlock(RECT* rect) override;
    HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface7* dest, RECT* destRect, DWORD flags,
                          void* fx) override;
    HRESULT UpdateOverlayDisplay(DWORD flags) override;
    HRESULT UpdateOverlayZOrder(DWORD flags, IDirectDrawSurface7* reference) override;
    HRESULT GetDDInterface(void** directDraw) override;
    HRESULT PageLock(DWORD flags) override;
    HRESULT PageUnlock(DWORD flags) override;
    HRESULT SetSurfaceDesc(DDSURFACEDESC2* desc, DWORD flags) override;
    HRESULT SetPrivateData(REFGUID tag, void* data, DWORD size, DWORD flags) override;
    HRESULT GetPrivateData(REFGUID tag, void* buffer, DWORD* size) override;
    HRESULT FreePrivateData(REFGUID tag) override;
    HRESULT GetUniquenessValue(DWORD* value) override;
    HRESULT ChangeUniquenessValue() override;
    HRESULT SetPriority(DWORD priority) override;
    HRESULT GetPriority(DWORD* priority) override;
    HRESULT SetLOD(DWORD maxLOD) override;
    HRESULT GetLOD(DWORD* maxLOD) override;

    // ---- For the other sources -------------------------------------------------
    base_pixels::PixelBuffer Buffer();
    const DDSCAPS2& Caps() const { return caps_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const DDPIXELFORMAT& Format() const { return format_; }
    // Sets this surface's own flag and leaves DisplayState::primary alone; the two have to be kept
    // in step by whoever calls this.
    void SetPrimary(bool primary) { primary_ = primary; }
    // Implicit attachments (back buffer, next mip level), made at creation.
    void AttachImplicit(Surface* surface);
    // Records the counts and makes no surfaces; the chain itself is built with AttachImplicit.
    void SetChainCounts(DWORD backBuffers, DWORD mipLevels) {
        backBufferCount_ = backBuffers;
        mipMapCount_ = mipLevels;
    }
    void SetTextureStage(DWORD stage) { textureStage_ = stage; }
    // Borrowed pointer without an added reference, null when no z-buffer is attached. It may
    // dangle once the attachment is dropped.
    Surface* ZBuffer() const { return zbuffer_.Get(); }
    // After the memory changed: presents the primary, bumps the uniqueness.
    void Written(const RECT* rect);
    static Surface* From(IDirectDrawSurface7* surface);

  private:
    void FillDesc(DDSURFACEDESC2& desc) const;
    const PALETTEENTRY* PaletteEntries() const;
    void Present(const RECT& rect);
    // True between Lock and Unlock or while a device context is out, the two states in which
    // outside code can reach the pixels directly.
    bool Busy() const { return locked_ || dc_ != nullptr; }

    // Refers to the shared state and not to the DirectDraw object, so a surface does not prolong
    // the object's life.
    std::shared_ptr<DisplayState> display_;
    // pitch_ is in bytes: 5 pixels of 16 bits take 10 bytes, rounded up to 12. Row y therefore
    // starts at y * pitch_, not at y times the width in bytes.
    int width_ = 0, height_ = 0, pitch_ = 0;
    DDPIXELFORMAT format_{};
    DDSCAPS2 caps_{};
    DWORD backBufferCount_ = 0;
    DWORD mipMapCount_ = 0;
    DWORD textureStage_ = 0;
    bool primary_ = false;
    // Resizing this vector can move its storage and leave pointers into it dangling, such as one
    // given out for a lock.
    std::vector<uint8_t> memory_;

    // These are owning references, so a surface must not be attached back to its parent here:
    // reference counting cannot free a cycle.
    std::vector<ComPtr<Surface>> implicit_;  // back buffer or next mip level
    ComPtr<Surface> zbuffer_;
    ComPtr<Clipper> clipper_;
    ComPtr<Palette> palette_;

    // Keys by DDCKEY_ flag: DESTBLT, DESTOVERLAY, SRCBLT, SRCOVERLAY.
    DDCOLORKEY keys_[4] = {};
    // Index i belongs to flag 2 << i, so DDCKEY_SRCBLT (0x08) is index 2. The flag is needed
    // because 0 is a valid key value and cannot stand for "none".
    bool keySet_[4] = {};

    bool locked_ = false;
    RECT lockRect_;
    // Null means that no device context is out. Busy relies on this, so it has to return to null
    // when the context is given back.
    HDC dc_ = nullptr;
    // Starts at 1, so a fresh surface never reports 0.
    DWORD uniqueness_ = 1;
    DWORD priority_ = 0;
    DWORD lod_ = 0;
    // The key is a byte vector because std::map needs an ordering, which vectors bring along and a
    // plain GUID record does not.
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> privateData_;
};

class DirectDraw final : public ComObject<IDirectDraw7> {
  public:
    DirectDraw();
    ~DirectDraw() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT Compact() override;
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) override;
    HRESULT CreatePalette(DWORD flags, const PALETTEENTRY* entries, IDirectDrawPalette** palette,
                          IUnknown* outer) override;
    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface,
                          IUnknown* outer) override;
    HRESULT DuplicateSurface(IDirectDrawSurface7* original,
                             IDirectDrawSurface7** duplicate) override;
    HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, void* context,
                             LPDDENUMMODESCALLBACK2 callback) override;
    HRESULT EnumSurfaces(DWORD flags, DDSURFACEDESC2* desc, void* context,
                         LPDDENUMSURFACESCALLBACK7 callback) override;
    HRESULT FlipToGDISurface() override;
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) override;
    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override;
    HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) override;
    HRESULT GetGDISurface(IDirectDrawSurface7** surface) override;
    HRESULT GetMonitorFrequency(DWORD* frequency) override;
    HRESULT GetScanLine(DWORD* scanLine) override;
    HRESULT GetVerticalBlankStatus(BOOL* inVerticalBlank) override;
    HRESULT Initialize(GUID* guid) override;
    HRESULT RestoreDisplayMode() override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                           DWORD flags) override;
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override;
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override;
    HRESULT GetSurfaceFromDC(HDC dc, IDirectDrawSurface7** surface) override;
    HRESULT RestoreAllSurfaces() override;
    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, DWORD flags) override;
    HRESULT StartModeTest(SIZE* modes, DWORD count, DWORD flags) override;
    HRESULT EvaluateMode(DWORD flags, DWORD* secondsUntilTimeout) override;

    // Returns a reference; copy the shared_ptr to keep the state beyond this object's life.
    const std::shared_ptr<DisplayState>& Display() const { return display_; }

  private:
    // desc is a reference, so the pointer given to CreateSurface must be tested for null first.
    // The ComPtr result releases the surface by itself if the caller returns early.
    HRESULT CreateSurfaceChecked(const DDSURFACEDESC2& desc, ComPtr<Surface>& out);
    std::shared_ptr<DisplayState> display_;
};

// The modes EnumDisplayModes lists, in its order.
struct DisplayModeEntry {
    int width = 0, height = 0, bits = 0;
};
std::vector<DisplayModeEntry> DisplayModes();
// A display-mode description (dwSize 124, width, height, pitch, format).
DDSURFACEDESC2 ModeDesc(int width, int height, int bits);

// The most recently made DisplayState that is still alive (for the tests).
std::shared_ptr<DisplayState> LatestDisplay();
// Registration must not keep the state alive, or LatestDisplay would go on finding displays whose
// objects have all ended.
void RegisterDisplay(const std::shared_ptr<DisplayState>& display);

// Takes the same arguments as DirectDraw::CreateClipper but needs no DirectDraw object.
HRESULT NewClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer);

}  // namespace ddraw_impl
