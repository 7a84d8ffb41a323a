// The light component.
#include <cmath>
#include <cstring>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"

namespace {

// 1.8439089e18: "no range limit" as the layer has always stored it.
constexpr uint32_t kUnlimitedRangeBits = 0x5DCCB70B;

// Copies the bit pattern, so the float is exactly the stored one and not a rounded decimal.
float UnlimitedRange() {
    float f = 0;
    static_assert(sizeof(f) == sizeof(kUnlimitedRangeBits));
    std::memcpy(&f, &kUnlimitedRangeBits, sizeof(f));
    return f;
}

void WriteColor(D3DCOLORVALUE& Dest, TColor C) {
    // Red is the lowest byte of a TColor: 0x0000FF gives r = 1 and b = 0.
    Dest.r = static_cast<float>(C & 0xFF) / 255.0f;
    Dest.g = static_cast<float>((C >> 8) & 0xFF) / 255.0f;
    Dest.b = static_cast<float>((C >> 16) & 0xFF) / 255.0f;
}

// Rounded to nearest with ties to even (the default rounding mode), kept to
// a byte.
TColor ReadChannel(float V) {
    const float scaled = std::nearbyint(V * 255.0f);
    // Written as a negation so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 255.0f ? 255u : static_cast<TColor>(scaled);
}

TColor ReadColor(const D3DCOLORVALUE& C) {
    return ReadChannel(C.b) << 16 | ReadChannel(C.g) << 8 | ReadChannel(C.r);
}

}  // namespace

TWDirect3DLight::TWDirect3DLight(TComponent* AOwner) : TComponent(AOwner) {
    LightData = D3DLIGHT7{};
    LightData.dltType = D3DLIGHT_DIRECTIONAL;
    WriteDiffuseColor(0xFFFFFF);
    LightData.dvRange = UnlimitedRange();
    FLightIndex = 0;
    if (AOwner == nullptr) {
        return;
    }
    // Tries 0, 1, 2 and so on until no other light of the owner has the number: with 0, 1 and 3
    // taken it picks 2. WriteLightIndex makes no such test, so numbers can coincide later.
    for (int32_t k = 0;; ++k) {
        bool used = false;
        for (int i = 0; i < AOwner->ComponentCount() && !used; ++i) {
            auto* other = dynamic_cast<TWDirect3DLight*>(AOwner->Components(i));
            used = other != nullptr && other != this && other->FLightIndex == k;
        }
        if (!used) {
            FLightIndex = k;
            break;
        }
    }
}

TWDirect3DLight::~TWDirect3DLight() = default;

void TWDirect3DLight::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive || DX == nullptr) {
        return;
    }
    LogAllQuietly(DX, "TWDirect3DLight.Start");
    // Must precede the two calls below, which send nothing while the light is inactive.
    FActive = true;
    ApplyLight();
    WriteLightOn(FLightOn);
}

void TWDirect3DLight::Stop() {
    if (!FActive) {
        return;
    }
    FActive = false;
    LogAllQuietly(DX, "TWDirect3DLight.Stopped");
}

void TWDirect3DLight::ApplyLight() {
    // Without a device nothing is sent, yet the light stays active; another ApplyLight call is
    // then needed once a device exists.
    if (FActive && DX != nullptr && DX->D3DDeviceObject) {
        DX->D3DDeviceObject->SetLight(static_cast<DWORD>(FLightIndex), &LightData);
    }
}

void TWDirect3DLight::WriteLightOn(bool Value) {
    // Stored even while inactive, and Start passes it on.
    FLightOn = Value;
    if (FActive && DX != nullptr && DX->D3DDeviceObject) {
        DX->D3DDeviceObject->LightEnable(static_cast<DWORD>(FLightIndex), Value ? 1 : 0);
    }
}

// The colour writers change only LightData. An active light shows the new colour after ApplyLight
// or a Stop and Start.
void TWDirect3DLight::WriteDiffuseColor(TColor Value) {
    WriteColor(LightData.dcvDiffuse, Value);
}

void TWDirect3DLight::WriteSpecularColor(TColor Value) {
    WriteColor(LightData.dcvSpecular, Value);
}

void TWDirect3DLight::WriteAmbientColor(TColor Value) {
    WriteColor(LightData.dcvAmbient, Value);
}

TColor TWDirect3DLight::ReadDiffuseColor() const {
    return ReadColor(LightData.dcvDiffuse);
}

TColor TWDirect3DLight::ReadSpecularColor() const {
    return ReadColor(LightData.dcvSpecular);
}

TColor TWDirect3DLight::ReadAmbientColor() const {
    return ReadColor(LightData.dcvAmbient);
}
