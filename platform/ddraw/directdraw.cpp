/*
 * Implements the DirectDraw 7 object and its creation functions in software: it answers capability
 * queries, lists display modes, creates surfaces and records the cooperative level and mode.
 * DirectDrawCreateEx makes the object, whose DisplayState is also handed to its surfaces and
 * registered weakly so that the test hooks can find the newest one. SetCooperativeLevel has to
 * succeed before SetDisplayMode or a primary surface is accepted, and a flipping primary also
 * needs full screen. The mode and level are plain values under the state's mutex, which is
 * released before the backend is asked for the desktop size.
 */
#include <algorithm>
#include <cstring>

#include "platform/backend/backend.h"
#include "platform/ddraw/ddraw_objects.h"
#include "platform/ddraw/surface_access.h"
#include "platform/win/window.h"

namespace ddraw_impl {

namespace {

// Null until SetDirect3DFactory is called; until then a query for IDirect3D7 ends in
// E_NOINTERFACE. Atomic because registration and queries may come from different threads.
std::atomic<Direct3DFactory> direct3DFactory{nullptr};

// Leaves the enclosing function with the injected error, so it fits only functions returning
// HRESULT. Methods with an out pointer clear it before this runs, so an injected failure still
// hands back null. The do/while wrapper makes it a single statement.
#define DD_INJECT(name)                       \
    do {                                      \
        HRESULT injected_ = DD_OK;            \
        if (InjectedFailure(name, injected_)) \
            return injected_;                 \
    } while (0)

// Sizes beyond this are refused (DDERR_TOOBIGSIZE): 16384 pixels a side and
// 256 MiB a surface.
constexpr int kMaxSide = 16384;
// The comparison against this is strict: 8192 x 8192 at 4 bytes is exactly 256 MiB and passes,
// while 16384 x 16384 at 4 bytes is 1 GiB and fails although both sides are allowed.
constexpr uint64_t kMaxBytes = uint64_t(256) << 20;

// A fixed figure given as both total and free memory; creating surfaces does not lower it.
constexpr DWORD kVideoMemory = 64u << 20;

// Comparing against the whole mask finds requests naming both places, which are refused; testing
// for any bit tells whether the caller chose a place at all.
constexpr DWORD kMemoryCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY;

void FillCaps(DDCAPS& caps) {
    // The size is the caller's and was checked by GetCaps. Clearing the structure would wipe it,
    // so it is saved and put back.
    const DWORD size = caps.dwSize;
    caps = DDCAPS{};
    caps.dwSize = size;
    caps.dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTSTRETCH |
                  DDCAPS_COLORKEY | DDCAPS_PALETTE | DDCAPS_CANCLIP | DDCAPS_CANCLIPSTRETCHED |
                  DDCAPS_CANBLTSYSMEM;
    caps.dwCaps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_NOPAGELOCKREQUIRED | DDCAPS2_WIDESURFACES |
                   DDCAPS2_FLIPNOVSYNC;
    caps.dwCKeyCaps = DDCKEYCAPS_SRCBLT;
    caps.dwFXCaps =
        DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHY | DDFXCAPS_BLTSHRINKX | DDFXCAPS_BLTSHRINKY;
    caps.dwPalCaps = DDPCAPS_8BIT | DDPCAPS_ALLOW256;
    caps.dwZBufferBitDepths = 0x400 | 0x100;  // DDBD_16 | DDBD_32
    caps.dwVidMemTotal = kVideoMemory;
    caps.dwVidMemFree = kVideoMemory;
    caps.ddsCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP |
                          DDSCAPS_FRONTBUFFER | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE |
                          DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
                          DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ZBUFFER |
                          DDSCAPS_MIPMAP | DDSCAPS_LOCALVIDMEM;
}

// Needs an exact match of all three values against a freshly built list, so the answer follows the
// current desktop size. 1024 x 768 at 8 bits fails, since that depth is listed only up to 800
// wide.
bool ModeListed(int width, int height, int bits) {
    for (const DisplayModeEntry& m : DisplayModes()) {
        if (m.width == width && m.height == height && m.bits == bits) {
            return true;
        }
    }
    return false;
}

// Halves the longer side, rounding down, until it is 1. For 256 x 64 the sides are 256, 128, 64,
// 32, 16, 8, 4, 2, 1, which makes 9 levels.
int MipLevelsPossible(int width, int height) {
    int levels = 1;
    for (int side = std::max(width, height); side > 1; side /= 2) {
        ++levels;
    }
    return levels;
}

}  // namespace

// The sides are zeroed before the backend call and raised separately afterwards, so the result is
// at least 640 x 480 even if the backend leaves them alone. Callers rely on this to use a width of
// 0 as their mark for "no mode set".
void DesktopMode(int& width, int& height) {
    backend::Init();
    width = 0;
    height = 0;
    backend::DesktopSize(width, height);
    width = std::max(width, 640);
    height = std::max(height, 480);
}

DDSURFACEDESC2 ModeDesc(int width, int height, int bits) {
    DDSURFACEDESC2 d;
    d.dwSize = sizeof(DDSURFACEDESC2);
    d.dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    d.dwWidth = DWORD(width);
    d.dwHeight = DWORD(height);
    // Rounds the row up to a multiple of four bytes: 1367 pixels at 16 bits are 2734 bytes, which
    // becomes 2736.
    d.lPitch = ((width * bits / 8) + 3) & ~3;
    // Has to agree with GetMonitorFrequency and with the refresh rate filter in EnumDisplayModes,
    // which use 60 as well.
    d.dwRefreshRate = 60;
    d.ddpfPixelFormat = base_pixels::DisplayFormat(bits);
    return d;
}

// Combines the standard sizes that fit the desktop with the desktop size itself, so the list is
// never empty. A 1920 x 1080 desktop gives five sizes: two small ones with four depths and three
// larger ones with two, 14 modes in all.
std::vector<DisplayModeEntry> DisplayModes() {
    int dw = 0, dh = 0;
    DesktopMode(dw, dh);
    std::vector<std::pair<int, int>> sizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
    // One side too large is enough to drop a size: a 1366 x 768 desktop loses 1280 x 1024.
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                               [&](const auto& s) { return s.first > dw || s.second > dh; }),
                sizes.end());
    // Without this test a desktop of, say, 1024 x 768 would have its modes listed twice.
    if (std::find(sizes.begin(), sizes.end(), std::make_pair(dw, dh)) == sizes.end()) {
        sizes.emplace_back(dw, dh);
    }
    std::vector<DisplayModeEntry> modes;
    for (const auto& [w, h] : sizes) {
        // A few 8- and 24-bit modes at the small sizes, as old drivers had them.
        const bool small = w <= 800;
        if (small) {
            modes.push_back({w, h, 8});
        }
        modes.push_back({w, h, 16});
        if (small) {
            modes.push_back({w, h, 24});
        }
        modes.push_back({w, h, 32});
    }
    return modes;
}

