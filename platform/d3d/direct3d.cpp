/*
 * Implements the IDirect3D7 object, the vertex buffers it creates and the capability tables its
 * devices report. CreateDirect3DObject builds a Direct3D around an existing IDirectDraw7, and
 * callers then enumerate devices or create them through it. Enumeration, device creation and the
 * z-buffer query share the kDevices table, so a GUID missing from it is refused by the latter two.
 * Vertex buffers are plain system memory: callers fill them through Lock, and VertexBufferMemory
 * gives code inside the layer a direct view of the same bytes.
 */
#include <cstring>
#include <limits>
#include <memory>

#include "platform/base/pixels.h"
#include "platform/d3d/d3d.h"
#include "platform/d3d/d3d_testing.h"
#include "platform/d3d/device.h"
#include "platform/d3d/direct3d_object.h"
#include "platform/d3d/rasterizer.h"
#include "platform/d3d/vertex_buffer.h"

namespace d3d_device {

namespace {

// Bit-depth flags run against the depths: the larger the depth, the smaller the flag.
constexpr DWORD kDDBD16 = 0x400;
constexpr DWORD kDDBD24 = 0x200;
constexpr DWORD kDDBD32 = 0x100;

constexpr DWORD kVertexProcessingDirectional = 0x08;  // D3DVTXPCAPS_DIRECTIONALLIGHTS
constexpr DWORD kVertexProcessingPositional = 0x10;   // D3DVTXPCAPS_POSITIONALLIGHTS
constexpr DWORD kVertexProcessingLocalViewer = 0x20;  // D3DVTXPCAPS_LOCALVIEWER

D3DPRIMCAPS PrimitiveCaps() {
    D3DPRIMCAPS c;
    c.dwSize = sizeof(D3DPRIMCAPS);
    c.dwMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    c.dwRasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS;
    c.dwZCmpCaps = 0xFF;        // every D3DPCMPCAPS_*
    c.dwSrcBlendCaps = 0x7FF;   // ZERO .. SRCALPHASAT
    // One bit shorter than the source mask: 0x400, SRCALPHASAT, is valid only as a source factor.
    c.dwDestBlendCaps = 0x3FF;  // ZERO .. INVDESTCOLOR
    c.dwAlphaCmpCaps = 0xFF;
    c.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB |
                    D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    c.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                      D3DPTEXTURECAPS_TRANSPARENCY;
    c.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR |
                            D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                            D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR |
                            D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.dwTextureBlendCaps = D3DPTBLENDCAPS_MODULATE;
    c.dwTextureAddressCaps =
        D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_INDEPENDENTUV | 0x2;
    return c;
}

// The two devices, in the order EnumDevices lists them.
struct DeviceEntry {
    const GUID* guid;
    const char* description;
    const char* name;
    // Selects both the caps reported by DeviceDescription and the kind of device CreateDevice
    // makes.
    bool hardware;
};
constexpr DeviceEntry kDevices[] = {
    {&IID_IDirect3DRGBDevice, "Microsoft Direct3D RGB Software Emulation", "RGB Emulation", false},
    {&IID_IDirect3DHALDevice, "Microsoft Direct3D Hardware acceleration through Direct3D HAL",
     "Direct3D HAL", true},
};

// Returns a pointer into the static table, so it stays valid and must not be freed; null means the
// GUID names neither device.
const DeviceEntry* FindDevice(REFIID guid) {
    for (const DeviceEntry& d : kDevices) {
        if (IsEqualGUID(*d.guid, guid)) {
            return &d;
        }
    }
    return nullptr;
}

// Holds its vertices in one zero-filled block whose size is fixed at construction.
// CreateVertexBuffer has already checked the count and stride, so the constructor does not check
// them again.
class VertexBuffer final : public ComObject<IDirect3DVertexBuffer7> {
  public:
    explicit VertexBuffer(const D3DVERTEXBUFFERDESC& desc)
        : desc_(desc), data_(new uint8_t[size_t(desc.dwNumVertices) * FvfStride(desc.dwFVF)]()) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirect3DVertexBuffer7, out);
    }
    // Hands out the whole block whatever the flags, and size is optional. No lock state is kept,
    // so repeated locks return the same pointer and Unlock has nothing to write back.
    HRESULT Lock(DWORD, void** data, DWORD* size) override {
        if (!data) {
            return DDERR_INVALIDPARAMS;
        }
        *data = data_.get();
        if (size) {
            *size = desc_.dwNumVertices * FvfStride(desc_.dwFVF);
        }
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT ProcessVertices(DWORD, DWORD, DWORD, IDirect3DVertexBuffer7*, DWORD, IDirect3DDevice7*,
                            DWORD) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT GetVertexBufferDesc(D3DVERTEXBUFFERDESC* desc) override {
        if (!desc) {
            return DDERR_INVALIDPARAMS;
        }
        *desc = desc_;
        return D3D_OK;
    }
    // Accepted without reordering anything, so the contents stay lockable and in their FVF layout
    // afterwards.
    HRESULT Optimize(IDirect3DDevice7*, DWORD) override { return D3D_OK; }
    HRESULT ProcessVerticesStrided(DWORD, DWORD, DWORD, D3DDRAWPRIMITIVESTRIDEDDATA*, DWORD,
                                   IDirect3DDevice7*, DWORD) override {
        return DDERR_UNSUPPORTED;
    }

    const uint8_t* Data() const { return data_.get(); }
    const D3DVERTEXBUFFERDESC& Desc() const { return desc_; }

  private:
    // Declared before data_ and kept as passed in; Lock computes the byte size from it, so the
    // count and FVF must not change after construction.
    D3DVERTEXBUFFERDESC desc_;
    std::unique_ptr<uint8_t[]> data_;
};

class Direct3D final : public ComObject<IDirect3D7> {
  public:
    explicit Direct3D(IDirectDraw7* directDraw) : directDraw_(directDraw) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        // A request for IDirectDraw7 goes to the DirectDraw object this one was built on; other
        // interfaces, and a null out, are left to QueryOwn.
        if (out && IsEqualIID(iid, IID_IDirectDraw7) && directDraw_) {
            return directDraw_->QueryInterface(iid, out);
        }
        return QueryOwn(iid, IID_IDirect3D7, out);
    }

    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, void* context) override {
        if (!callback) {
            return DDERR_INVALIDPARAMS;
        }
        for (const DeviceEntry& d : kDevices) {
            // The callback gets writable copies: it may not change ours.
            char description[128] = {};
            char name[64] = {};
            // Copying at most size - 1 characters into a zeroed array leaves the last byte as the
            // terminator, even if a table string outgrows the buffer.
            std::strncpy(description, d.description, sizeof(description) - 1);
            std::strncpy(name, d.name, sizeof(name) - 1);
            D3DDEVICEDESC7 desc = DeviceDescription(d.hardware);
            // Any result other than D3DENUMRET_OK ends the listing early, which still counts as
            // success.
            if (callback(description, name, &desc, context) != D3DENUMRET_OK) {
                break;
            }
        }
        return D3D_OK;
    }

    HRESULT CreateDevice(REFIID device, IDirectDrawSurface7* target,
                         IDirect3DDevice7** out) override {
        if (out) {
            *out = nullptr;
        }
        // Comes before the GUID lookup, so an injected failure is returned even for an unknown
        // device, with *out already cleared.
        if (HRESULT failure = D3D_OK; d3d_device::InjectedFailure("CreateDevice", failure)) {
            return failure;
        }
        const DeviceEntry* entry = FindDevice(device);
        if (!entry) {
            return DDERR_INVALIDPARAMS;
        }
        // The namespace must be spelled out: inside this class a bare CreateDevice finds the
        // member, which hides the free function.
        return d3d_device::CreateDevice(this, entry->hardware, target, out);
    }

    HRESULT CreateVertexBuffer(D3DVERTEXBUFFERDESC* desc, IDirect3DVertexBuffer7** out,
                               DWORD flags) override {
        if (out) {
            *out = nullptr;
        }
        // Null out has to be refused here, because the free CreateVertexBuffer writes through it
        // unchecked.
        if (!desc || !out || flags != 0 || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) {
            return DDERR_INVALIDPARAMS;
        }
        return d3d_device::CreateVertexBuffer(*desc, out);
    }

    HRESULT EnumZBufferFormats(REFIID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                               void* context) override {
        if (!callback || !FindDevice(device)) {
            return DDERR_INVALIDPARAMS;
        }
        // The GUID is only validated: both devices offer these same formats. The array is rebuilt
        // on each call, so a callback that edits an entry affects nothing later.
        DDPIXELFORMAT formats[] = {base_pixels::ZBufferFormat(16, 0),
                                   base_pixels::ZBufferFormat(32, 8),
                                   base_pixels::ZBufferFormat(32, 0)};
        for (DDPIXELFORMAT& f : formats) {
            if (callback(&f, context) != D3DENUMRET_OK) {
                break;
            }
        }
        return D3D_OK;
    }

    HRESULT EvictManagedTextures() override { return D3D_OK; }

  private:
    ComPtr<IDirectDraw7> directDraw_;
};

}  // namespace

