/*
 * Implements a Direct3D 7 device that draws in software. The Set calls check their arguments and
 * store values in members; a draw gathers those values into a setup, a raster state and texture
 * views, has d3d_geometry build triangles, and passes them to the rasteriser. Drawing is deferred,
 * so the pixels may be written after the call has returned. Queued work is finished when a surface
 * access is observed, when the target changes, when the target is the primary, and on destruction.
 * CreateDevice constructs a Device and then attaches its target; the target is null between these
 * two steps.
 */
#include "platform/d3d/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d/d3d_testing.h"
#include "platform/d3d/geometry.h"
#include "platform/d3d/rasterizer.h"
#include "platform/d3d/vertex_buffer.h"
#include "platform/ddraw/surface_access.h"

namespace d3d_device {

namespace {

using d3d_geometry::Identity;
using d3d_geometry::Multiply;

// Size of transforms_, which is indexed directly by the transform type. ValidTransform has to pass
// before such a type is used as an index.
constexpr DWORD kTransformSlots = 24;  // D3DTRANSFORMSTATE_* are below this
// Counts the top level too, so TakeMipChain keeps at most one level fewer than this below the top.
constexpr DWORD kMaxMipLevels = RasterTexture::kMaxLevels;

// Render states are stored as DWORDs, so a float state keeps its bit pattern, not a converted
// number: 1.0f is stored as 0x3F800000. The copy through memcpy avoids the undefined behaviour of
// a pointer cast.
DWORD FloatBits(float f) {
    DWORD d = 0;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}

// The way back from FloatBits. The result can be NaN or infinite, since a caller may store any
// bits, so it has to be checked before use.
float BitsFloat(DWORD d) {
    float f = 0;
    std::memcpy(&f, &d, sizeof(f));
    return f;
}

// Accepts the world, view and projection types and the eight texture ones. Types in the gap
// between the two ranges are refused, though transforms_ has slots for them.
bool ValidTransform(DWORD type) {
    return (type >= D3DTRANSFORMSTATE_WORLD && type <= D3DTRANSFORMSTATE_WORLD3) ||
           (type >= D3DTRANSFORMSTATE_TEXTURE0 && type <= D3DTRANSFORMSTATE_TEXTURE7);
}

// Splits a packed ARGB value into floats from 0 to 1. For example 0x80FF0000 gives a = 128/255,
// about 0.502, r = 1, and g = b = 0.
D3DCOLORVALUE ColorValue(DWORD argb) {
    constexpr float k = 1.0f / 255.0f;
    D3DCOLORVALUE c;
    c.a = static_cast<float>((argb >> 24) & 0xFF) * k;
    c.r = static_cast<float>((argb >> 16) & 0xFF) * k;
    c.g = static_cast<float>((argb >> 8) & 0xFF) * k;
    c.b = static_cast<float>(argb & 0xFF) * k;
    return c;
}

// The camera's position in world space: the translation of the inverse of an
// affine view matrix.
D3DVECTOR EyeOf(const D3DMATRIX& v) {
    // The upper 3x3 part holds rotation and scale; it is inverted in full, not just transposed, so
    // a view matrix with scaling works too.
    const float a = v._11, b = v._12, c = v._13;
    const float d = v._21, e = v._22, f = v._23;
    const float g = v._31, h = v._32, i = v._33;
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // Written as a negated comparison so that a NaN determinant is caught along with one near
    // zero. Such a matrix has no usable inverse, and the origin is returned.
    if (!(std::fabs(det) > 1e-20f)) {
        return D3DVECTOR{};
    }
    const float k = 1.0f / det;
    // Rows of the inverse 3x3.
    const float r[3][3] = {{(e * i - f * h) * k, (c * h - b * i) * k, (b * f - c * e) * k},
                           {(f * g - d * i) * k, (a * i - c * g) * k, (c * d - a * f) * k},
                           {(d * h - e * g) * k, (b * g - a * h) * k, (a * e - b * d) * k}};
    // With row vectors the eye is the point p for which p * R + t = 0, so p = -t * inverse(R).
    // With no rotation and _43 = 5 the result is (0, 0, -5).
    const float tx = v._41, ty = v._42, tz = v._43;
    return D3DVECTOR{-(tx * r[0][0] + ty * r[1][0] + tz * r[2][0]),
                     -(tx * r[0][1] + ty * r[1][1] + tz * r[2][1]),
                     -(tx * r[0][2] + ty * r[1][2] + tz * r[2][2])};
}

// Serves both the minification and the magnification state, whose point values are the same
// number. Whatever is not point, anisotropic included, is drawn as linear.
RasterFilter FilterOf(DWORD value) {
    return value == D3DTFG_POINT ? RasterFilter::Point : RasterFilter::Linear;
}

// Values outside the known ones fall through to linear, as no check is made when the state is
// stored.
RasterMipFilter MipFilterOf(DWORD value) {
    switch (value) {
        case D3DTFP_NONE:
            return RasterMipFilter::None;
        case D3DTFP_POINT:
            return RasterMipFilter::Point;
        default:
            return RasterMipFilter::Linear;
    }
}

// Border addressing is drawn as clamp, so the edge texels are repeated in place of a border
// colour. Unknown values wrap, which is also the default state.
RasterAddress AddressOf(DWORD value) {
    switch (value) {
        case D3DTADDRESS_MIRROR:
            return RasterAddress::Mirror;
        case D3DTADDRESS_CLAMP:
        case D3DTADDRESS_BORDER:
            return RasterAddress::Clamp;
        default:
            return RasterAddress::Wrap;
    }
}

class Device;

// Live devices, for the surface access observer.
std::mutex registryMutex;
// Plain pointers that hold no reference: the constructor adds the device and the destructor
// removes it. Both do so under registryMutex, as does the observer when it walks the list.
std::vector<Device*> registry;

void ObserveSurface(IDirectDrawSurface7* surface);

// A slot exists once SetLight or LightEnable has named its index. SetLight alone leaves a new slot
// disabled, so the light has no effect until LightEnable turns it on.
struct LightSlot {
    D3DLIGHT7 light;
    bool enabled = false;
};

// The reference-counted device object. A stored state has no effect by itself; Draw and Clear read
// the values that are current when they are called.
class Device final : public ComObject<IDirect3DDevice7> {
  public:
    // The hardware flag chooses the number of render threads: the configured one, or a single
    // thread without it. It also selects the description GetCaps returns.
    Device(IDirect3D7* direct3D, bool hardware)
        : direct3D_(direct3D),
          hardware_(hardware),
          rasterizer_(hardware ? RenderThreadsSetting() : 1) {
        // A default D3DMATRIX is all zeros and would collapse each point to the origin, so the
        // identity has to be put in.
        for (D3DMATRIX& m : transforms_) {
            m = Identity();
        }
        // Draws wait for the next surface access, EndScene or target change.
        rasterizer_.SetDeferred(true);
        SetDefaultStates();
        // Registered last, so the observer on another thread cannot reach a device whose states
        // and rasteriser are still being set up.
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.push_back(this);
    }