namespace {

std::mutex registryMutex;
// Weak, so that the registry does not keep a state alive after its last real holder has gone;
// LatestDisplay then returns null.
std::weak_ptr<DisplayState> latestDisplay;

}  // namespace

// The returned pointer shares ownership, so the state cannot vanish while the caller works with
// it.
std::shared_ptr<DisplayState> LatestDisplay() {
    std::lock_guard<std::mutex> lock(registryMutex);
    return latestDisplay.lock();
}

// Replaces the earlier entry. With two objects alive the test hooks see the second, and destroying
// that one does not bring the first back.
void RegisterDisplay(const std::shared_ptr<DisplayState>& display) {
    std::lock_guard<std::mutex> lock(registryMutex);
    latestDisplay = display;
}

DirectDraw::DirectDraw() : display_(std::make_shared<DisplayState>()) {
    // A raw back pointer, since the state may outlive this object; the destructor has to clear it.
    display_->owner = this;
    RegisterDisplay(display_);
    ++liveObjects;
}

// Surfaces may still hold the state, so it is reset under its mutex instead of being left pointing
// at a dead owner. The old mode sizes may stay behind, as their readers test modeSet first.
DirectDraw::~DirectDraw() {
    {
        std::lock_guard<std::mutex> lock(display_->mutex);
        display_->owner = nullptr;
        // The "display" goes back to the desktop with its object.
        display_->modeSet = false;
        display_->cooperativeLevel = 0;
        display_->cooperativeWindow = nullptr;
    }
    --liveObjects;
}

// IDirect3D7 is answered by the registered factory, which receives this object; other interfaces
// go to QueryOwn.
HRESULT DirectDraw::QueryInterface(REFIID iid, void** out) {
    if (out) {
        *out = nullptr;
    }
    DD_INJECT("QueryInterface");
    if (out && IsEqualIID(iid, IID_IDirect3D7)) {
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // changes the registration in between.
        const Direct3DFactory factory = direct3DFactory.load();
        return factory ? factory(this, out) : E_NOINTERFACE;
    }
    return QueryOwn(iid, IID_IDirectDraw7, out);
}

