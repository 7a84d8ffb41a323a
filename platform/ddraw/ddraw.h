// DirectDraw 7 in software: the interfaces and entry points.
//
// One driver, the primary display (nil GUID). Surfaces are system memory in
// their pixel format; the video-memory and texture-management flags are
// accepted and mean the same memory. Every call is synchronous: nothing ever
// answers DDERR_WASSTILLDRAWING. The primary surface stands for the desktop in
// screen coordinates: what is written onto it (Blt, BltFast, Unlock, ReleaseDC)
// is presented to the windows it overlaps; in full screen (exclusive level and
// SetDisplayMode) it has the mode's size and is shown scaled into the
// cooperative window.
//
// Threads: a surface may be used from one thread at a time; creating and
// releasing objects may happen on any thread.
#pragma once

#include <string>

#include "platform/ddraw/ddrawtypes.h"
#include "platform/win/com.h"

class IDirectDraw7;
class IDirectDrawSurface7;
class IDirectDrawClipper;
class IDirectDrawPalette;
struct SIZE;  // platform/win/gdi.h

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
constexpr IID IID_IDirectDraw7 = {
    0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// {06675A80-3B9B-11D2-B92F-00609797EA5B}
constexpr IID IID_IDirectDrawSurface7 = {
    0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// {6C14DB85-A733-11CE-A521-0020AF0BE560}
constexpr IID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {6C14DB84-A733-11CE-A521-0020AF0BE560}
constexpr IID IID_IDirectDrawPalette = {
    0x6C14DB84, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {F5049E77-4861-11D2-A407-00A0C90629A8}. Asked of the DirectDraw object; until
// Direct3D exists it answers E_NOINTERFACE.
constexpr IID IID_IDirect3D7 = {
    0xF5049E77, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};

// Callbacks. Each runs synchronously inside the call that enumerates.
// Return DDENUMRET_OK to go on, DDENUMRET_CANCEL to stop.
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* desc, void* context);
// The surface is a new reference the callback owns.
using LPDDENUMSURFACESCALLBACK7 = HRESULT (*)(IDirectDrawSurface7* surface, DDSURFACEDESC2* desc,
                                              void* context);
// guid nil for the primary display driver; TRUE to go on.
using LPDDENUMCALLBACKEXA = BOOL (*)(GUID* guid, char* description, char* name, void* context,
                                     HMONITOR monitor);
using LPDDENUMCALLBACKEX = LPDDENUMCALLBACKEXA;

class IDirectDraw7 : public IUnknown {
  public:
    virtual HRESULT Compact() = 0;
    // flags must be 0; outer must be nil.
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) = 0;
    // flags: DDPCAPS_8BIT with ALLOW256 / INITIALIZE / ALPHA (4-bit, 2-bit and
    // 1-bit palettes too); entries: 256 (or 16, 4, 2) entries copied in.
    virtual HRESULT CreatePalette(DWORD flags, const PALETTEENTRY* entries,
                                  IDirectDrawPalette** palette, IUnknown* outer) = 0;
    // desc->dwSize must be 124. On failure *surface is nil.
    virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface,
                                  IUnknown* outer) = 0;
    virtual HRESULT DuplicateSurface(IDirectDrawSurface7* original,
                                     IDirectDrawSurface7** duplicate) = 0;
    virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, void* context,
                                     LPDDENUMMODESCALLBACK2 callback) = 0;
    virtual HRESULT EnumSurfaces(DWORD flags, DDSURFACEDESC2* desc, void* context,
                                 LPDDENUMSURFACESCALLBACK7 callback) = 0;
    // Does nothing and answers DD_OK: the GDI draws on the screen whatever
    // surface is in front.
    virtual HRESULT FlipToGDISurface() = 0;
    // Either pointer may be nil; a given record needs dwSize 380.
    virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) = 0;
    // The desktop, or the mode set in full screen. desc->dwSize must be 124.
    virtual HRESULT GetDisplayMode(DDSURFACEDESC2* desc) = 0;
    virtual HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) = 0;
    virtual HRESULT GetGDISurface(IDirectDrawSurface7** surface) = 0;
    virtual HRESULT GetMonitorFrequency(DWORD* frequency) = 0;
    virtual HRESULT GetScanLine(DWORD* scanLine) = 0;
    virtual HRESULT GetVerticalBlankStatus(BOOL* inVerticalBlank) = 0;
    virtual HRESULT Initialize(GUID* guid) = 0;
    // Harmless when no mode was set.
    virtual HRESULT RestoreDisplayMode() = 0;
    // DDSCL_NORMAL, or DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE (with ALLOWREBOOT,
    // NOWINDOWCHANGES, ...). Exclusive needs a window.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Only a mode that EnumDisplayModes lists; no real mode change takes place.
    virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                   DWORD flags) = 0;
    // BLOCKBEGIN and BLOCKEND answer DD_OK at once without waiting (there is
    // no vertical blank to wait for); other flags DDERR_UNSUPPORTED.
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
    virtual HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;
    virtual HRESULT GetSurfaceFromDC(HDC dc, IDirectDrawSurface7** surface) = 0;
    virtual HRESULT RestoreAllSurfaces() = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, DWORD flags) = 0;
    virtual HRESULT StartModeTest(SIZE* modes, DWORD count, DWORD flags) = 0;
    virtual HRESULT EvaluateMode(DWORD flags, DWORD* secondsUntilTimeout) = 0;
};