    ~Device() override {
        // The explicit flush is needed because members are destroyed in reverse order: target_,
        // depth_ and the textures are declared after rasterizer_ and so are released before it.
        rasterizer_.FlushAll();  // before the surfaces go
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    }

    // Second half of construction, called by CreateDevice. The target is checked before any member
    // changes, so a refused one leaves the device without a target.
    HRESULT Attach(IDirectDrawSurface7* target) {
        ComPtr<IDirectDrawSurface7> depth;
        const HRESULT hr = CheckTarget(target, depth);
        if (FAILED(hr)) {
            return hr;
        }
        target_ = ComPtr<IDirectDrawSurface7>(target);
        depth_ = depth;
        targetIsPrimary_ = IsPrimary(target);
        // Depth testing starts switched on just when the target has a z-buffer. SetRenderTarget
        // does not repeat this and keeps the caller's setting.
        renderStates_[D3DRENDERSTATE_ZENABLE] = depth_ ? D3DZB_TRUE : D3DZB_FALSE;
        ResetViewport();
        return D3D_OK;
    }

    // Finishes the draws that touch the surface before somebody else looks
    // at it.
    void OnSurfaceAccess(IDirectDrawSurface7* surface) {
        // For the device's own target or z-buffer it is enough to finish the draws that use that
        // memory, which the rasteriser identifies by its address. If the memory can't be had,
        // everything is flushed below.
        if (surface == target_.Get() || surface == depth_.Get()) {
            base_pixels::PixelBuffer view;
            if (GetSurfaceMemory(surface, view)) {
                rasterizer_.Flush(view.bits);
                return;
            }
        }
        // A texture being changed, or a flip that swaps the target's memory.
        rasterizer_.FlushAll();
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirect3DDevice7, out);
    }

    // ---- IDirect3DDevice7 ----
    HRESULT GetCaps(D3DDEVICEDESC7* desc) override {
        if (!desc) {
            return DDERR_INVALIDPARAMS;
        }
        *desc = DeviceDescription(hardware_);
        return D3D_OK;
    }

    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) override {
        if (!callback) {
            return DDERR_INVALIDPARAMS;
        }
        // Each format is copied to a local, so a callback that writes through its pointer changes
        // just the copy. A callback that stops the listing early still leads to D3D_OK.
        for (int i = 0; i < TextureFormatCount(); ++i) {
            DDPIXELFORMAT format = TextureFormat(i);
            if (callback(&format, context) != D3DENUMRET_OK) {
                break;
            }
        }
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        // The flag keeps the two calls paired: a second BeginScene before EndScene fails and
        // changes nothing.
        if (inScene_) {
            return D3DERR_SCENE_IN_SCENE;
        }
        inScene_ = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (!inScene_) {
            return D3DERR_SCENE_NOT_IN_SCENE;
        }
        inScene_ = false;
        // The frame is drawn on the other threads while the caller goes on;
        // the next look at the target waits for it.
        rasterizer_.Submit();
        return D3D_OK;
    }

    HRESULT GetDirect3D(IDirect3D7** direct3D) override {
        if (!direct3D) {
            return DDERR_INVALIDPARAMS;
        }
        *direct3D = direct3D_.Get();
        // By the COM rule a returned pointer carries its own reference, which the caller must
        // release. GetRenderTarget and GetTexture do the same.
        if (*direct3D) {
            (*direct3D)->AddRef();
        }
        return D3D_OK;
    }

    HRESULT SetRenderTarget(IDirectDrawSurface7* target, DWORD) override {
        ComPtr<IDirectDrawSurface7> depth;
        // The check fills a local depth pointer, so a refused target leaves the old target,
        // z-buffer and viewport in use.
        const HRESULT hr = CheckTarget(target, depth);
        if (FAILED(hr)) {
            return hr;
        }
        // Queued draws still point into the old surfaces' memory. They must be finished before the
        // assignments below, which may drop the last reference to those surfaces.
        rasterizer_.FlushAll();
        target_ = ComPtr<IDirectDrawSurface7>(target);
        depth_ = depth;
        targetIsPrimary_ = IsPrimary(target);
        // The old viewport may not fit the new target, so it goes back to the whole surface. A
        // caller with a smaller viewport has to set it again.
        ResetViewport();
        return D3D_OK;
    }