HRESULT DirectDraw::Compact() {
    return DD_OK;
}

HRESULT DirectDraw::CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
    if (clipper) {
        *clipper = nullptr;
    }
    DD_INJECT("CreateClipper");
    // Shared with DirectDrawCreateClipper, so clippers from both routes pass the same checks. The
    // display state is not passed on.
    return NewClipper(flags, clipper, outer);
}

HRESULT DirectDraw::CreatePalette(DWORD flags, const PALETTEENTRY* entries,
                                  IDirectDrawPalette** palette, IUnknown* outer) {
    if (palette) {
        *palette = nullptr;
    }
    DD_INJECT("CreatePalette");
    if (!palette || !entries || outer) {
        return DDERR_INVALIDPARAMS;
    }
    // Zero means that the flags do not describe a usable palette size.
    const int size = PaletteSize(flags);
    if (size == 0) {
        return DDERR_INVALIDPARAMS;
    }
    // This flag opens all 256 entries to the caller, so it makes sense only on a palette that has
    // them.
    if ((flags & DDPCAPS_ALLOW256) && size != 256) {
        return DDERR_INVALIDPARAMS;
    }
    *palette = new Palette(flags, entries);
    return DD_OK;
}

// Checks the pointers and the structure size here and leaves the rules about content to
// CreateSurfaceChecked, which works on its own copy of the caps and does not write to the
// descriptor.
HRESULT DirectDraw::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface,
                                  IUnknown* outer) {
    if (surface) {
        *surface = nullptr;
    }
    DD_INJECT("CreateSurface");
    if (!desc || !surface || outer || desc->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    // Holds the new surface until success is certain; Detach then passes its reference to the
    // caller without counting another.
    ComPtr<Surface> made;
    const HRESULT hr = CreateSurfaceChecked(*desc, made);
    if (FAILED(hr)) {
        return hr;
    }
    *surface = made.Detach();
    return DD_OK;
}

// Checks the caps first, then copies the display state, then builds either a primary with its back
// buffers or an ordinary surface with its mip levels. The out parameter is assigned only once the
// whole chain exists, so a failed allocation midway lets the ComPtr release what was built.
HRESULT DirectDraw::CreateSurfaceChecked(const DDSURFACEDESC2& desc, ComPtr<Surface>& out) {
    DDSCAPS2 caps = (desc.dwFlags & DDSD_CAPS) ? desc.ddsCaps : DDSCAPS2{};
    // Without DDSD_CAPS the caps field is ignored whatever it holds, and a plain off-screen
    // surface is made.
    if (!(desc.dwFlags & DDSD_CAPS)) {
        caps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    }
    // A reference into the local copy: flags added through it reach the surfaces built from that
    // copy.
    DWORD& c = caps.dwCaps;
    if ((c & kMemoryCaps) == kMemoryCaps) {
        return DDERR_INVALIDCAPS;
    }
    if ((c & DDSCAPS_MIPMAP) && !(c & DDSCAPS_TEXTURE)) {
        return DDERR_INVALIDCAPS;
    }
    if ((c & DDSCAPS_ZBUFFER) &&
        (c & (DDSCAPS_TEXTURE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE))) {
        return DDERR_INVALIDCAPS;
    }
    // These two mark a place in a flip chain and are set below while the chain is built, so a
    // caller may not ask for them.
    if ((c & DDSCAPS_BACKBUFFER) || (c & DDSCAPS_FRONTBUFFER)) {
        return DDERR_INVALIDCAPS;
    }
    // A managed texture leaves its placement to DirectDraw, so naming a memory type contradicts
    // it.
    if (caps.dwCaps2 & kManagedTextureCaps) {
        if (!(c & DDSCAPS_TEXTURE) || (c & kMemoryCaps)) {
            return DDERR_INVALIDCAPS;
        }
    }
    // The memory flags mean the same memory; the surface reports what was asked.
    if (!(c & kMemoryCaps) && !(caps.dwCaps2 & kManagedTextureCaps)) {
        c |= DDSCAPS_VIDEOMEMORY;
    }
    // Applies to requested and defaulted video memory alike. A request without caps ends up as
    // off-screen plain, video memory and local video memory.
    if (c & DDSCAPS_VIDEOMEMORY) {
        c |= DDSCAPS_LOCALVIDMEM;
    }

    // These values describe the case of no mode set: a width of 0 makes the desktop size be
    // fetched below, at 32 bits.
    int displayWidth = 0, displayHeight = 0, displayBits = 32;
    bool fullScreen = false;
    {
        std::lock_guard<std::mutex> lock(display_->mutex);
        fullScreen = display_->FullScreen();
        if (display_->modeSet) {
            displayWidth = display_->modeWidth;
            displayHeight = display_->modeHeight;
            displayBits = display_->modeBits;
        }
    }
    if (displayWidth == 0) {
        DesktopMode(displayWidth, displayHeight);
    }

    if (c & DDSCAPS_PRIMARYSURFACE) {
        // A primary takes its size and format from the display, so a caller may not give its own.
        if (desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) {
            return DDERR_INVALIDPARAMS;
        }
        {
            std::lock_guard<std::mutex> lock(display_->mutex);
            if (display_->cooperativeLevel == 0) {
                return DDERR_NOCOOPERATIVELEVELSET;
            }
            if (display_->primary) {
                return DDERR_PRIMARYSURFACEALREADYEXISTS;
            }
        }
        DWORD backBuffers = 0;
        if (c & DDSCAPS_FLIP) {
            // A flip chain must be declared complex and carry a count; 1 to 8 back buffers are
            // accepted. These checks come before the full screen test, so a malformed request in a
            // window reports its caps, not the missing exclusive mode.
            if (!(c & DDSCAPS_COMPLEX) || !(desc.dwFlags & DDSD_BACKBUFFERCOUNT) ||
                desc.dwBackBufferCount < 1) {
                return DDERR_INVALIDCAPS;
            }
            if (desc.dwBackBufferCount > 8) {
                return DDERR_INVALIDPARAMS;
            }
            if (!fullScreen) {
                return DDERR_NOEXCLUSIVEMODE;
            }
            backBuffers = desc.dwBackBufferCount;
        } else if (desc.dwFlags & DDSD_BACKBUFFERCOUNT) {
            return DDERR_INVALIDCAPS;
        }
        const DDPIXELFORMAT format = base_pixels::DisplayFormat(displayBits);
        DDSCAPS2 frontCaps = caps;
        // Only the front surface is visible, and it counts as a front buffer only when there is
        // something to flip with.
        frontCaps.dwCaps |= DDSCAPS_VISIBLE | (backBuffers ? DDSCAPS_FRONTBUFFER : 0);
        ComPtr<Surface> front;
        front.Attach(new Surface(display_, displayWidth, displayHeight, format, frontCaps));
        // Allocation is a separate step from construction so that its failure can be returned as
        // an error code.
        if (!front->Allocate()) {
            return DDERR_OUTOFMEMORY;
        }
        front->SetChainCounts(backBuffers, 0);
        // Each buffer is attached to the one before it. With two back buffers the chain runs from
        // front to first to second, and only the first carries DDSCAPS_BACKBUFFER.
        Surface* previous = front.Get();
        for (DWORD i = 0; i < backBuffers; ++i) {
            DDSCAPS2 backCaps = caps;
            backCaps.dwCaps &= ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE);
            if (i == 0) {
                backCaps.dwCaps |= DDSCAPS_BACKBUFFER;
            }
            ComPtr<Surface> back;
            back.Attach(new Surface(display_, displayWidth, displayHeight, format, backCaps));
            if (!back->Allocate()) {
                return DDERR_OUTOFMEMORY;
            }
            // The local ComPtr lets go at the end of this pass while the raw pointer is used in
            // the next, so the chain depends on the attachment keeping the buffer alive.
            previous->AttachImplicit(back.Get());
            previous = back.Get();
        }
        // Done after the last back buffer, so a failed chain never becomes the registered primary.
        front->SetPrimary(true);
        {
            std::lock_guard<std::mutex> lock(display_->mutex);
            // A raw pointer that holds no reference: the display does not keep its primary alive,
            // and the entry must not outlast the surface.
            display_->primary = front.Get();
        }
        out = std::move(front);
        return DD_OK;
    }

    if ((desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) {
        return DDERR_INVALIDPARAMS;
    }
    if (desc.dwWidth == 0 || desc.dwHeight == 0) {
        return DDERR_INVALIDPARAMS;
    }
    // Compared as unsigned before the conversion to int below, so a value such as 0xFFFFFFFF is
    // refused and cannot turn into -1.
    if (desc.dwWidth > DWORD(kMaxSide)) {
        return DDERR_TOOBIGWIDTH;
    }
    if (desc.dwHeight > DWORD(kMaxSide)) {
        return DDERR_TOOBIGHEIGHT;
    }
    // Flip chains are built only for the primary.
    if ((c & DDSCAPS_FLIP) || (desc.dwFlags & DDSD_BACKBUFFERCOUNT)) {
        return DDERR_INVALIDCAPS;
    }

    DDPIXELFORMAT format = base_pixels::DisplayFormat(displayBits);
    if (desc.dwFlags & DDSD_PIXELFORMAT) {
        format = desc.ddpfPixelFormat;
        if (base_pixels::BytesPerPixel(format) == 0) {
            return DDERR_INVALIDPIXELFORMAT;
        }
        // Format and caps must agree both ways: no depth format without the z-buffer flag, and no
        // colour format with it.
        if (base_pixels::IsZFormat(format) != ((c & DDSCAPS_ZBUFFER) != 0)) {
            return DDERR_INVALIDPIXELFORMAT;
        }
    } else if (c & DDSCAPS_ZBUFFER) {
        // The default is the display's colour format, which cannot serve as depth, so a z-buffer
        // has to name its own.
        return DDERR_INVALIDPIXELFORMAT;
    }
    const int width = int(desc.dwWidth), height = int(desc.dwHeight);
    // Counts the top level only; smaller mip levels are not added to the limit.
    const uint64_t bytes =
        uint64_t(width) * uint64_t(base_pixels::BytesPerPixel(format)) * uint64_t(height);
    if (bytes > kMaxBytes) {
        return DDERR_TOOBIGSIZE;
    }

    // A mip chain: levels of half the size down to 1 x 1; a count beyond what
    // the size allows is clamped to that, no count means the whole chain.
    int levels = 1;
    // For 256 x 64, which allows 9 levels, a requested count of 20 gives 9, a count of 3 gives 3,
    // and a count of 0 is refused.
    if ((c & DDSCAPS_MIPMAP) && (c & DDSCAPS_COMPLEX)) {
        const int possible = MipLevelsPossible(width, height);
        levels = (desc.dwFlags & DDSD_MIPMAPCOUNT)
                     ? int(std::min<DWORD>(desc.dwMipMapCount, DWORD(possible)))
                     : possible;
        if (levels < 1) {
            return DDERR_INVALIDPARAMS;
        }
    } else if (desc.dwFlags & DDSD_MIPMAPCOUNT) {
        // A count of 0 or 1 is tolerated here because it asks for no more than the single surface
        // that is made anyway.
        if (desc.dwMipMapCount > 1) {
            return DDERR_INVALIDCAPS;
        }
    }
    const DWORD stage = (desc.dwFlags & DDSD_TEXTURESTAGE) ? desc.dwTextureStage : 0;

    ComPtr<Surface> top;
    Surface* previous = nullptr;
    int w = width, h = height;
    for (int level = 0; level < levels; ++level) {
        DDSCAPS2 levelCaps = caps;
        if (level > 0) {
            levelCaps.dwCaps2 |= DDSCAPS2_MIPMAPSUBLEVEL;
        }
        ComPtr<Surface> s;
        s.Attach(new Surface(display_, w, h, format, levelCaps));
        if (!s->Allocate()) {
            return DDERR_OUTOFMEMORY;
        }
        s->SetTextureStage(stage);
        if (levels > 1) {
            // Each level reports the levels from itself downward: a chain of three carries 3, 2
            // and 1.
            s->SetChainCounts(0, DWORD(levels - level));
        }
        if (previous) {
            previous->AttachImplicit(s.Get());
        } else {
            top = s;
        }
        previous = s.Get();
        // The floor of 1 keeps the shorter side from reaching 0: 256 x 64 gets to 8 x 2, then 4 x
        // 1, 2 x 1 and 1 x 1.
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    out = std::move(top);
    return DD_OK;
}

HRESULT DirectDraw::DuplicateSurface(IDirectDrawSurface7*, IDirectDrawSurface7** duplicate) {
    if (duplicate) {
        *duplicate = nullptr;
    }
    return DDERR_CANTDUPLICATE;
}

// Calls back with no display lock held, so the callback may use this object. Stopping early
// through DDENUMRET_CANCEL still counts as success.
HRESULT DirectDraw::EnumDisplayModes(DWORD, DDSURFACEDESC2* filter, void* context,
                                     LPDDENUMMODESCALLBACK2 callback) {
    DD_INJECT("EnumDisplayModes");
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    if (filter && filter->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    for (const DisplayModeEntry& m : DisplayModes()) {
        if (filter) {
            if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != DWORD(m.width)) {
                continue;
            }
            if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != DWORD(m.height)) {
                continue;
            }
            // Only the bit count of the filter's format is compared; its masks play no part.
            if ((filter->dwFlags & DDSD_PIXELFORMAT) &&
                filter->ddpfPixelFormat.dwRGBBitCount != DWORD(m.bits)) {
                continue;
            }
            // A rate of 0 matches as "any"; otherwise only 60 does.
            if ((filter->dwFlags & DDSD_REFRESHRATE) && filter->dwRefreshRate != 0 &&
                filter->dwRefreshRate != 60) {
                continue;
            }
        }
        DDSURFACEDESC2 desc = ModeDesc(m.width, m.height, m.bits);
        if (callback(&desc, context) == DDENUMRET_CANCEL) {
            break;
        }
    }
    return DD_OK;
}

HRESULT DirectDraw::EnumSurfaces(DWORD, DDSURFACEDESC2*, void*, LPDDENUMSURFACESCALLBACK7) {
    return DDERR_UNSUPPORTED;
}

HRESULT DirectDraw::FlipToGDISurface() {
    return DD_OK;
}

HRESULT DirectDraw::GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) {
    DD_INJECT("GetCaps");
    if (!driverCaps && !emulationCaps) {
        return DDERR_INVALIDPARAMS;
    }
    // Both sizes are checked before either structure is filled, so a failing call writes to
    // neither.
    if ((driverCaps && driverCaps->dwSize != DDCAPS_DX7_SIZE) ||
        (emulationCaps && emulationCaps->dwSize != DDCAPS_DX7_SIZE)) {
        return DDERR_INVALIDPARAMS;
    }
    // The emulation is this same software, so both get the same caps.
    if (driverCaps) {
        FillCaps(*driverCaps);
    }
    if (emulationCaps) {
        FillCaps(*emulationCaps);
    }
    return DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(DDSURFACEDESC2* desc) {
    DD_INJECT("GetDisplayMode");
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    int w = 0, h = 0, bits = 32;
    {
        std::lock_guard<std::mutex> lock(display_->mutex);
        if (display_->modeSet) {
            w = display_->modeWidth;
            h = display_->modeHeight;
            bits = display_->modeBits;
        }
    }
    // A stored mode cannot have width 0, because SetDisplayMode accepts listed modes only; 0
    // therefore means that the desktop applies.
    if (w == 0) {
        DesktopMode(w, h);
    }
    *desc = ModeDesc(w, h, bits);
    return DD_OK;
}

HRESULT DirectDraw::GetFourCCCodes(DWORD* count, DWORD*) {
    if (!count) {
        return DDERR_INVALIDPARAMS;
    }
    *count = 0;
    return DD_OK;
}

HRESULT DirectDraw::GetGDISurface(IDirectDrawSurface7** surface) {
    if (!surface) {
        return DDERR_INVALIDPARAMS;
    }
    *surface = nullptr;
    // Held across the null test and the AddRef so that both see the same primary. The caller owns
    // the added reference and has to release it.
    std::lock_guard<std::mutex> lock(display_->mutex);
    if (!display_->primary) {
        return DDERR_NOTFOUND;
    }
    display_->primary->AddRef();
    *surface = display_->primary;
    return DD_OK;
}

HRESULT DirectDraw::GetMonitorFrequency(DWORD* frequency) {
    if (!frequency) {
        return DDERR_INVALIDPARAMS;
    }
    *frequency = 60;
    return DD_OK;
}

HRESULT DirectDraw::GetScanLine(DWORD* scanLine) {
    if (!scanLine) {
        return DDERR_INVALIDPARAMS;
    }
    *scanLine = 0;
    return DD_OK;
}

// Reports a blank in progress each time, so a loop waiting for one to begin ends at once.
HRESULT DirectDraw::GetVerticalBlankStatus(BOOL* inVerticalBlank) {
    if (!inVerticalBlank) {
        return DDERR_INVALIDPARAMS;
    }
    *inVerticalBlank = 1;
    return DD_OK;
}

HRESULT DirectDraw::Initialize(GUID*) {
    return DDERR_ALREADYINITIALIZED;
}

// Drops the mode but keeps the cooperative level and window.
HRESULT DirectDraw::RestoreDisplayMode() {
    DD_INJECT("RestoreDisplayMode");
    std::lock_guard<std::mutex> lock(display_->mutex);
    display_->modeSet = false;
    display_->modeWidth = display_->modeHeight = display_->modeBits = 0;
    return DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
    DD_INJECT("SetCooperativeLevel");
    const bool normal = (flags & DDSCL_NORMAL) != 0;
    const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    const bool fullScreen = (flags & DDSCL_FULLSCREEN) != 0;
    // Exactly one of the two must be given, and the next test ties exclusive to full screen. What
    // passes is either normal without full screen, or exclusive with it; further flags are stored
    // unchecked.
    if (normal == exclusive) {
        return DDERR_INVALIDPARAMS;
    }
    if (exclusive != fullScreen) {
        return DDERR_INVALIDPARAMS;
    }
    if (window && !IsWindow(window)) {
        return DDERR_INVALIDPARAMS;
    }
    if (exclusive && !window) {
        return DDERR_NOHWND;
    }
    std::lock_guard<std::mutex> lock(display_->mutex);
    // Leaving the exclusive level gives the desktop its mode back.
    if (normal && (display_->cooperativeLevel & DDSCL_EXCLUSIVE)) {
        display_->modeSet = false;
        display_->modeWidth = display_->modeHeight = display_->modeBits = 0;
    }
    // The accepted flags contain normal or exclusive and so are never 0, which lets a level of 0
    // mean "not set" elsewhere.
    display_->cooperativeLevel = flags;
    display_->cooperativeWindow = window;
    return DD_OK;
}

// Records the mode and leaves existing surfaces alone. The refresh rate is ignored, and any
// cooperative level will do, not just the exclusive one.
HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD,
                                   DWORD flags) {
    DD_INJECT("SetDisplayMode");
    if (flags & ~DWORD(DDEDM_STANDARDVGAMODES)) {
        return DDERR_INVALIDPARAMS;
    }
    {
        std::lock_guard<std::mutex> lock(display_->mutex);
        if (display_->cooperativeLevel == 0) {
            return DDERR_NOCOOPERATIVELEVELSET;
        }
    }
    // The range test comes first so that the conversions to int cannot overflow.
    if (width > DWORD(kMaxSide) || height > DWORD(kMaxSide) ||
        !ModeListed(int(width), int(height), int(bitsPerPixel))) {
        return DDERR_INVALIDMODE;
    }
    std::lock_guard<std::mutex> lock(display_->mutex);
    display_->modeSet = true;
    display_->modeWidth = int(width);
    display_->modeHeight = int(height);
    display_->modeBits = int(bitsPerPixel);
    return DD_OK;
}