class IDirectDrawSurface7 : public IUnknown {
  public:
    // Attaches a z-buffer of the same size to a surface that is no z-buffer.
    // The surface keeps a reference to it until DeleteAttachedSurface or its end.
    virtual HRESULT AddAttachedSurface(IDirectDrawSurface7* attach) = 0;
    virtual HRESULT AddOverlayDirtyRect(RECT* rect) = 0;
    // Copies src's srcRect onto destRect of this surface, stretching by nearest
    // neighbour (destination pixel x takes source pixel (2x + 1) * srcW / (2 *
    // destW), the one under its centre) and converting the pixel format (each channel keeps its top
    // bits; a source without alpha gives opaque alpha). Rects are right/bottom
    // exclusive; nil means the whole surface. The destination is clipped to the
    // surface and to the clipper's list or window; the source rect must lie in
    // the source. DDBLT_COLORFILL writes fx->dwFillColor raw, DDBLT_DEPTHFILL
    // fx->dwFillDepth. Colour keys are applied only on DDBLT_KEYSRC / KEYDEST.
    virtual HRESULT Blt(RECT* destRect, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags,
                        DDBLTFX* fx) = 0;
    virtual HRESULT BltBatch(void* batch, DWORD count, DWORD flags) = 0;
    // An unstretched copy to (x, y); DDBLTFAST_SRCCOLORKEY / DESTCOLORKEY apply
    // the keys. Not clipped: a rect that does not fit fails with DDERR_INVALIDRECT.
    virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* src, RECT* srcRect,
                            DWORD trans) = 0;
    virtual HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface7* attached) = 0;
    virtual HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) = 0;
    virtual HRESULT EnumOverlayZOrders(DWORD flags, void* context,
                                       LPDDENUMSURFACESCALLBACK7 callback) = 0;
    // Swaps the memory of the front and back buffers of a flip chain.
    virtual HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) = 0;
    // The attached surface whose caps contain all of caps' bits: the back
    // buffer (DDSCAPS_BACKBUFFER), the next mip level (TEXTURE | MIPMAP), the
    // z-buffer (ZBUFFER). A new reference; DDERR_NOTFOUND when none.
    virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** attached) = 0;
    virtual HRESULT GetBltStatus(DWORD flags) = 0;
    virtual HRESULT GetCaps(DDSCAPS2* caps) = 0;
    virtual HRESULT GetClipper(IDirectDrawClipper** clipper) = 0;
    // DDERR_NOCOLORKEY when that key was never set.
    virtual HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    // A GDI device context drawing into the surface's memory. While it is
    // held, Lock answers DDERR_DCALREADYCREATED and Blt DDERR_SURFACEBUSY.
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT GetFlipStatus(DWORD flags) = 0;
    virtual HRESULT GetOverlayPosition(LONG* x, LONG* y) = 0;
    virtual HRESULT GetPalette(IDirectDrawPalette** palette) = 0;
    virtual HRESULT GetPixelFormat(DDPIXELFORMAT* format) = 0;
    // desc->dwSize must be 124; lpSurface is nil (Lock gives the pointer).
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
    virtual HRESULT Initialize(IDirectDraw7* directDraw, DDSURFACEDESC2* desc) = 0;
    // Never lost.
    virtual HRESULT IsLost() = 0;
    // The whole surface or a rect of it (lpSurface then points at the rect's
    // first pixel); desc gets the description with lpSurface and lPitch. One
    // lock at a time: a second answers DDERR_SURFACEBUSY. A failing Lock
    // leaves nothing locked and lpSurface nil. Never WASSTILLDRAWING.
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT Restore() = 0;
    // On the primary the clipper's window or clip list clips Blt. nil unbinds.
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
    // Stored only (see Blt). DDCKEY_SRCBLT, DESTBLT, SRCOVERLAY, DESTOVERLAY;
    // a nil key clears it.
    virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    virtual HRESULT SetOverlayPosition(LONG x, LONG y) = 0;
    // For palettised surfaces; nil unbinds.
    virtual HRESULT SetPalette(IDirectDrawPalette* palette) = 0;
    // rect nil, or the rect given to Lock.
    virtual HRESULT Unlock(RECT* rect) = 0;
    virtual HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface7* dest, RECT* destRect,
                                  DWORD flags, void* fx) = 0;
    virtual HRESULT UpdateOverlayDisplay(DWORD flags) = 0;
    virtual HRESULT UpdateOverlayZOrder(DWORD flags, IDirectDrawSurface7* reference) = 0;
    // The DirectDraw object that made the surface (a new IDirectDraw7
    // reference), DDERR_INVALIDOBJECT once that object has ended.
    virtual HRESULT GetDDInterface(void** directDraw) = 0;
    virtual HRESULT PageLock(DWORD flags) = 0;
    virtual HRESULT PageUnlock(DWORD flags) = 0;
    virtual HRESULT SetSurfaceDesc(DDSURFACEDESC2* desc, DWORD flags) = 0;
    virtual HRESULT SetPrivateData(REFGUID tag, void* data, DWORD size, DWORD flags) = 0;
    virtual HRESULT GetPrivateData(REFGUID tag, void* buffer, DWORD* size) = 0;
    virtual HRESULT FreePrivateData(REFGUID tag) = 0;
    // Changes whenever the contents change.
    virtual HRESULT GetUniquenessValue(DWORD* value) = 0;
    virtual HRESULT ChangeUniquenessValue() = 0;
    virtual HRESULT SetPriority(DWORD priority) = 0;
    virtual HRESULT GetPriority(DWORD* priority) = 0;
    virtual HRESULT SetLOD(DWORD maxLOD) = 0;
    virtual HRESULT GetLOD(DWORD* maxLOD) = 0;
};

