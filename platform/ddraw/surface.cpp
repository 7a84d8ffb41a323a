/*
 * Implements DirectDraw surfaces as pixel buffers in system memory, which callers change by
 * blitting, filling, locking or drawing through a DC. Blt, BltFast, Flip, Unlock and ReleaseDC
 * finish in Written, which raises the uniqueness value and, for the primary, hands the touched
 * area to Present for display in windows. Flip moves whole buffers along the chain instead of
 * copying pixels. Lock and GetDC exclude each other until Unlock or ReleaseDC. The free functions
 * at the end open the same memory to other platform code, which reports its writes through
 * SurfaceWritten.
 */
#include <algorithm>
#include <cstring>

#include "platform/backend/backend.h"
#include "platform/ddraw/ddraw_objects.h"
#include "platform/ddraw/surface_access.h"
#include "platform/win/gdi.h"
#include "platform/win/window.h"

namespace ddraw_impl {

namespace {

std::atomic<SurfaceAccessObserver> accessObserver{nullptr};

void Observe(IDirectDrawSurface7* surface) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // stores null in between.
    if (SurfaceAccessObserver observer = accessObserver.load()) {
        observer(surface);
    }
}

// Returns from the enclosing method when a failure is injected for that name, so it fits only
// methods returning HRESULT. GetDC, GetAttachedSurface and Lock clear their out value first, so an
// injected failure leaves null there too.
#define DD_INJECT(name)                       \
    do {                                      \
        HRESULT injected_ = DD_OK;            \
        if (InjectedFailure(name, injected_)) \
            return injected_;                 \
    } while (0)

// Slot of a single DDCKEY_ flag in the key table; -1 for none or several.
int KeySlot(DWORD flags) {
    // DDCKEY_COLORSPACE only says that the key is a range, so it must not affect the choice of
    // slot.
    switch (flags & ~DDCKEY_COLORSPACE) {
        case DDCKEY_DESTBLT:
            return 0;
        case DDCKEY_DESTOVERLAY:
            return 1;
        case DDCKEY_SRCBLT:
            return 2;
        case DDCKEY_SRCOVERLAY:
            return 3;
        default:
            return -1;
    }
}

// Indexed by KeySlot's result, like keys_, keySet_ and the targets array in FillDesc, so all of
// them must keep the same order. Blt and BltFast also use slots 0 and 2 as literals.
constexpr DWORD kKeyDescFlags[4] = {DDSD_CKDESTBLT, DDSD_CKDESTOVERLAY, DDSD_CKSRCBLT,
                                    DDSD_CKSRCOVERLAY};

std::vector<uint8_t> TagKey(REFGUID tag) {
    const auto* p = reinterpret_cast<const uint8_t*>(&tag);
    return std::vector<uint8_t>(p, p + sizeof(GUID));
}

}  // namespace

// Sets up geometry and format only; memory_ gets its size in Allocate, which must succeed before
// pixels are touched. The surface counts as live from here on, even if Allocate then fails.
Surface::Surface(std::shared_ptr<DisplayState> display, int width, int height,
                 const DDPIXELFORMAT& format, const DDSCAPS2& caps)
    : display_(std::move(display)), width_(width), height_(height), format_(format), caps_(caps) {
    format_.dwSize = sizeof(DDPIXELFORMAT);
    const int bytes = base_pixels::BytesPerPixel(format_);
    // Rounds each row up to a multiple of 4 bytes: 3 pixels of 2 bytes make 6, and (6 + 3) & ~3
    // gives 8. Row offsets must therefore use pitch_, not width times pixel size.
    pitch_ = ((width_ * bytes) + 3) & ~3;
    ++liveSurfaces;
}

Surface::~Surface() {
    // A DC still held would draw into freed memory.
    if (dc_) {
        DeleteSurfaceDC(dc_);
    }
    if (primary_ && display_) {
        std::lock_guard<std::mutex> lock(display_->mutex);
        // Another surface may have become the primary since, so the pointer is cleared only if it
        // still names this one.
        if (display_->primary == this) {
            display_->primary = nullptr;
        }
    }
    --liveSurfaces;
}