// Returns without waiting; the flags are merely checked.
HRESULT DirectDraw::WaitForVerticalBlank(DWORD flags, HANDLE) {
    if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) {
        return DDERR_UNSUPPORTED;
    }
    return DD_OK;
}

HRESULT DirectDraw::GetAvailableVidMem(DDSCAPS2*, DWORD* total, DWORD* free) {
    if (!total && !free) {
        return DDERR_INVALIDPARAMS;
    }
    if (total) {
        *total = kVideoMemory;
    }
    if (free) {
        *free = kVideoMemory;
    }
    return DD_OK;
}

HRESULT DirectDraw::GetSurfaceFromDC(HDC, IDirectDrawSurface7** surface) {
    if (!surface) {
        return DDERR_INVALIDPARAMS;
    }
    *surface = nullptr;
    return DDERR_NOTFOUND;
}

HRESULT DirectDraw::RestoreAllSurfaces() {
    return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() {
    std::lock_guard<std::mutex> lock(display_->mutex);
    return display_->cooperativeLevel ? DD_OK : DDERR_NOCOOPERATIVELEVELSET;
}

HRESULT DirectDraw::GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, DWORD) {
    if (!identifier) {
        return DDERR_INVALIDPARAMS;
    }
    *identifier = DDDEVICEIDENTIFIER2{};
    std::strncpy(identifier->szDriver, "display", MAX_DDDEVICEID_STRING - 1);
    std::strncpy(identifier->szDescription, "Primary Display Driver", MAX_DDDEVICEID_STRING - 1);
    return DD_OK;
}