class IDirectDrawClipper : public IUnknown {
  public:
    // The clip list in screen coordinates (the window's client area when bound
    // to a window). With clipList nil, *size gets the bytes needed.
    virtual HRESULT GetClipList(RECT* rect, RGNDATA* clipList, DWORD* size) = 0;
    virtual HRESULT GetHWnd(HWND* window) = 0;
    virtual HRESULT Initialize(IDirectDraw7* directDraw, DWORD flags) = 0;
    virtual HRESULT IsClipListChanged(BOOL* changed) = 0;
    // An explicit list (nil clears it); DDERR_CLIPPERISUSINGHWND while bound
    // to a window.
    virtual HRESULT SetClipList(RGNDATA* clipList, DWORD flags) = 0;
    // flags must be 0. Clipping then follows the window's client area.
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
};

class IDirectDrawPalette : public IUnknown {
  public:
    virtual HRESULT GetCaps(DWORD* caps) = 0;
    virtual HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, PALETTEENTRY* entries) = 0;
    virtual HRESULT Initialize(IDirectDraw7* directDraw, DWORD flags, PALETTEENTRY* entries) = 0;
    virtual HRESULT SetEntries(DWORD flags, DWORD start, DWORD count,
                               const PALETTEENTRY* entries) = 0;
};

// ---- Entry points --------------------------------------------------------------------

// guid nil (or the primary driver's) creates the DirectDraw object; iid must
// be IID_IDirectDraw7 and outer nil. On failure *out is nil.
HRESULT DirectDrawCreateEx(GUID* guid, void** out, REFIID iid, IUnknown* outer);
// Lists the one driver: nil GUID, "Primary Display Driver", "display", no
// monitor. flags are the DDENUM_* bits (the secondary devices add nothing).
HRESULT DirectDrawEnumerateEx(LPDDENUMCALLBACKEXA callback, void* context, DWORD flags);
// A clipper that belongs to no DirectDraw object.
HRESULT DirectDrawCreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer);

// The documented description of a result code; "Unrecognized Error" for any
// code not listed (S_FALSE among them).
std::string DirectDrawErrorText(HRESULT code);
