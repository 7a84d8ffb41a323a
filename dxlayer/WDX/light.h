// TWDirect3DLight: one light of the 3D device, its data as properties and its
// colours as TColor values. Part of unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <cstdint>

#include "dxlayer/WDX/common.h"
#include "platform/d3d/d3d.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

class TWDirectX;

using TD3DLightType = D3DLIGHTTYPE;

// Started by StartAll after every other component, so that the device exists.
// The settings live in the component; each Start sends them to the device.
class TWDirect3DLight : public TComponent, public TWDXStartable {
  public:
    // LightIndex: the lowest index no other light of the owner uses.
    explicit TWDirect3DLight(TComponent* AOwner);
    ~TWDirect3DLight() override;

    // Sets the light on DX's device and switches it by LightOn. On an active
    // light only DX is replaced.
    void Start(TWDirectX* ADX);
    // The device's light stays as it is.
    void Stop();
    // SetLight(LightIndex, LightData) while active; the result is not tested.
    void ApplyLight();
    // Reaches an active light at once (LightEnable).
    void WriteLightOn(bool Value);
    void WriteLightIndex(int32_t Value) { FLightIndex = Value; }

    // r, g, b := the TColor's channels / 255; the alpha is left as it is.
    void WriteDiffuseColor(TColor Value);
    void WriteSpecularColor(TColor Value);
    void WriteAmbientColor(TColor Value);
    // Channels * 255 rounded (ties to even), so a written TColor reads back.
    TColor ReadDiffuseColor() const;
    TColor ReadSpecularColor() const;
    TColor ReadAmbientColor() const;

    bool Active() const { return FActive; }
    bool LightOn() const { return FLightOn; }
    int32_t LightIndex() const { return FLightIndex; }

    // The fields below reach the device at the next Start after a Stop.
    TD3DLightType& LightType() { return LightData.dltType; }
    float& PositionX() { return LightData.dvPosition.x; }
    float& PositionY() { return LightData.dvPosition.y; }
    float& PositionZ() { return LightData.dvPosition.z; }
    float& DirectionX() { return LightData.dvDirection.x; }
    float& DirectionY() { return LightData.dvDirection.y; }
    float& DirectionZ() { return LightData.dvDirection.z; }
    float& Range() { return LightData.dvRange; }
    float& FallOff() { return LightData.dvFalloff; }
    float& Attenuation0() { return LightData.dvAttenuation0; }
    float& Attenuation1() { return LightData.dvAttenuation1; }
    float& Attenuation2() { return LightData.dvAttenuation2; }
    float& Theta() { return LightData.dvTheta; }
    float& Phi() { return LightData.dvPhi; }

    TWDirectX* DX = nullptr;
    D3DLIGHT7 LightData{};

    TdxPart StartPart() const override { return TdxPart::Direct3D; }
    int StartPass() const override { return 2; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    bool FActive = false;
    bool FLightOn = false;
    int32_t FLightIndex = 0;
};