HRESULT DirectDraw::StartModeTest(SIZE*, DWORD, DWORD) {
    return DDERR_UNSUPPORTED;
}

HRESULT DirectDraw::EvaluateMode(DWORD, DWORD*) {
    return DDERR_UNSUPPORTED;
}

}  // namespace ddraw_impl

// Passing null withdraws the factory again.
void SetDirect3DFactory(Direct3DFactory factory) {
    ddraw_impl::direct3DFactory.store(factory);
}

// ---- Entry points ------------------------------------------------------------------------

HRESULT DirectDrawCreateEx(GUID* guid, void** out, REFIID iid, IUnknown* outer) {
    if (out) {
        *out = nullptr;
    }
    // Written out because DD_INJECT uses InjectedFailure without its namespace, and the name would
    // not be found from here.
    HRESULT injected = DD_OK;
    if (ddraw_impl::InjectedFailure("DirectDrawCreateEx", injected)) {
        return injected;
    }
    if (!out || outer || !IsEqualIID(iid, IID_IDirectDraw7)) {
        return DDERR_INVALIDPARAMS;
    }
    // nil and the two special values (hardware only, emulation only) all
    // name the one driver there is.
    const auto special = reinterpret_cast<uintptr_t>(guid);
    // The special values are small integers carried in a pointer, so they are compared as numbers
    // and never dereferenced.
    if (guid && special != 1 && special != 2) {
        return DDERR_INVALIDDIRECTDRAWGUID;
    }
    // The result leaves as void*, so it has to hold the IDirectDraw7 pointer itself, which is how
    // the caller will read it back.
    ddraw_impl::DirectDraw* dd = new ddraw_impl::DirectDraw();
    *out = static_cast<IDirectDraw7*>(dd);
    return DD_OK;
}