// Pixels start as zero. Running out of memory comes back as false instead of an exception, and the
// factors are widened first so that a large byte count does not overflow int.
bool Surface::Allocate() {
    try {
        memory_.assign(size_t(pitch_) * size_t(height_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Gives null both for a null pointer and for a surface of another class, so one check in the
// callers covers both.
Surface* Surface::From(IDirectDrawSurface7* surface) {
    return dynamic_cast<Surface*>(surface);
}

// Gives a view, not a copy. Do not keep it across a Flip, which swaps memory_ between surfaces and
// would leave the view on another surface's pixels.
base_pixels::PixelBuffer Surface::Buffer() {
    base_pixels::PixelBuffer b;
    b.bits = memory_.data();
    b.pitch = pitch_;
    b.width = width_;
    b.height = height_;
    b.format = format_;
    b.palette = PaletteEntries();
    return b;
}

const PALETTEENTRY* Surface::PaletteEntries() const {
    return palette_ ? palette_->Entries() : nullptr;
}

// The order of calls matters: Flip follows element 0 of each list to find the next buffer, and
// GetAttachedSurface returns the first match.
void Surface::AttachImplicit(Surface* surface) {
    implicit_.push_back(ComPtr<Surface>(surface));
}

// Must run after the pixels have changed, since it may present them at once. A null rect means the
// whole surface. The uniqueness value rises even when nothing is shown.
void Surface::Written(const RECT* rect) {
    ++uniqueness_;
    if (!primary_) {
        return;
    }
    const RECT whole{0, 0, width_, height_};
    RECT area;
    if (!Intersect(rect ? *rect : whole, whole, area)) {
        return;
    }
    Present(area);
}

// Puts the touched part of the primary on screen: windowed, into every
// window whose client area it overlaps (only the clipper's window when one is
// bound); full screen, the whole picture scaled into the cooperative window.
void Surface::Present(const RECT& rect) {
    DisplayState& d = *display_;
    bool fullScreen = false;
    HWND coopWindow = nullptr;
    {
        // Only the copying of display state happens under the mutex, so it is not held during
        // window calls or pixel conversion.
        std::lock_guard<std::mutex> lock(d.mutex);
        fullScreen = d.FullScreen() && d.primary == this;
        coopWindow = d.cooperativeWindow;
    }
    const base_pixels::PixelBuffer buffer = Buffer();
    if (fullScreen) {
        RECT client;
        const backend::WindowId id = BackendWindowOf(coopWindow);
        if (!id || !GetClientRect(coopWindow, &client)) {
            return;
        }
        const int cw = client.right - client.left, ch = client.bottom - client.top;
        // There is nothing to scale into, and a negative size would become a huge allocation once
        // cast to size_t.
        if (cw <= 0 || ch <= 0) {
            return;
        }
        const std::vector<uint32_t> frame = ToXRGB(buffer, RECT{0, 0, width_, height_});
        if (cw == width_ && ch == height_) {
            backend::PresentToWindow(id, 0, 0, cw, ch, frame.data(), cw * 4);
            return;
        }
        std::vector<uint32_t> scaled(size_t(cw) * size_t(ch));
        for (int y = 0; y < ch; ++y) {
            // Samples at the centre of each target row. With 480 rows shown in 240, y = 0 reads
            // row 1 and y = 239 reads row 479, so the index stays below height_. The 64-bit
            // products keep large sizes from overflowing.
            const int sy = int((int64_t(2 * y + 1) * height_) / (2 * int64_t(ch)));
            for (int x = 0; x < cw; ++x) {
                const int sx = int((int64_t(2 * x + 1) * width_) / (2 * int64_t(cw)));
                scaled[size_t(y) * cw + x] = frame[size_t(sy) * width_ + sx];
            }
        }
        backend::PresentToWindow(id, 0, 0, cw, ch, scaled.data(), cw * 4);
        return;
    }
    std::vector<HWND> windows;
    if (clipper_ && clipper_->Window()) {
        windows.push_back(clipper_->Window());
    } else {
        windows = TopLevelWindows();
    }
    for (HWND hwnd : windows) {
        RECT client;
        POINT origin;
        const backend::WindowId id = BackendWindowOf(hwnd);
        if (!id || !GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &origin)) {
            continue;
        }
        const RECT screen{origin.x + client.left, origin.y + client.top, origin.x + client.right,
                          origin.y + client.bottom};
        RECT part;
        // Pixels of the primary are taken as screen coordinates. With a 200 by 100 client area at
        // (100, 50) and a written rect (150, 60)-(400, 120), part is (150, 60)-(300, 120), which
        // lands at (50, 10) in the window as 150 by 60 pixels.
        if (!Intersect(screen, rect, part)) {
            continue;
        }
        const std::vector<uint32_t> pixels = ToXRGB(buffer, part);
        const int w = part.right - part.left;
        backend::PresentToWindow(id, part.left - origin.x, part.top - origin.y, w,
                                 part.bottom - part.top, pixels.data(), w * 4);
    }
}

void Surface::FillDesc(DDSURFACEDESC2& desc) const {
    // The whole struct is overwritten, so methods that receive one from outside check dwSize
    // before calling. lpSurface stays null unless Lock fills it in.
    desc = DDSURFACEDESC2{};
    desc.dwSize = sizeof(DDSURFACEDESC2);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc.dwWidth = DWORD(width_);
    desc.dwHeight = DWORD(height_);
    desc.lPitch = pitch_;
    desc.ddpfPixelFormat = format_;
    desc.ddsCaps = caps_;
    if (backBufferCount_) {
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = backBufferCount_;
    }
    if (mipMapCount_) {
        desc.dwFlags |= DDSD_MIPMAPCOUNT;
        desc.dwMipMapCount = mipMapCount_;
    }
    if (caps_.dwCaps & DDSCAPS_TEXTURE) {
        desc.dwFlags |= DDSD_TEXTURESTAGE;
        desc.dwTextureStage = textureStage_;
    }
    DDCOLORKEY* const targets[4] = {&desc.ddckCKDestBlt, &desc.ddckCKDestOverlay,
                                    &desc.ddckCKSrcBlt, &desc.ddckCKSrcOverlay};
    for (int i = 0; i < 4; ++i) {
        if (!keySet_[i]) {
            continue;
        }
        desc.dwFlags |= kKeyDescFlags[i];
        *targets[i] = keys_[i];
    }
}

HRESULT Surface::QueryInterface(REFIID iid, void** out) {
    return QueryOwn(iid, IID_IDirectDrawSurface7, out);
}

// Attaches depth buffers only: one per surface, never to another depth buffer, and of equal size
// so that each pixel has its depth value. Flip chains are built through AttachImplicit instead.
HRESULT Surface::AddAttachedSurface(IDirectDrawSurface7* attach) {
    DD_INJECT("AddAttachedSurface");
    Surface* z = From(attach);
    if (!z || z == this) {
        return DDERR_INVALIDPARAMS;
    }
    if (!(z->caps_.dwCaps & DDSCAPS_ZBUFFER) || (caps_.dwCaps & DDSCAPS_ZBUFFER)) {
        return DDERR_CANNOTATTACHSURFACE;
    }
    if (zbuffer_) {
        return DDERR_SURFACEALREADYATTACHED;
    }
    if (z->width_ != width_ || z->height_ != height_) {
        return DDERR_CANNOTATTACHSURFACE;
    }
    zbuffer_ = ComPtr<Surface>(z);
    return DD_OK;
}

HRESULT Surface::AddOverlayDirtyRect(RECT*) {
    return DDERR_UNSUPPORTED;
}

// Works in stages: find the target and the clip rects, then either fill and return, or check the
// source, gather the colour keys and copy. Pixels change only after the checks of the chosen path
// have passed, so an error return leaves them as they were.
HRESULT Surface::Blt(RECT* destRect, IDirectDrawSurface7* srcSurface, RECT* srcRect, DWORD flags,
                     DDBLTFX* fx) {
    DD_INJECT("Blt");
    // The observer hears of both surfaces before the checks below, so it is also called for blits
    // that are then refused.
    Observe(this);
    if (srcSurface) {
        Observe(srcSurface);
    }
    if (Busy()) {
        return DDERR_SURFACEBUSY;
    }
    const RECT whole{0, 0, width_, height_};
    const RECT target = destRect ? *destRect : whole;
    // An inverted rect is an error, but one reaching past the edges is merely clipped later. The
    // source rect gets no such leeway and must lie inside its surface.
    if (target.left > target.right || target.top > target.bottom) {
        return DDERR_INVALIDRECT;
    }

    // Where this blit may write: the surface, and the clipper's rects.
    std::vector<RECT> clips;
    if (clipper_) {
        std::vector<RECT> rects;
        if (!clipper_->ClipRects(rects)) {
            return DDERR_NOCLIPLIST;
        }
        for (const RECT& r : rects) {
            RECT c;
            if (Intersect(r, whole, c)) {
                clips.push_back(c);
            }
        }
    } else {
        clips.push_back(whole);
    }

    // Fills return before the source is examined, so srcSurface may be null for them.
    const bool fill = (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) != 0;
    if (fill) {
        if (!fx || fx->dwSize != sizeof(DDBLTFX)) {
            return DDERR_INVALIDPARAMS;
        }
        if ((flags & DDBLT_DEPTHFILL) && !(caps_.dwCaps & DDSCAPS_ZBUFFER)) {
            return DDERR_INVALIDPARAMS;
        }
        const uint32_t raw = (flags & DDBLT_DEPTHFILL) ? fx->dwFillDepth : fx->dwFillColor;
        RECT touched{};
        bool any = false;
        for (const RECT& c : clips) {
            RECT area;
            if (!Intersect(target, c, area)) {
                continue;
            }
            FillRect(Buffer(), area, raw);
            // The first area seeds the union, as starting from the zero rect would drag left and
            // top to 0. Areas (10, 10)-(20, 20) and (30, 5)-(40, 15) give (10, 5)-(40, 20), which
            // is then presented in one go.
            if (!any) {
                touched = area;
            }
            touched.left = std::min(touched.left, area.left);
            touched.top = std::min(touched.top, area.top);
            touched.right = std::max(touched.right, area.right);
            touched.bottom = std::max(touched.bottom, area.bottom);
            any = true;
        }
        // If the target misses every clip rect the call still succeeds, but the uniqueness value
        // stays the same.
        if (any) {
            Written(&touched);
        }
        return DD_OK;
    }

    Surface* src = From(srcSurface);
    if (!src) {
        return DDERR_INVALIDPARAMS;
    }
    if (src != this && src->Busy()) {
        return DDERR_SURFACEBUSY;
    }
    const RECT sourceWhole{0, 0, src->width_, src->height_};
    const RECT source = srcRect ? *srcRect : sourceWhole;
    if (!RectInside(source, src->width_, src->height_)) {
        return DDERR_INVALIDRECT;
    }
    // Leaves before StretchBlit meets an empty side, and before the key checks, so a blit of
    // nothing succeeds even when the colour key it asks for is not set.
    if (source.left == source.right || source.top == source.bottom || target.left == target.right ||
        target.top == target.bottom) {
        return DD_OK;
    }
    // Depth and colour values do not mix: both surfaces must be depth buffers, or neither.
    if ((src->caps_.dwCaps & DDSCAPS_ZBUFFER) != (caps_.dwCaps & DDSCAPS_ZBUFFER)) {
        return DDERR_INVALIDPARAMS;
    }

    KeyTest keys;
    // A key passed in fx wins over the one stored on a surface. The stored source key belongs to
    // src, the stored destination key to this surface.
    if (flags & DDBLT_KEYSRCOVERRIDE) {
        if (!fx) {
            return DDERR_INVALIDPARAMS;
        }
        keys.srcKey = true;
        keys.src = fx->ddckSrcColorkey;
    } else if (flags & DDBLT_KEYSRC) {
        if (!src->keySet_[2]) {
            return DDERR_NOCOLORKEY;
        }
        keys.srcKey = true;
        keys.src = src->keys_[2];
    }
    if (flags & DDBLT_KEYDESTOVERRIDE) {
        if (!fx) {
            return DDERR_INVALIDPARAMS;
        }
        keys.destKey = true;
        keys.dest = fx->ddckDestColorkey;
    } else if (flags & DDBLT_KEYDEST) {
        if (!keySet_[0]) {
            return DDERR_NOCOLORKEY;
        }
        keys.destKey = true;
        keys.dest = keys_[0];
    }

    const base_pixels::PixelBuffer from = src->Buffer();
    const base_pixels::PixelBuffer to = Buffer();
    RECT touched{};
    bool any = false;
    for (const RECT& c : clips) {
        RECT area;
        if (!Intersect(target, c, area)) {
            continue;
        }
        // target goes along unclipped because source corresponds to all of it; passing area in its
        // place would squeeze the whole picture into each clip rect.
        StretchBlit(to, target, area, from, source, keys);
        if (!any) {
            touched = area;
        }
        touched.left = std::min(touched.left, area.left);
        touched.top = std::min(touched.top, area.top);
        touched.right = std::max(touched.right, area.right);
        touched.bottom = std::max(touched.bottom, area.bottom);
        any = true;
    }
    if (any) {
        Written(&touched);
    }
    return DD_OK;
}

HRESULT Surface::BltBatch(void*, DWORD, DWORD) {
    return DDERR_UNSUPPORTED;
}

// Copies at the source's own size and without clipping, so a rectangle that runs off this surface
// is refused rather than cut.
HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* srcSurface, RECT* srcRect,
                         DWORD trans) {
    DD_INJECT("BltFast");
    Observe(this);
    if (srcSurface) {
        Observe(srcSurface);
    }
    if (Busy()) {
        return DDERR_SURFACEBUSY;
    }
    Surface* src = From(srcSurface);
    if (!src) {
        return DDERR_INVALIDPARAMS;
    }
    if (src != this && src->Busy()) {
        return DDERR_SURFACEBUSY;
    }
    const RECT source = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
    if (!RectInside(source, src->width_, src->height_)) {
        return DDERR_INVALIDRECT;
    }
    // Widened to 64 bits because x and y are unsigned. A caller's -1 arrives as 4294967295, and
    // adding 64 columns gives 4294967359, which fails the test below; in 32 bits it would wrap to
    // 63 and pass.
    const int64_t right = int64_t(x) + (source.right - source.left);
    const int64_t bottom = int64_t(y) + (source.bottom - source.top);
    if (right > width_ || bottom > height_) {
        return DDERR_INVALIDRECT;
    }
    if ((src->caps_.dwCaps & DDSCAPS_ZBUFFER) != (caps_.dwCaps & DDSCAPS_ZBUFFER)) {
        return DDERR_INVALIDPARAMS;
    }
    KeyTest keys;
    if (trans & DDBLTFAST_SRCCOLORKEY) {
        if (!src->keySet_[2]) {
            return DDERR_NOCOLORKEY;
        }
        keys.srcKey = true;
        keys.src = src->keys_[2];
    }
    if (trans & DDBLTFAST_DESTCOLORKEY) {
        if (!keySet_[0]) {
            return DDERR_NOCOLORKEY;
        }
        keys.destKey = true;
        keys.dest = keys_[0];
    }
    const RECT target{LONG(x), LONG(y), LONG(right), LONG(bottom)};
    if (target.left == target.right || target.top == target.bottom) {
        return DD_OK;
    }
    StretchBlit(Buffer(), target, target, src->Buffer(), source, keys);
    Written(&target);
    return DD_OK;
}

HRESULT Surface::DeleteAttachedSurface(DWORD, IDirectDrawSurface7* attached) {
    DD_INJECT("DeleteAttachedSurface");
    Surface* s = From(attached);
    // A null argument means the depth buffer, the one attachment that can be removed. From also
    // gives null for a surface of another class, which equals an empty zbuffer_, so the inner test
    // must look at attached to tell the two cases apart.
    if (!attached || s == zbuffer_.Get()) {
        if (!zbuffer_) {
            return attached ? DDERR_SURFACENOTATTACHED : DD_OK;
        }
        zbuffer_.Reset();
        return DD_OK;
    }
    for (const auto& i : implicit_) {
        if (i.Get() == s) {
            return DDERR_CANNOTDETACHSURFACE;
        }
    }
    return DDERR_SURFACENOTATTACHED;
}

HRESULT Surface::EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) {
    if (!callback) {
        return DDERR_INVALIDPARAMS;
    }
    // The loop runs over a copy of the list, so a callback that attaches or detaches surfaces does
    // not disturb it.
    std::vector<ComPtr<Surface>> all = implicit_;
    if (zbuffer_) {
        all.push_back(zbuffer_);
    }
    for (const auto& s : all) {
        DDSURFACEDESC2 desc;
        s->FillDesc(desc);
        s->AddRef();  // the callback owns this reference
        if (callback(s.Get(), &desc, context) == DDENUMRET_CANCEL) {
            break;
        }
    }
    return DD_OK;
}

HRESULT Surface::EnumOverlayZOrders(DWORD, void*, LPDDENUMSURFACESCALLBACK7) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::Flip(IDirectDrawSurface7* target, DWORD) {
    DD_INJECT("Flip");
    Observe(this);
    // Only the front of a chain may flip: it has DDSCAPS_FLIP, is not marked as a back buffer and
    // has a surface attached.
    if (!(caps_.dwCaps & DDSCAPS_FLIP) || (caps_.dwCaps & DDSCAPS_BACKBUFFER) ||
        implicit_.empty()) {
        return DDERR_NOTFLIPPABLE;
    }
    // The chain from this front buffer through its back buffers.
    std::vector<Surface*> chain{this};
    // The walk ends at a surface whose first implicit attachment is absent or lacks DDSCAPS_FLIP,
    // so the links must not form a ring.
    for (Surface* s = this;
         !s->implicit_.empty() && (s->implicit_[0]->caps_.dwCaps & DDSCAPS_FLIP);) {
        s = s->implicit_[0].Get();
        chain.push_back(s);
    }
    if (target) {
        Surface* t = From(target);
        // Starting at begin() + 1 rules out the front as its own target. A surface of another
        // class becomes null and is not found either.
        if (std::find(chain.begin() + 1, chain.end(), t) == chain.end()) {
            return DDERR_INVALIDPARAMS;
        }
    }
    // The entire chain is checked before the first swap, so a refusal leaves no buffer moved.
    for (Surface* s : chain) {
        if (s->Busy()) {
            return DDERR_SURFACEBUSY;
        }
    }
    // The front takes the first back buffer's memory, each back buffer the
    // next one's, the last the old front's.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        // With contents A, B, C the swaps give B, A, C and then B, C, A. The surface objects stay
        // in place, so callers' interface pointers remain valid and only the pixels behind them
        // change.
        std::swap(chain[i]->memory_, chain[i + 1]->memory_);
    }
    // Starts at 1 because Written raises the front's value below; starting at 0 would raise it
    // twice.
    for (size_t i = 1; i < chain.size(); ++i) {
        ++chain[i]->uniqueness_;
    }
    Written(nullptr);
    return DD_OK;
}

