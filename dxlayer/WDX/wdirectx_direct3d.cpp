// TWDirectX: clearing the viewport, materials, the render-state setters and
// the defaults of a new device, and the current device's texture formats.
#include "dxlayer/WDX.h"

// Drives the current Direct3D device: clears its viewport, sets its material and render states,
// and keeps the list of texture formats it offers. The clear, the material calls and the state
// setters do nothing while D3DDeviceObject is null, so a state set before a start is not kept for
// the device made later. The single setters go through SetRenderState, and SetDefaultRenderStates
// calls them in turn once StartDirect3D has made the device and set its viewport.
// GetTextureFormats fills TextureFormats through a callback, and the count, index and search
// methods read that list.
void TWDirectX::ClearViewPort(D3DCOLOR Color) {
    D3DRECT rect;
    rect.x1 = static_cast<LONG>(ViewPort.dwX);
    rect.y1 = static_cast<LONG>(ViewPort.dwY);
    rect.x2 = static_cast<LONG>(ViewPort.dwX + ViewPort.dwWidth);
    rect.y2 = static_cast<LONG>(ViewPort.dwY + ViewPort.dwHeight);
    ClearRecViewPort(Color, 1, &rect);
}

// Clears the given rectangles to Color and, with a z-buffer, their depth to 1.0, the far end of
// the range. A failure ends in RaiseError, which throws and may stop the engine first, so a caller
// must not count on still having a device after an exception.
void TWDirectX::ClearRecViewPort(D3DCOLOR Color, int32_t Count, D3DRECT* Rects) {
    // Active without a device only while Direct3D is disabled: nothing to clear.
    if (!FActive || !D3DDeviceObject) {
        return;
    }
    // Direct3D refuses a depth clear when the target has no z-buffer attached, so the flag follows
    // UseZBuffer, the same switch that makes StartDirect3D attach one.
    const DWORD flags = D3DCLEAR_TARGET | (UseZBuffer ? D3DCLEAR_ZBUFFER : 0);
    const HRESULT hr = D3DDeviceObject->Clear(static_cast<DWORD>(Count < 0 ? 0 : Count), Rects,
                                              flags, Color, 1.0f, 0);
    if (FAILED(hr)) {
        RaiseError(dxerrDirect3D, "TWDirect3D.ClearRecViewPort", hr);
    }
}

void TWDirectX::ApplyMaterial(float DR, float DG, float DB, float AR, float AG, float AB, float SR,
                              float SG, float SB, float ER, float EG, float EB, float Power) {
    ApplyMaterialAlpha(DR, DG, DB, 1.0f, AR, AG, AB, SR, SG, SB, ER, EG, EB, Power);
}

// Only the diffuse alpha is open to the caller; the other three colours get a fixed alpha of 1.
// ApplyMaterial is the opaque case, with DA = 1.
void TWDirectX::ApplyMaterialAlpha(float DR, float DG, float DB, float DA, float AR, float AG,
                                   float AB, float SR, float SG, float SB, float ER, float EG,
                                   float EB, float Power) {
    if (!D3DDeviceObject) {
        return;
    }
    D3DMATERIAL7 material;
    material.diffuse = D3DCOLORVALUE{DR, DG, DB, DA};
    material.ambient = D3DCOLORVALUE{AR, AG, AB, 1.0f};
    material.specular = D3DCOLORVALUE{SR, SG, SB, 1.0f};
    material.emissive = D3DCOLORVALUE{ER, EG, EB, 1.0f};
    material.power = Power;
    D3DDeviceObject->SetMaterial(&material);
}

// The result of the device call is dropped, so a state the device refuses goes unnoticed here.
void TWDirectX::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (D3DDeviceObject) {
        D3DDeviceObject->SetRenderState(State, Value);
    }
}

void TWDirectX::DisableAlphaBlending() {
    SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    // With both factors at ONE, code that turns blending on again without setting its own factors
    // gets additive blending: 100 over 50 gives 150, and sums above 255 are clamped.
    SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
}

void TWDirectX::DisableAlphaTest() {
    SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
}