// Reports one device with a null GUID, which DirectDrawCreateEx accepts. The known flags add no
// further devices, and the callback's answer is ignored because nothing follows.
HRESULT DirectDrawEnumerateEx(LPDDENUMCALLBACKEXA callback, void* context, DWORD flags) {
    HRESULT injected = DD_OK;
    if (ddraw_impl::InjectedFailure("DirectDrawEnumerateEx", injected)) {
        return injected;
    }
    constexpr DWORD kKnown = DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES |
                             DDENUM_NONDISPLAYDEVICES;
    if (!callback || (flags & ~kKnown)) {
        return DDERR_INVALIDPARAMS;
    }
    // Writable arrays, as the callback takes non-const strings; they are valid only during the
    // call.
    char description[] = "Primary Display Driver";
    char name[] = "display";
    callback(nullptr, description, name, context, nullptr);
    return DD_OK;
}

HRESULT DirectDrawCreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
    if (clipper) {
        *clipper = nullptr;
    }
    HRESULT injected = DD_OK;
    if (ddraw_impl::InjectedFailure("DirectDrawCreateClipper", injected)) {
        return injected;
    }
    return ddraw_impl::NewClipper(flags, clipper, outer);
}

// ---- Test hooks -------------------------------------------------------------------------------

namespace ddraw_testing {

DWORD CooperativeLevel() {
    auto d = ddraw_impl::LatestDisplay();
    if (!d) {
        return 0;
    }
    // Declared after the shared pointer and so destroyed before it: the mutex is unlocked before
    // the state can go away.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cooperativeLevel;
}

// All three stay 0 when no display is alive or no mode is set; the desktop size is not substituted
// here, unlike in GetDisplayMode.
void DisplayMode(int& width, int& height, int& bitsPerPixel) {
    width = height = bitsPerPixel = 0;
    auto d = ddraw_impl::LatestDisplay();
    if (!d) {
        return;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->modeSet) {
        return;
    }
    width = d->modeWidth;
    height = d->modeHeight;
    bitsPerPixel = d->modeBits;
}

std::vector<uint32_t> ReadPrimary(int& width, int& height) {
    width = height = 0;
    auto d = ddraw_impl::LatestDisplay();
    if (!d) {
        return {};
    }
    // Kept until the conversion is done, because the buffer refers to the primary's own pixels.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->primary) {
        return {};
    }
    const base_pixels::PixelBuffer b = d->primary->Buffer();
    width = b.width;
    height = b.height;
    return ddraw_impl::ToXRGB(b, RECT{0, 0, b.width, b.height});
}

}  // namespace ddraw_testing