HRESULT Surface::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** attached) {
    if (attached) {
        *attached = nullptr;
    }
    DD_INJECT("GetAttachedSurface");
    if (!caps || !attached) {
        return DDERR_INVALIDPARAMS;
    }
    std::vector<ComPtr<Surface>> all = implicit_;
    if (zbuffer_) {
        all.push_back(zbuffer_);
    }
    for (const auto& s : all) {
        const DDSCAPS2& c = s->caps_;
        // A match needs each requested bit but may have more, so all-zero caps match the first
        // attached surface. The depth buffer is tried last. The caller must release the reference
        // added here.
        if ((c.dwCaps & caps->dwCaps) == caps->dwCaps &&
            (c.dwCaps2 & caps->dwCaps2) == caps->dwCaps2 &&
            (c.dwCaps3 & caps->dwCaps3) == caps->dwCaps3 &&
            (c.dwCaps4 & caps->dwCaps4) == caps->dwCaps4) {
            s->AddRef();
            *attached = s.Get();
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT Surface::GetBltStatus(DWORD flags) {
    if (flags != DDGBS_CANBLT && flags != DDGBS_ISBLTDONE) {
        return DDERR_INVALIDPARAMS;
    }
    return DD_OK;
}

HRESULT Surface::GetCaps(DDSCAPS2* caps) {
    DD_INJECT("GetCaps");
    if (!caps) {
        return DDERR_INVALIDPARAMS;
    }
    *caps = caps_;
    return DD_OK;
}

HRESULT Surface::GetClipper(IDirectDrawClipper** clipper) {
    if (!clipper) {
        return DDERR_INVALIDPARAMS;
    }
    *clipper = nullptr;
    if (!clipper_) {
        return DDERR_NOCLIPPERATTACHED;
    }
    clipper_->AddRef();
    *clipper = clipper_.Get();
    return DD_OK;
}

HRESULT Surface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
    DD_INJECT("GetColorKey");
    const int slot = KeySlot(flags);
    if (slot < 0 || !key) {
        return DDERR_INVALIDPARAMS;
    }
    if (!keySet_[slot]) {
        return DDERR_NOCOLORKEY;
    }
    *key = keys_[slot];
    return DD_OK;
}

HRESULT Surface::GetDC(HDC* dc) {
    if (dc) {
        *dc = nullptr;
    }
    DD_INJECT("GetDC");
    Observe(this);
    if (!dc) {
        return DDERR_INVALIDPARAMS;
    }
    // One DC at a time, and none while locked; Lock in turn refuses while dc_ is set.
    if (dc_) {
        return DDERR_DCALREADYCREATED;
    }
    if (locked_) {
        return DDERR_SURFACEBUSY;
    }
    if (caps_.dwCaps & DDSCAPS_ZBUFFER) {
        return DDERR_CANTCREATEDC;
    }
    base_pixels::PixelBuffer target;
    target.bits = memory_.data();
    target.pitch = pitch_;
    target.width = width_;
    target.height = height_;
    target.format = format_;
    target.palette = PaletteEntries();
    // The DC gets the address of memory_ itself, so it must be deleted before that memory goes
    // away. dc_ records it for ReleaseDC and the destructor.
    HDC made = CreateSurfaceDC(target);
    if (!made) {
        return DDERR_CANTCREATEDC;
    }
    dc_ = made;
    *dc = made;
    return DD_OK;
}

HRESULT Surface::GetFlipStatus(DWORD flags) {
    if (flags != DDGFS_CANFLIP && flags != DDGFS_ISFLIPDONE) {
        return DDERR_INVALIDPARAMS;
    }
    return DD_OK;
}

HRESULT Surface::GetOverlayPosition(LONG*, LONG*) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::GetPalette(IDirectDrawPalette** palette) {
    if (!palette) {
        return DDERR_INVALIDPARAMS;
    }
    *palette = nullptr;
    if (!palette_) {
        return DDERR_NOPALETTEATTACHED;
    }
    palette_->AddRef();
    *palette = palette_.Get();
    return DD_OK;
}

HRESULT Surface::GetPixelFormat(DDPIXELFORMAT* format) {
    DD_INJECT("GetPixelFormat");
    if (!format) {
        return DDERR_INVALIDPARAMS;
    }
    *format = format_;
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
    DD_INJECT("GetSurfaceDesc");
    Observe(this);
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    FillDesc(*desc);
    return DD_OK;
}

HRESULT Surface::Initialize(IDirectDraw7*, DDSURFACEDESC2*) {
    return DDERR_ALREADYINITIALIZED;
}

HRESULT Surface::IsLost() {
    return DD_OK;
}

HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) {
    // Cleared only when dwSize confirms the struct's layout, since a smaller struct might not
    // reach as far as this field.
    if (desc && desc->dwSize == sizeof(DDSURFACEDESC2)) {
        desc->lpSurface = nullptr;
    }
    DD_INJECT("Lock");
    Observe(this);
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    if (dc_) {
        return DDERR_DCALREADYCREATED;
    }
    if (locked_) {
        return DDERR_SURFACEBUSY;
    }
    const RECT area = rect ? *rect : RECT{0, 0, width_, height_};
    if (!RectInside(area, width_, height_)) {
        return DDERR_INVALIDRECT;
    }
    FillDesc(*desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    // Points at the first pixel of the rect, not of the surface. With a pitch of 1280 and 2 bytes
    // per pixel, left 3 and top 2 give offset 2 * 1280 + 3 * 2 = 2566. The caller still steps from
    // row to row by lPitch.
    desc->lpSurface = memory_.data() + size_t(area.top) * size_t(pitch_) +
                      size_t(area.left) * size_t(base_pixels::BytesPerPixel(format_));
    locked_ = true;
    // Kept for Unlock, which ignores its own argument and reports this area as written.
    lockRect_ = area;
    return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
    DD_INJECT("ReleaseDC");
    if (!dc_) {
        return DDERR_NODC;
    }
    if (dc != dc_) {
        return DDERR_INVALIDPARAMS;
    }
    DeleteSurfaceDC(dc_);
    dc_ = nullptr;
    // What was drawn through the DC is not tracked here, so the whole surface counts as written.
    Written(nullptr);
    return DD_OK;
}

HRESULT Surface::Restore() {
    return DD_OK;
}

HRESULT Surface::SetClipper(IDirectDrawClipper* clipper) {
    DD_INJECT("SetClipper");
    if (!clipper) {
        if (!clipper_) {
            return DDERR_NOCLIPPERATTACHED;
        }
        clipper_.Reset();
        return DD_OK;
    }
    // Blt and Present rely on ClipRects and Window of the Clipper class, so other implementations
    // of the interface are refused.
    auto* c = dynamic_cast<Clipper*>(clipper);
    if (!c) {
        return DDERR_INVALIDPARAMS;
    }
    clipper_ = ComPtr<Clipper>(c);
    return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    DD_INJECT("SetColorKey");
    const int slot = KeySlot(flags);
    if (slot < 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (!key) {
        // A null key removes the stored one, after which blits that ask for it fail with
        // DDERR_NOCOLORKEY.
        keySet_[slot] = false;
        keys_[slot] = DDCOLORKEY{};
        return DD_OK;
    }
    keys_[slot] = *key;
    // Without DDCKEY_COLORSPACE the key is the one value.
    if (!(flags & DDCKEY_COLORSPACE)) {
        // A key with low 5 and high 9 is thus stored as 5 to 5; with the flag it stays 5 to 9.
        keys_[slot].dwColorSpaceHighValue = key->dwColorSpaceLowValue;
    }
    keySet_[slot] = true;
    return DD_OK;
}

HRESULT Surface::SetOverlayPosition(LONG, LONG) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::SetPalette(IDirectDrawPalette* palette) {
    DD_INJECT("SetPalette");
    if (!palette) {
        if (!palette_) {
            return DDERR_NOPALETTEATTACHED;
        }
        palette_.Reset();
        return DD_OK;
    }
    auto* p = dynamic_cast<Palette*>(palette);
    if (!p) {
        return DDERR_INVALIDPARAMS;
    }
    if (!base_pixels::IsPalettised(format_)) {
        return DDERR_NOTPALETTIZED;
    }
    if (dc_) {
        return DDERR_SURFACEBUSY;
    }
    palette_ = ComPtr<Palette>(p);
    return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
    DD_INJECT("Unlock");
    if (!locked_) {
        return DDERR_NOTLOCKED;
    }
    locked_ = false;
    const RECT area = lockRect_;
    Written(&area);
    return DD_OK;
}

HRESULT Surface::UpdateOverlay(RECT*, IDirectDrawSurface7*, RECT*, DWORD, void*) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::UpdateOverlayDisplay(DWORD) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::UpdateOverlayZOrder(DWORD, IDirectDrawSurface7*) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::GetDDInterface(void** directDraw) {
    if (!directDraw) {
        return DDERR_INVALIDPARAMS;
    }
    *directDraw = nullptr;
    // The reference is added under the same lock as the null test, so code that takes the mutex
    // cannot clear owner in between.
    std::lock_guard<std::mutex> lock(display_->mutex);
    if (!display_->owner) {
        return DDERR_INVALIDOBJECT;
    }
    IDirectDraw7* dd = display_->owner;
    dd->AddRef();
    *directDraw = dd;
    return DD_OK;
}

HRESULT Surface::PageLock(DWORD) {
    return DD_OK;
}

HRESULT Surface::PageUnlock(DWORD) {
    return DD_OK;
}

HRESULT Surface::SetSurfaceDesc(DDSURFACEDESC2*, DWORD) {
    return DDERR_UNSUPPORTED;
}

HRESULT Surface::SetPrivateData(REFGUID tag, void* data, DWORD size, DWORD flags) {
    if (!data || flags != 0) {
        return DDERR_INVALIDPARAMS;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Stores a copy, so the caller keeps ownership of data. Setting the same tag again replaces
    // the earlier bytes.
    privateData_[TagKey(tag)] = std::vector<uint8_t>(bytes, bytes + size);
    return DD_OK;
}

HRESULT Surface::GetPrivateData(REFGUID tag, void* buffer, DWORD* size) {
    if (!size) {
        return DDERR_INVALIDPARAMS;
    }
    auto it = privateData_.find(TagKey(tag));
    if (it == privateData_.end()) {
        return DDERR_NOTFOUND;
    }
    const DWORD needed = DWORD(it->second.size());
    // Allows the usual two calls: a null buffer yields the needed size, then a second call copies.
    // With 12 bytes stored, a *size of 8 fails and becomes 12.
    if (!buffer || *size < needed) {
        *size = needed;
        return DDERR_MOREDATA;
    }
    std::memcpy(buffer, it->second.data(), needed);
    *size = needed;
    return DD_OK;
}

HRESULT Surface::FreePrivateData(REFGUID tag) {
    return privateData_.erase(TagKey(tag)) ? DD_OK : DDERR_NOTFOUND;
}

// Lets a caller cache work derived from the pixels and redo it when the value differs from the one
// it remembered.
HRESULT Surface::GetUniquenessValue(DWORD* value) {
    if (!value) {
        return DDERR_INVALIDPARAMS;
    }
    *value = uniqueness_;
    return DD_OK;
}

HRESULT Surface::ChangeUniquenessValue() {
    ++uniqueness_;
    return DD_OK;
}

namespace {

// Priority and LOD belong to managed textures only.
HRESULT SetManagedValue(DWORD caps2, DWORD& field, DWORD value) {
    if (!(caps2 & kManagedTextureCaps)) {
        return DDERR_INVALIDOBJECT;
    }
    field = value;
    return DD_OK;
}

// The null check comes first, so a null pointer gives DDERR_INVALIDPARAMS on unmanaged surfaces
// too.
HRESULT GetManagedValue(DWORD caps2, DWORD field, DWORD* value) {
    if (!value) {
        return DDERR_INVALIDPARAMS;
    }
    if (!(caps2 & kManagedTextureCaps)) {
        return DDERR_INVALIDOBJECT;
    }
    *value = field;
    return DD_OK;
}

}  // namespace

HRESULT Surface::SetPriority(DWORD priority) {
    return SetManagedValue(caps_.dwCaps2, priority_, priority);
}

HRESULT Surface::GetPriority(DWORD* priority) {
    return GetManagedValue(caps_.dwCaps2, priority_, priority);
}

HRESULT Surface::SetLOD(DWORD maxLOD) {
    return SetManagedValue(caps_.dwCaps2, lod_, maxLOD);
}

HRESULT Surface::GetLOD(DWORD* maxLOD) {
    return GetManagedValue(caps_.dwCaps2, lod_, maxLOD);
}

}  // namespace ddraw_impl

// ---- Access for the rest of platform/ -------------------------------------------------

bool GetSurfaceMemory(IDirectDrawSurface7* surface, base_pixels::PixelBuffer& view) {
    ddraw_impl::Surface* s = ddraw_impl::Surface::From(surface);
    if (!s) {
        return false;
    }
    // The view borrows the surface's memory, so it must not outlive the surface. On failure view
    // is left unchanged.
    const base_pixels::PixelBuffer b = s->Buffer();
    view.bits = b.bits;
    view.pitch = b.pitch;
    view.width = b.width;
    view.height = b.height;
    view.format = b.format;
    view.palette = b.palette;
    return true;
}

IDirectDrawSurface7* AttachedZBuffer(IDirectDrawSurface7* surface) {
    ddraw_impl::Surface* s = ddraw_impl::Surface::From(surface);
    return s ? s->ZBuffer() : nullptr;
}

// Completes writes made through GetSurfaceMemory: without it the uniqueness value stays stale and
// new pixels on the primary are not presented. Surfaces of another class are ignored.
void SurfaceWritten(IDirectDrawSurface7* surface, const RECT* rect) {
    if (ddraw_impl::Surface* s = ddraw_impl::Surface::From(surface)) {
        s->Written(rect);
    }
}

// Replaces the previous observer; null turns the notifications off.
void SetSurfaceAccessObserver(SurfaceAccessObserver observer) {
    ddraw_impl::accessObserver.store(observer);
}
