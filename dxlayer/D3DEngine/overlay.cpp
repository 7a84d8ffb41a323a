// Unit D3DEngine: the race's device states and the overlay images.
#include <algorithm>
#include <cstring>

#include "dxlayer/D3DEngine.h"

namespace {

// Gives null until an engine is set and has a device. The callers below test for that and return
// before touching a state or a vertex.
IDirect3DDevice7* EngineDevice() {
    return Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
}

constexpr DWORD kFalse = 0;
constexpr DWORD kTrue = 1;

DWORD FloatBits(float value) {
    DWORD bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

void SetEngineRenderStates() {
    IDirect3DDevice7* device = EngineDevice();
    if (device == nullptr) {
        return;
    }
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
    // The negative bias moves sampling 1.3 mip levels towards the larger images, which gives
    // sharper textures than distance alone would select.
    device->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, FloatBits(-1.3f));
    // With f as the alpha of TEXTUREFACTOR, this stage yields texture alpha × f + f × (1 - f). At
    // f = 1 that is the texture's alpha alone, which is why DrawOverlayImage puts the factor back
    // to 0xFF000000.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_BLENDFACTORALPHA);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, kFalse);
    device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, kFalse);
    // A scaling transform changes the length of normals, and without renormalising the lighting
    // would change with it.
    device->SetRenderState(D3DRENDERSTATE_NORMALIZENORMALS, kTrue);
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, kTrue);
    device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    // The blend factors count only while ALPHABLENDENABLE is on, and that switch is not touched
    // here.
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

// Clearing the pointer after the delete makes a second call return at once, and lets
// CreateOverlayImage call this on a holder whose texture is already gone.
void FreeOverlayImage(TOverlayImage& Overlay) {
    if (Overlay.Texture == nullptr) {
        return;
    }
    Overlay.Texture->Stop();
    delete Overlay.Texture;
    Overlay.Texture = nullptr;
}

void CreateOverlayImage(TOverlayImage& Overlay, const std::string& Image) {
    FreeOverlayImage(Overlay);
    Overlay.Texture = new TWDirect3DTexture(nullptr);
    // Image and Flags are set before Start, so that they are in place when the texture starts.
    Overlay.Texture->Image = Image;
    Overlay.Texture->Flags |= d3dTRANSPARENTWHITE;
    Overlay.Texture->Start(Engine);
    // The corners run top left, top right, bottom left, bottom right. This must match xs and ys in
    // DrawOverlayImage, as the four vertices are drawn as a triangle strip.
    static constexpr float kU[4] = {0, 1, 0, 1};
    static constexpr float kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        Overlay.Vertices[i].tu = kU[i];
        Overlay.Vertices[i].tv = kV[i];
    }
}

void DrawOverlayImage(TOverlayImage& Overlay, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                      int32_t Alpha) {
    IDirect3DDevice7* device = EngineDevice();
    if (device == nullptr) {
        return;
    }
    const int32_t alpha = std::clamp<int32_t>(Alpha, 0, 255);
    const float left = static_cast<float>(X);
    const float top = static_cast<float>(Y);
    // The sum is taken in 64 bits, so a large X plus Width cannot overflow int32_t before the
    // conversion to float.
    const float right = static_cast<float>(static_cast<int64_t>(X) + Width);
    const float bottom = static_cast<float>(static_cast<int64_t>(Y) + Height);
    const float xs[4] = {left, right, left, right};
    const float ys[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i) {
        TD3DTLVertex& v = Overlay.Vertices[i];
        // The old tu and tv are read before the assignment, so the texture coordinates from
        // CreateOverlayImage survive each draw.
        v = MakeScreenVertex(xs[i], ys[i], 0.0f, 0.5f, 0x00FFFFFF, 0, v.tu, v.tv);
    }

    // The depth setting is read before it is switched off, so that the end of the function can
    // tell whether to switch it on again.
    DWORD zEnable = D3DZB_FALSE;
    device->GetRenderState(D3DRENDERSTATE_ZENABLE, &zEnable);
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, kFalse);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);

    // This local reference lasts until the function returns, past the draw call. Without a texture
    // it stays null and stage 0 is unbound.
    ComPtr<IDirectDrawSurface7> surface;
    if (Overlay.Texture != nullptr) {
        Overlay.Texture->GetSurface(surface);
    }
    device->SetTexture(0, surface.Get());

    if (alpha != 255) {
        device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, kTrue);
        // The factor's alpha sits in the top byte: 128 gives 0x80000000. The clamp above keeps the
        // value within those eight bits.
        device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24);
    }
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, Overlay.Vertices, 4, 0);

    // Blending is off after each draw, whatever the caller had set before.
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, kFalse);
    if (zEnable == D3DZB_TRUE) {
        device->SetRenderState(D3DRENDERSTATE_ZENABLE, kTrue);
    }
    device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFF000000);
}