D3DDEVICEDESC7 DeviceDescription(bool hardware) {
    D3DDEVICEDESC7 d;
    d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
                  D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                  D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                  D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX;
    if (hardware) {
        d.dwDevCaps |= D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_TEXTUREVIDEOMEMORY;
    }
    d.dpcLineCaps = PrimitiveCaps();
    d.dpcTriCaps = PrimitiveCaps();
    // Masks of the depth flags: rendering gives 0x400 | 0x100 = 0x500, without 24 bits, while the
    // z-buffer mask below is 0x700.
    d.dwDeviceRenderBitDepth = kDDBD16 | kDDBD32;
    d.dwDeviceZBufferBitDepth = kDDBD16 | kDDBD24 | kDDBD32;
    d.dwMinTextureWidth = 1;
    d.dwMinTextureHeight = 1;
    d.dwMaxTextureWidth = 4096;
    d.dwMaxTextureHeight = 4096;
    d.dwMaxTextureRepeat = 32768;
    // Equal to the largest side, so even a 4096 x 1 texture is within the ratio.
    d.dwMaxTextureAspectRatio = 4096;
    d.dwMaxAnisotropy = 1;
    // Taken from the rasterizer's own constant, so the advertised range follows it if it changes.
    d.dvGuardBandLeft = -kRasterGuardBand;
    d.dvGuardBandTop = -kRasterGuardBand;
    d.dvGuardBandRight = kRasterGuardBand;
    d.dvGuardBandBottom = kRasterGuardBand;
    d.dwFVFCaps = 1;  // one set of texture coordinates
    d.dwTextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                        D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_BLENDFACTORALPHA | 0x10 | 0x20 | 0x40 |
                        0x80 | 0x200 | 0x800 | 0x1000;
    d.wMaxTextureBlendStages = 1;
    d.wMaxSimultaneousTextures = 1;
    d.dwMaxActiveLights = std::numeric_limits<DWORD>::max();
    d.dvMaxVertexW = 1e10f;
    // Must agree with the GUID and hardware pairing in kDevices, or an application would enumerate
    // one device and read back another's identity.
    d.deviceGUID = hardware ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice;
    d.dwVertexProcessingCaps =
        kVertexProcessingDirectional | kVertexProcessingPositional | kVertexProcessingLocalViewer;
    return d;
}