void TWDirectX::SetAmbientLight(D3DCOLOR Color) {
    SetRenderState(D3DRENDERSTATE_AMBIENT, Color);
}

void TWDirectX::SetZEnable(bool Value) {
    SetRenderState(D3DRENDERSTATE_ZENABLE, Value ? 1 : 0);
}

void TWDirectX::SetSpecularEnable(bool Value) {
    SetRenderState(D3DRENDERSTATE_SPECULARENABLE, Value ? 1 : 0);
}

void TWDirectX::SetAntialias(DWORD Mode) {
    SetRenderState(D3DRENDERSTATE_ANTIALIAS, Mode);
}

void TWDirectX::SetShadeMode(DWORD Mode) {
    SetRenderState(D3DRENDERSTATE_SHADEMODE, Mode);
}

void TWDirectX::SetFillMode(DWORD Mode) {
    SetRenderState(D3DRENDERSTATE_FILLMODE, Mode);
}

void TWDirectX::SetCullMode(DWORD Mode) {
    SetRenderState(D3DRENDERSTATE_CULLMODE, Mode);
}

void TWDirectX::SetColorKeyEnable(bool Value) {
    SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, Value ? 1 : 0);
}

void TWDirectX::SetDitherEnable(bool Value) {
    SetRenderState(D3DRENDERSTATE_DITHERENABLE, Value ? 1 : 0);
}

void TWDirectX::SetTexturePerspective(bool Value) {
    SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, Value ? 1 : 0);
}

void TWDirectX::SetDefaultRenderStates() {
    DisableAlphaBlending();
    DisableAlphaTest();
    SetAmbientLight(0);
    // The depth test follows UseZBuffer, so it is on just when StartDirect3D has attached a
    // z-buffer.
    SetZEnable(UseZBuffer);
    SetSpecularEnable(false);
    SetAntialias(D3DANTIALIAS_NONE);
    SetShadeMode(D3DSHADE_GOURAUD);
    SetFillMode(D3DFILL_SOLID);
    SetCullMode(D3DCULL_CCW);
    SetColorKeyEnable(false);
    SetDitherEnable(false);
    SetTexturePerspective(true);
}

// ---- Texture formats ----------------------------------------------------------------------

HRESULT TWDirectX::EnumTextureFormatsCallback(DDPIXELFORMAT* Format, void* Context) {
    // The callback has no object of its own; Context is the this pointer that GetTextureFormats
    // hands to the enumeration.
    auto* self = static_cast<TWDirectX*>(Context);
    if (Format != nullptr) {
        self->TextureFormats.push_back(*Format);
    }
    // This value asks Direct3D for the next format; a cancel code would cut the list short.
    return D3DENUMRET_OK;
}

void TWDirectX::GetTextureFormats(IDirect3DDevice7* Device) {
    TextureFormats.clear();
    // Set before Device is tested, so a null device gives a count of 0 and not -1.
    HasTextureFormats = true;
    if (Device != nullptr) {
        Device->EnumTextureFormats(&EnumTextureFormatsCallback, this);
    }
}

int32_t TWDirectX::TextureFormatCount() const {
    // -1 means the formats were not asked for yet, 0 that they were and none came.
    return HasTextureFormats ? static_cast<int32_t>(TextureFormats.size()) : -1;
}

void TWDirectX::GetTextureFormat(int32_t Index, TDDPixelFormat_DX6& Format) const {
    // A bad index leaves Format as the caller passed it, so the caller should give it a known
    // value first.
    if (Index >= 0 && static_cast<size_t>(Index) < TextureFormats.size()) {
        Format = TextureFormats[static_cast<size_t>(Index)];
    }
}

int32_t TWDirectX::FindTextureFormat(bool Palettized, bool Alpha, int32_t Bits) const {
    return FindTextureFormatIn(TextureFormats, Palettized, Alpha, Bits);
}

DWORD TWDirectX::TextureCaps() const {
    // Read from the selected entry of the device list, not from the running device; with nothing
    // selected it comes from a default Td3dDeviceInfo.
    return GetD3DDeviceInfo().DeviceDesc.dpcTriCaps.dwTextureCaps;
}