    HRESULT GetRenderTarget(IDirectDrawSurface7** target) override {
        if (!target) {
            return DDERR_INVALIDPARAMS;
        }
        *target = target_.Get();
        if (*target) {
            (*target)->AddRef();
        }
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR color, D3DVALUE z,
                  DWORD) override {
        if (count > 0 && !rects) {
            return DDERR_INVALIDPARAMS;
        }
        // Refused as a whole: when colour and depth are asked for together and there is no
        // z-buffer, the colour is not cleared either.
        if ((flags & D3DCLEAR_ZBUFFER) && !depth_) {
            return D3DERR_ZBUFFER_NOTPRESENT;
        }
        const bool clearColor = (flags & D3DCLEAR_TARGET) != 0;
        const bool clearZ = (flags & D3DCLEAR_ZBUFFER) != 0;
        // Flags with neither the target nor the z bit succeed without touching a surface.
        if (!clearColor && !clearZ) {
            return D3D_OK;
        }
        RasterTarget target;
        if (!MakeTarget(target)) {
            return DDERR_SURFACELOST;
        }
        // The rectangles are copied field by field into the RECT type the rasteriser takes. With a
        // count of 0 a null list is passed, and the viewport in target.scissor describes the area.
        std::vector<RECT> list;
        list.reserve(count);
        for (DWORD i = 0; i < count; ++i) {
            list.push_back(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
        }
        // Limits the depth to 0..1: 1.5 becomes 1 and -0.2 becomes 0. NaN and infinities become 1,
        // the far end, because std::clamp would let a NaN through.
        const float depth = std::isfinite(z) ? std::clamp(z, 0.0f, 1.0f) : 1.0f;
        rasterizer_.Clear(target, count > 0 ? list.data() : nullptr, list.size(), clearColor, color,
                          clearZ, depth);
        // Must come before MarkWritten, which causes a primary to be presented; in the other order
        // the screen could show the pixels from before the clear.
        FinishIfShown();
        MarkWritten(target, clearColor, clearZ);
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override {
        if (!matrix || !ValidTransform(type)) {
            return DDERR_INVALIDPARAMS;
        }
        // The type is a direct index here, which is why ValidTransform has to come first.
        transforms_[type] = *matrix;
        return D3D_OK;
    }

    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override {
        if (!matrix || !ValidTransform(type)) {
            return DDERR_INVALIDPARAMS;
        }
        *matrix = transforms_[type];
        return D3D_OK;
    }

    HRESULT SetViewport(D3DVIEWPORT7* viewport) override {
        // Asked before the arguments are looked at, so that a call with a bad viewport is counted
        // as well and a rule can make it fail.
        if (HRESULT failure = D3D_OK; InjectedFailure("SetViewport", failure)) {
            return failure;
        }
        if (!viewport) {
            return DDERR_INVALIDPARAMS;
        }
        base_pixels::PixelBuffer view;
        // The limits are those of the current target, so a viewport can't be set while the
        // target's memory is out of reach.
        if (!target_ || !GetSurfaceMemory(target_.Get(), view)) {
            return DDERR_SURFACELOST;
        }
        const D3DVIEWPORT7& v = *viewport;
        // Added in 64 bits because a 32-bit sum could wrap: dwX = 0xFFFFFFFF with dwWidth = 2
        // would give 1 and pass the test below.
        const uint64_t right = uint64_t(v.dwX) + v.dwWidth;
        const uint64_t bottom = uint64_t(v.dwY) + v.dwHeight;
        // Both depths must lie in 0..1, but their order is not checked, so a reversed range such
        // as 1 to 0 is accepted.
        const bool zOk = std::isfinite(v.dvMinZ) && std::isfinite(v.dvMaxZ) && v.dvMinZ >= 0 &&
                         v.dvMinZ <= 1 && v.dvMaxZ >= 0 && v.dvMaxZ <= 1;
        // A viewport may end exactly at the target's edge: on a 640 wide surface x = 320 with
        // width 320 passes and width 321 is refused. A refused viewport leaves the old one in
        // place.
        if (v.dwWidth == 0 || v.dwHeight == 0 || right > uint64_t(view.width) ||
            bottom > uint64_t(view.height) || !zOk) {
            return DDERR_INVALIDPARAMS;
        }
        viewport_ = v;
        return D3D_OK;
    }

    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override {
        if (!matrix || !ValidTransform(type)) {
            return DDERR_INVALIDPARAMS;
        }
        // The given matrix is the left operand. Points are row vectors, so the left factor of a
        // product acts on them first, before the transform already stored.
        transforms_[type] = Multiply(*matrix, transforms_[type]);
        return D3D_OK;
    }

    HRESULT GetViewport(D3DVIEWPORT7* viewport) override {
        if (!viewport) {
            return DDERR_INVALIDPARAMS;
        }
        *viewport = viewport_;
        return D3D_OK;
    }

    HRESULT SetMaterial(D3DMATERIAL7* material) override {
        if (!material) {
            return DDERR_INVALIDPARAMS;
        }
        material_ = *material;
        return D3D_OK;
    }

    HRESULT GetMaterial(D3DMATERIAL7* material) override {
        if (!material) {
            return DDERR_INVALIDPARAMS;
        }
        *material = material_;
        return D3D_OK;
    }

    HRESULT SetLight(DWORD index, D3DLIGHT7* light) override {
        if (!light || light->dltType < D3DLIGHT_POINT || light->dltType > D3DLIGHT_GLSPOT) {
            return DDERR_INVALIDPARAMS;
        }
        // The negated comparison refuses a NaN range as well as a negative one. Directional lights
        // skip the test, since range has no meaning for them.
        if (light->dltType != D3DLIGHT_DIRECTIONAL && !(light->dvRange >= 0)) {
            return DDERR_INVALIDPARAMS;
        }
        // Indexing creates a disabled slot for a new index. For a known index just the light is
        // replaced, and whether it is enabled stays as it was.
        lights_[index].light = *light;
        // PrepareSetup rebuilds its prepared lights only when this is set, so code that changes
        // lights_ has to set it.
        lightsChanged_ = true;
        return D3D_OK;
    }

    HRESULT GetLight(DWORD index, D3DLIGHT7* light) override {
        if (!light) {
            return DDERR_INVALIDPARAMS;
        }
        const auto it = lights_.find(index);
        if (it == lights_.end()) {
            return DDERR_INVALIDPARAMS;
        }
        *light = it->second.light;
        return D3D_OK;
    }

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        // State numbers index renderStates_ directly, so the bound protects the array. The value
        // itself is stored unchecked and interpreted at the next draw.
        if (state == 0 || state >= D3DRENDERSTATE_COUNT) {
            return DDERR_INVALIDPARAMS;
        }
        renderStates_[state] = value;
        return D3D_OK;
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        if (!value || state == 0 || state >= D3DRENDERSTATE_COUNT) {
            return DDERR_INVALIDPARAMS;
        }
        *value = renderStates_[state];
        return D3D_OK;
    }

    HRESULT BeginStateBlock() override { return DDERR_UNSUPPORTED; }
    HRESULT EndStateBlock(DWORD*) override { return DDERR_UNSUPPORTED; }
    // Succeeds with nothing to do, because a draw reads textures straight from their surfaces'
    // memory.
    HRESULT PreLoad(IDirectDrawSurface7*) override { return D3D_OK; }

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count,
                          DWORD) override {
        // A null index pointer tells Draw that the vertices are to be taken in order.
        return Draw(type, fvf, vertices, count, nullptr, 0);
    }

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices,
                                 DWORD vertexCount, WORD* indices, DWORD indexCount,
                                 DWORD) override {
        if (!indices && indexCount > 0) {
            return DDERR_INVALIDPARAMS;
        }
        // Null means "not indexed" to Draw, so an indexed call with no indices passes the address
        // of noIndex_ with a count of 0. Otherwise it would be drawn as a plain vertex list.
        return Draw(type, fvf, vertices, vertexCount, indices ? indices : &noIndex_,
                    indices ? indexCount : 0);
    }

    HRESULT SetClipStatus(D3DCLIPSTATUS*) override { return DDERR_UNSUPPORTED; }
    HRESULT GetClipStatus(D3DCLIPSTATUS*) override { return DDERR_UNSUPPORTED; }
    HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, D3DDRAWPRIMITIVESTRIDEDDATA*, DWORD,
                                 DWORD) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, D3DDRAWPRIMITIVESTRIDEDDATA*,
                                        DWORD, WORD*, DWORD, DWORD) override {
        return DDERR_UNSUPPORTED;
    }

    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer, DWORD start,
                            DWORD count, DWORD) override {
        const uint8_t* data = nullptr;
        DWORD fvf = 0, size = 0;
        // The buffer's size is in vertices, not bytes. The sum is made in 64 bits so that a large
        // start can't wrap round and pass.
        if (!VertexBufferMemory(buffer, data, fvf, size) || uint64_t(start) + count > size) {
            return DDERR_INVALIDPARAMS;
        }
        // Moves to the first vertex wanted: start = 10 with 32-byte vertices skips 320 bytes. The
        // cast is there because Draw takes a pointer to non-const.
        return Draw(type, fvf, const_cast<uint8_t*>(data) + size_t(start) * FvfStride(fvf), count,
                    nullptr, 0);
    }

    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer,
                                   DWORD start, DWORD count, WORD* indices, DWORD indexCount,
                                   DWORD) override {
        const uint8_t* data = nullptr;
        DWORD fvf = 0, size = 0;
        if (!VertexBufferMemory(buffer, data, fvf, size) || uint64_t(start) + count > size ||
            (!indices && indexCount > 0)) {
            return DDERR_INVALIDPARAMS;
        }
        // The vertex pointer is advanced by start, so indices count from there: with start = 100,
        // index 0 means vertex 100 of the buffer.
        return Draw(type, fvf, const_cast<uint8_t*>(data) + size_t(start) * FvfStride(fvf), count,
                    indices ? indices : &noIndex_, indices ? indexCount : 0);
    }

    HRESULT ComputeSphereVisibility(D3DVECTOR*, D3DVALUE*, DWORD, DWORD, DWORD*) override {
        return DDERR_UNSUPPORTED;
    }

    HRESULT GetTexture(DWORD stage, IDirectDrawSurface7** texture) override {
        if (!texture || stage >= D3DMAXTEXTURESTAGES) {
            return DDERR_INVALIDPARAMS;
        }
        *texture = textures_[stage].Get();
        if (*texture) {
            (*texture)->AddRef();
        }
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override {
        if (stage >= D3DMAXTEXTURESTAGES) {
            return DDERR_INVALIDPARAMS;
        }
        base_pixels::PixelBuffer view;
        // A texture whose memory can't be reached is refused here and the old one stays bound. A
        // null texture is valid and unbinds the stage.
        if (texture && !GetSurfaceMemory(texture, view)) {
            return DDERR_INVALIDPARAMS;
        }
        textures_[stage] = ComPtr<IDirectDrawSurface7>(texture);
        // Just stage 0 is drawn, so no other stage needs its mip chain. The chain is read at this
        // moment; levels attached later are not seen until the texture is set again.
        if (stage == 0) {
            TakeMipChain(texture);
        }
        return D3D_OK;
    }

    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 DWORD* value) override {
        if (!value || stage >= D3DMAXTEXTURESTAGES || state == 0 || state >= D3DTSS_COUNT) {
            return DDERR_INVALIDPARAMS;
        }
        *value = stageStates_[stage][state];
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 DWORD value) override {
        if (stage >= D3DMAXTEXTURESTAGES || state == 0 || state >= D3DTSS_COUNT) {
            return DDERR_INVALIDPARAMS;
        }
        stageStates_[stage][state] = value;
        // The combined state sets both axes, and the axes are what MakeRasterState reads. Setting
        // U or V alone later does not change the value stored for ADDRESS.
        if (state == D3DTSS_ADDRESS) {
            stageStates_[stage][D3DTSS_ADDRESSU] = value;
            stageStates_[stage][D3DTSS_ADDRESSV] = value;
        }
        return D3D_OK;
    }

    // One stage is drawn; a second enabled stage is more than this device does.
    HRESULT ValidateDevice(DWORD* passes) override {
        if (passes) {
            *passes = 0;
        }
        // In Direct3D a disabled stage ends the chain of stages, so looking at stage 1 is enough
        // to tell whether more than one is in use. On this and the later failures the pass count
        // stays 0.
        if (stageStates_[1][D3DTSS_COLOROP] != D3DTOP_DISABLE) {
            return D3DERR_TOOMANYOPERATIONS;
        }
        if (!RasterOpKnown(stageStates_[0][D3DTSS_COLOROP])) {
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        }
        if (!RasterOpKnown(stageStates_[0][D3DTSS_ALPHAOP])) {
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        }
        if (passes) {
            *passes = 1;
        }
        return D3D_OK;
    }

    HRESULT ApplyStateBlock(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT CaptureStateBlock(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT DeleteStateBlock(DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, DWORD*) override { return DDERR_UNSUPPORTED; }
    HRESULT Load(IDirectDrawSurface7*, POINT*, IDirectDrawSurface7*, RECT*, DWORD) override {
        return DDERR_UNSUPPORTED;
    }

    // Enabling an index never set gives it Direct3D's default light: white,
    // directional, shining along +z.
    HRESULT LightEnable(DWORD index, BOOL enable) override {
        // Disabling an index never set also creates its slot, so GetLight and GetLightEnable
        // succeed for it afterwards.
        auto it = lights_.find(index);
        if (it == lights_.end()) {
            LightSlot slot;
            slot.light.dltType = D3DLIGHT_DIRECTIONAL;
            slot.light.dcvDiffuse = D3DCOLORVALUE{1, 1, 1, 0};
            slot.light.dvDirection = D3DVECTOR{0, 0, 1};
            it = lights_.emplace(index, slot).first;
        }
        // The light's own values are kept while it is disabled, so enabling it again needs no new
        // SetLight.
        it->second.enabled = enable != 0;
        lightsChanged_ = true;
        return D3D_OK;
    }

    HRESULT GetLightEnable(DWORD index, BOOL* enable) override {
        if (!enable) {
            return DDERR_INVALIDPARAMS;
        }
        const auto it = lights_.find(index);
        if (it == lights_.end()) {
            return DDERR_INVALIDPARAMS;
        }
        *enable = it->second.enabled ? TRUE_ : 0;
        return D3D_OK;
    }

    HRESULT SetClipPlane(DWORD, D3DVALUE*) override { return DDERR_UNSUPPORTED; }
    HRESULT GetClipPlane(DWORD, D3DVALUE*) override { return DDERR_UNSUPPORTED; }
    // S_FALSE counts as success for the SUCCEEDED macro, yet the caller's buffer is left
    // unwritten.
    HRESULT GetInfo(DWORD, void*, DWORD) override { return S_FALSE; }

  private:
    static constexpr BOOL TRUE_ = 1;

    // Used by ValidateDevice alone: SetTextureStageState stores any operation and Draw does not
    // ask. An operation added to the rasteriser needs a case here before it is reported as
    // supported.
    static bool RasterOpKnown(DWORD op) {
        switch (op) {
            case D3DTOP_DISABLE:
            case D3DTOP_SELECTARG1:
            case D3DTOP_SELECTARG2:
            case D3DTOP_MODULATE:
            case D3DTOP_MODULATE2X:
            case D3DTOP_MODULATE4X:
            case D3DTOP_ADD:
            case D3DTOP_ADDSIGNED:
            case D3DTOP_SUBTRACT:
            case D3DTOP_BLENDDIFFUSEALPHA:
            case D3DTOP_BLENDTEXTUREALPHA:
            case D3DTOP_BLENDFACTORALPHA:
                return true;
            default:
                return false;
        }
    }

    // Zero is written first, so a state not listed below starts at 0; alpha blending, alpha test
    // and specular are therefore off. ZENABLE is set again by Attach once the z-buffer is known.
    void SetDefaultStates() {
        std::fill(std::begin(renderStates_), std::end(renderStates_), 0u);
        DWORD* rs = renderStates_;
        rs[D3DRENDERSTATE_ANTIALIAS] = D3DANTIALIAS_NONE;
        rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = 1;
        rs[D3DRENDERSTATE_ZENABLE] = D3DZB_FALSE;
        rs[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
        rs[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
        rs[D3DRENDERSTATE_ZWRITEENABLE] = 1;
        rs[D3DRENDERSTATE_LASTPIXEL] = 1;
        rs[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
        rs[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
        rs[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
        rs[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
        rs[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
        // Float-valued states need the bit pattern; a plain 1 here would read back as a tiny
        // number close to zero.
        rs[D3DRENDERSTATE_FOGEND] = FloatBits(1.0f);
        rs[D3DRENDERSTATE_FOGDENSITY] = FloatBits(1.0f);
        rs[D3DRENDERSTATE_STENCILFAIL] = 1;  // D3DSTENCILOP_KEEP
        rs[D3DRENDERSTATE_STENCILZFAIL] = 1;
        rs[D3DRENDERSTATE_STENCILPASS] = 1;
        rs[D3DRENDERSTATE_STENCILFUNC] = D3DCMP_ALWAYS;
        rs[D3DRENDERSTATE_STENCILMASK] = 0xFFFFFFFF;
        rs[D3DRENDERSTATE_STENCILWRITEMASK] = 0xFFFFFFFF;
        rs[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFF;
        rs[D3DRENDERSTATE_CLIPPING] = 1;
        rs[D3DRENDERSTATE_LIGHTING] = 1;
        rs[D3DRENDERSTATE_COLORVERTEX] = 1;
        rs[D3DRENDERSTATE_LOCALVIEWER] = 1;
        rs[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
        rs[D3DRENDERSTATE_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
        rs[D3DRENDERSTATE_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
        rs[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;

        for (DWORD s = 0; s < D3DMAXTEXTURESTAGES; ++s) {
            DWORD* ts = stageStates_[s];
            std::fill(ts, ts + D3DTSS_COUNT, 0u);
            // Stage 0 multiplies the texture with the current colour, which at the first stage is
            // the diffuse one, and takes alpha from the texture. The later stages start disabled.
            ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
            ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            ts[D3DTSS_TEXCOORDINDEX] = s;
            ts[D3DTSS_ADDRESS] = D3DTADDRESS_WRAP;
            ts[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
            ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
            ts[D3DTSS_MAGFILTER] = D3DTFG_POINT;
            ts[D3DTSS_MINFILTER] = D3DTFN_POINT;
            ts[D3DTSS_MIPFILTER] = D3DTFP_NONE;
            ts[D3DTSS_MAXANISOTROPY] = 1;
        }
    }

    // A target must be ours, a 3D-device surface, in a format the rasteriser
    // draws; its attached z-buffer (if any) must be one it tests against.
    static HRESULT CheckTarget(IDirectDrawSurface7* target, ComPtr<IDirectDrawSurface7>& depth) {
        base_pixels::PixelBuffer view;
        // A surface without memory this layer can reach, one from elsewhere for instance, is
        // refused before its other properties are asked for.
        if (!target || !GetSurfaceMemory(target, view)) {
            return DDERR_INVALIDPARAMS;
        }
        DDSCAPS2 caps;
        if (FAILED(target->GetCaps(&caps)) || !(caps.dwCaps & DDSCAPS_3DDEVICE)) {
            return DDERR_INVALIDCAPS;
        }
        if (RasterPixelFormatOf(view.format) == RasterPixelFormat::Unsupported) {
            return DDERR_INVALIDPIXELFORMAT;
        }
        IDirectDrawSurface7* z = AttachedZBuffer(target);
        // A target without a z-buffer is valid: the checks are skipped and depth ends up empty.
        if (z) {
            base_pixels::PixelBuffer zView;
            if (!GetSurfaceMemory(z, zView) || RasterZFormatOf(zView.format).bytes == 0) {
                return DDERR_INVALIDPIXELFORMAT;
            }
            // The same pixel position is used in both surfaces, so the z-buffer must cover the
            // target: a 640x400 one is refused for a 640x480 target, while a larger one is
            // accepted.
            if (zView.width < view.width || zView.height < view.height) {
                return DDERR_INVALIDPARAMS;
            }
        }
        // Assigned only after the checks have passed, so an error leaves the caller's pointer as
        // it was.
        depth = ComPtr<IDirectDrawSurface7>(z);
        return D3D_OK;
    }

    void ResetViewport() {
        base_pixels::PixelBuffer view;
        // Position and size are zeroed first, so if the target's memory can't be reached the
        // viewport is left empty, with no remains of the old one.
        viewport_ = D3DVIEWPORT7{};
        if (target_ && GetSurfaceMemory(target_.Get(), view)) {
            viewport_.dwWidth = static_cast<DWORD>(view.width);
            viewport_.dwHeight = static_cast<DWORD>(view.height);
        }
        viewport_.dvMinZ = 0;
        viewport_.dvMaxZ = 1;
    }

    // The levels below a mip chain's top are the surfaces GetAttachedSurface(
    // TEXTURE | MIPMAP) leads to, largest first.
    void TakeMipChain(IDirectDrawSurface7* texture) {
        levels_.clear();
        if (!texture) {
            return;
        }
        ComPtr<IDirectDrawSurface7> level(texture);
        // The added 1 stands for the top level, which is not in levels_ but takes a place in the
        // rasteriser's texture.
        while (levels_.size() + 1 < kMaxMipLevels) {
            // Made anew on each pass, so the search always asks for the same two capabilities.
            DDSCAPS2 caps;
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            ComPtr<IDirectDrawSurface7> next;
            // A failure here is the normal end of the chain, and a texture without mip levels ends
            // at once with levels_ empty.
            if (FAILED(level->GetAttachedSurface(&caps, next.ReleaseAndGetAddressOf()))) {
                break;
            }
            // A chain that loops back would never end.
            if (next.Get() == texture ||
                std::any_of(levels_.begin(), levels_.end(),
                            [&](const ComPtr<IDirectDrawSurface7>& l) { return l == next; })) {
                break;
            }
            levels_.push_back(next);
            level = next;
        }
    }

    // The views are taken at every draw: a flip swaps the memory under them.
    bool MakeTarget(RasterTarget& target) const {
        // Missing colour memory stops the draw or clear, and the callers report it as a lost
        // surface.
        if (!target_ || !GetSurfaceMemory(target_.Get(), target.color)) {
            return false;
        }
        // Missing depth memory does not stop the work; the target goes on with an empty depth
        // buffer.
        if (depth_ && !GetSurfaceMemory(depth_.Get(), target.depth)) {
            target.depth = base_pixels::PixelBuffer{};
        }
        // Right and bottom are exclusive: x = 10 with width 100 gives 10 to 110. SetViewport has
        // already held the sums within the target's size, so they fit a LONG.
        target.scissor = RECT{static_cast<LONG>(viewport_.dwX), static_cast<LONG>(viewport_.dwY),
                              static_cast<LONG>(viewport_.dwX + viewport_.dwWidth),
                              static_cast<LONG>(viewport_.dwY + viewport_.dwHeight)};
        return true;
    }

    static bool IsPrimary(IDirectDrawSurface7* surface) {
        // If the capabilities can't be read, the surface counts as not primary and its draws stay
        // deferred.
        DDSCAPS2 caps;
        return surface && SUCCEEDED(surface->GetCaps(&caps)) &&
               (caps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0;
    }

    // What is written into the primary is shown at once (SurfaceWritten
    // presents it), so draws into it are not kept back.
    void FinishIfShown() {
        if (targetIsPrimary_) {
            rasterizer_.FlushAll();
        }
    }

    void MarkWritten(const RasterTarget& target, bool color, bool depth) {
        if (color) {
            // The area reported is the whole viewport, not the pixels really touched, so it may be
            // larger than the triangles or clear rectangles.
            SurfaceWritten(target_.Get(), &target.scissor);
        }
        if (depth && depth_) {
            SurfaceWritten(depth_.Get(), &target.scissor);
        }
    }

    // Translates the stored Direct3D states into the rasteriser's own record, reading texture
    // stage 0 alone. It is rebuilt for each draw, so no setter has to keep a copy up to date.
    RasterState MakeRasterState() const {
        const DWORD* rs = renderStates_;
        const DWORD* ts = stageStates_[0];
        RasterState s;
        // Needs a z-buffer as well as the state, as ZENABLE may still be on after a change to a
        // target without one. Any value other than D3DZB_FALSE counts as on.
        s.zEnable = rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE && depth_;
        s.zWriteEnable = rs[D3DRENDERSTATE_ZWRITEENABLE] != 0;
        // A plain cast, so RasterCompare must keep the numbers of the D3DCMP values. The same
        // holds for RasterBlend and RasterTextureOp below.
        s.zFunc = static_cast<RasterCompare>(rs[D3DRENDERSTATE_ZFUNC]);
        s.alphaTestEnable = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
        s.alphaFunc = static_cast<RasterCompare>(rs[D3DRENDERSTATE_ALPHAFUNC]);
        // Alpha is compared in 8 bits, so higher bits are dropped: 0x1FF acts as 0xFF.
        s.alphaRef = rs[D3DRENDERSTATE_ALPHAREF] & 0xFF;
        s.alphaBlendEnable = rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
        DWORD src = rs[D3DRENDERSTATE_SRCBLEND];
        DWORD dest = rs[D3DRENDERSTATE_DESTBLEND];
        // The two "both" factors set the destination factor too.
        if (src == D3DBLEND_BOTHSRCALPHA) {
            src = D3DBLEND_SRCALPHA;
            dest = D3DBLEND_INVSRCALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
            src = D3DBLEND_INVSRCALPHA;
            dest = D3DBLEND_SRCALPHA;
        }
        s.srcBlend = static_cast<RasterBlend>(src);
        s.destBlend = static_cast<RasterBlend>(dest);
        // Any mode but flat, Phong included, is drawn as Gouraud.
        s.shade = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT ? RasterShade::Flat
                                                                : RasterShade::Gouraud;
        s.specularEnable = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
        s.textureFactor = rs[D3DRENDERSTATE_TEXTUREFACTOR];
        s.colorOp = static_cast<RasterTextureOp>(ts[D3DTSS_COLOROP]);
        s.colorArg1 = ts[D3DTSS_COLORARG1];
        s.colorArg2 = ts[D3DTSS_COLORARG2];
        s.alphaOp = static_cast<RasterTextureOp>(ts[D3DTSS_ALPHAOP]);
        s.alphaArg1 = ts[D3DTSS_ALPHAARG1];
        s.alphaArg2 = ts[D3DTSS_ALPHAARG2];
        s.minFilter = FilterOf(ts[D3DTSS_MINFILTER]);
        s.magFilter = FilterOf(ts[D3DTSS_MAGFILTER]);
        s.mipFilter = MipFilterOf(ts[D3DTSS_MIPFILTER]);
        // The state holds the bits of a float. NaN and infinities are replaced by 0 before use,
        // since a clamp would not remove a NaN.
        const float bias = BitsFloat(ts[D3DTSS_MIPMAPLODBIAS]);
        s.lodBias = std::isfinite(bias) ? std::clamp(bias, -16.0f, 16.0f) : 0.0f;
        s.addressU = AddressOf(ts[D3DTSS_ADDRESSU]);
        s.addressV = AddressOf(ts[D3DTSS_ADDRESSV]);
        return s;
    }

    // MAXMIPLEVEL names the largest level that may be used.
    void MakeTexture(RasterTexture& texture) const {
        // A count of 0 tells the rasteriser, and Draw's own test below, that there is no texture.
        texture.levelCount = 0;
        if (!textures_[0]) {
            return;
        }
        const size_t count = levels_.size() + 1;
        // Limited to the last level, so at least one is tried. With four levels, MAXMIPLEVEL 1
        // uses levels 1 to 3, and 9 uses level 3 alone.
        const size_t first = std::min<size_t>(stageStates_[0][D3DTSS_MAXMIPLEVEL], count - 1);
        for (size_t i = first; i < count; ++i) {
            // Index 0 is the bound texture and index i is levels_[i - 1], because levels_ leaves
            // out the top.
            IDirectDrawSurface7* level = i == 0 ? textures_[0].Get() : levels_[i - 1].Get();
            base_pixels::PixelBuffer view;
            // Stops at the first level without memory and keeps the larger ones before it, so the
            // list handed over has no gaps.
            if (!GetSurfaceMemory(level, view) || !view.bits) {
                break;
            }
            texture.levels[texture.levelCount++] = view;
        }
    }

    // Copies the current state into setup_ for the geometry step. This is done afresh at each
    // draw, apart from the prepared lights, which are kept in setup_ between draws.
    void PrepareSetup() {
        const DWORD* rs = renderStates_;
        setup_.world = transforms_[D3DTRANSFORMSTATE_WORLD];
        setup_.view = transforms_[D3DTRANSFORMSTATE_VIEW];
        setup_.projection = transforms_[D3DTRANSFORMSTATE_PROJECTION];
        setup_.lighting = rs[D3DRENDERSTATE_LIGHTING] != 0;
        setup_.cullMode = rs[D3DRENDERSTATE_CULLMODE];
        setup_.flatShade = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
        setup_.viewport = viewport_;
        d3d_geometry::LightingSetup& l = setup_.lightingSetup;
        l.material = material_;
        l.ambient = ColorValue(rs[D3DRENDERSTATE_AMBIENT]);
        l.normalizeNormals = rs[D3DRENDERSTATE_NORMALIZENORMALS] != 0;
        l.specular = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
        // The eye is worked out for specular light alone, which saves a matrix inverse. With
        // specular off, l.eye keeps an older value and must not be relied on.
        if (l.specular) {
            l.eye = EyeOf(setup_.view);
        }
        // PrepareLight is given nothing but the light, so a change of transform or material needs
        // no rebuild. Enabled lights are listed in rising index order, the order of the map.
        if (lightsChanged_) {
            l.lights.clear();
            for (const auto& [index, slot] : lights_) {
                if (slot.enabled) {
                    l.lights.push_back(d3d_geometry::PrepareLight(slot.light));
                }
            }
            lightsChanged_ = false;
        }
    }

    // The common path of the four supported draw calls. Arguments are checked first, then
    // triangles are built, and the target is looked at only when there is something to draw.
    HRESULT Draw(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount,
                 const WORD* indices, DWORD indexCount) {
        if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
            return D3DERR_INVALIDPRIMITIVETYPE;
        }
        // Relies on the order of the primitive types, in which points and lines come before the
        // triangle list.
        if (type < D3DPT_TRIANGLELIST) {
            return DDERR_UNSUPPORTED;  // points and lines: the layer draws none
        }
        if (FvfStride(fvf) == 0) {
            return D3DERR_INVALIDVERTEXTYPE;
        }
        if (!vertices && vertexCount > 0) {
            return DDERR_INVALIDPARAMS;
        }
        PrepareSetup();
        // Cleared, not created anew, so its storage is used again by the next draw.
        triangles_.clear();
        if (!d3d_geometry::BuildTriangles(setup_, type, fvf, vertices, vertexCount, indices,
                                          indexCount, scratch_, triangles_)) {
            return DDERR_INVALIDPARAMS;
        }
        // With no triangle left there is nothing to write. The call succeeds without touching the
        // target, so a lost surface is not reported here.
        if (triangles_.empty()) {
            return D3D_OK;
        }
        RasterTarget target;
        if (!MakeTarget(target)) {
            return DDERR_SURFACELOST;
        }
        const RasterState state = MakeRasterState();
        RasterTexture texture;
        MakeTexture(texture);
        // The queued draw holds the texture's levels until it has run.
        std::shared_ptr<std::vector<ComPtr<IDirectDrawSurface7>>> hold;
        if (texture.levelCount > 0) {
            // Holds the complete chain, including levels MAXMIPLEVEL skips, plus the top one.
            // SetTexture can therefore bind something else without waiting for queued draws.
            hold = std::make_shared<std::vector<ComPtr<IDirectDrawSurface7>>>(levels_);
            hold->push_back(textures_[0]);
        }
        // state and texture are locals and triangles_ is cleared by the next draw, so the
        // rasteriser must not keep pointers to them after this returns. The hold list is moved in
        // and stays with the queued draw.
        rasterizer_.DrawTriangles(target, state, &texture, triangles_.data(), triangles_.size(),
                                  std::move(hold));
        FinishIfShown();
        // The z-buffer is reported as written only if this draw could have changed it; with
        // testing or depth writes off it is left alone.
        MarkWritten(target, true, state.zEnable && state.zWriteEnable);
        return D3D_OK;
    }

    // Keeps the parent object alive as long as the device, so GetDirect3D can hand it out at any
    // time.
    ComPtr<IDirect3D7> direct3D_;
    bool hardware_ = false;
    Rasterizer rasterizer_;
    ComPtr<IDirectDrawSurface7> target_;
    ComPtr<IDirectDrawSurface7> depth_;
    // Remembered when the target is set, which saves asking the surface for its capabilities after
    // each draw.
    bool targetIsPrimary_ = false;
    D3DVIEWPORT7 viewport_;
    D3DMATRIX transforms_[kTransformSlots];
    D3DMATERIAL7 material_;
    // A map because callers may choose any DWORD as an index, so an array sized by the highest one
    // could be huge.
    std::map<DWORD, LightSlot> lights_;
    bool lightsChanged_ = true;
    DWORD renderStates_[D3DRENDERSTATE_COUNT] = {};
    DWORD stageStates_[D3DMAXTEXTURESTAGES][D3DTSS_COUNT] = {};
    ComPtr<IDirectDrawSurface7> textures_[D3DMAXTEXTURESTAGES];
    std::vector<ComPtr<IDirectDrawSurface7>> levels_;  // stage 0's mip levels below the top
    bool inScene_ = false;
    WORD noIndex_ = 0;  // stands for a nil index list with no indices
    // Kept as a member because its prepared lights must last from one draw to the next.
    d3d_geometry::DrawSetup setup_;
    d3d_geometry::Scratch scratch_;
    std::vector<RasterVertex> triangles_;
};

// Called for an access to any surface, so each live device is told and decides for itself what to
// finish. The lock is held throughout, so a device can't complete its destruction meanwhile. It is
// not recursive: nothing called from here may report a surface access or create or destroy a
// device on this thread.
void ObserveSurface(IDirectDrawSurface7* surface) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (Device* device : registry) {
        device->OnSurfaceAccess(surface);
    }
}

}  // namespace

// Creates the device and hands its reference to the caller. The out pointer is set to null before
// the work starts, so it is null after a failed attach.
HRESULT CreateDevice(IDirect3D7* direct3D, bool hardware, IDirectDrawSurface7* target,
                     IDirect3DDevice7** out) {
    if (!out) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    static std::once_flag observerSet;
    // Installed with the first device and left in place for the life of the process; with no live
    // device the registry is empty and the observer does nothing.
    std::call_once(observerSet, [] { SetSurfaceAccessObserver(&ObserveSurface); });
    ComPtr<Device> device;
    // ComPtr::Attach takes over the new object's first reference without adding one. The call
    // after it, through the arrow, is the device's own Attach, which checks the target.
    device.Attach(new Device(direct3D, hardware));
    const HRESULT hr = device->Attach(target);
    // On failure the ComPtr releases the half-made device as it goes out of scope, and the
    // destructor takes it off the registry again.
    if (FAILED(hr)) {
        return hr;
    }
    *out = device.Detach();
    return D3D_OK;
}

}  // namespace d3d_device