// Must match the cases in TextureFormat; indices run from 0 to 3.
int TextureFormatCount() {
    return 4;
}

// The masks give, in order, 5-6-5, 1-5-5-5 with alpha in the top bit, 8-8-8 in 32 bits without
// alpha, and 8-8-8-8 with alpha. An index outside the list yields a default DDPIXELFORMAT instead
// of an error.
DDPIXELFORMAT TextureFormat(int index) {
    switch (index) {
        case 0:
            return base_pixels::RGBFormat(16, 0xF800, 0x07E0, 0x001F, 0);
        case 1:
            return base_pixels::RGBFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        case 2:
            return base_pixels::RGBFormat(32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
        case 3:
            return base_pixels::RGBFormat(32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000);
        default:
            return DDPIXELFORMAT{};
    }
}

HRESULT CreateVertexBuffer(const D3DVERTEXBUFFERDESC& desc, IDirect3DVertexBuffer7** out) {
    *out = nullptr;
    // 16 MiB of vertices is far past anything the layer makes.
    constexpr DWORD kMaxVertices = 1u << 19;
    // The limit is on the count, not on bytes: 524288 vertices of 32 bytes make 16 MiB, and a
    // wider stride makes proportionally more. A zero stride or count is refused, as it would leave
    // an empty block.
    if (FvfStride(desc.dwFVF) == 0 || desc.dwNumVertices == 0 ||
        desc.dwNumVertices > kMaxVertices) {
        return DDERR_INVALIDPARAMS;
    }
    *out = new VertexBuffer(desc);
    return D3D_OK;
}

bool VertexBufferMemory(IDirect3DVertexBuffer7* buffer, const uint8_t*& data, DWORD& fvf,
                        DWORD& count) {
    // The cast yields null for a null buffer or for another implementation of the interface; the
    // outputs are then left untouched. On success data points into the buffer without taking a
    // reference, so the caller must keep the buffer alive while reading.
    const VertexBuffer* vb = dynamic_cast<VertexBuffer*>(buffer);
    if (!vb) {
        return false;
    }
    data = vb->Data();
    fvf = vb->Desc().dwFVF;
    count = vb->Desc().dwNumVertices;
    return true;
}

}  // namespace d3d_device

HRESULT CreateDirect3DObject(IDirectDraw7* directDraw, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!directDraw) {
        return E_INVALIDARG;
    }
    *out = static_cast<IDirect3D7*>(new d3d_device::Direct3D(directDraw));
    return S_OK;
}
