// TWDirectObject: the vertex and index arrays of a generated mesh (boxes,
// planes, ellipsoids, tubes, or one the application fills). Part of unit WDX:
// include "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <functional>

#include "dxlayer/WDX/common.h"
#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"

class TWDirectX;

enum TWDirectObjectType : uint8_t {
    dxotCube,
    dxotPlaneXY,
    dxotPlaneXZ,
    dxotPlaneZY,
    dxotPlaneXY2,
    dxotPlaneXZ2,
    dxotPlaneZY2,
    dxotEllipse,
    dxotTube,
    dxotUserDefined
};

using TCalcPointEvent = std::function<void(TObject* Sender, TD3DVertex& V)>;

// Indices are 16 bits wide: a build whose vertex count would pass 65,536, or
// whose triangle count would pass 21,845 (65,535 indices), makes no arrays and
// leaves the component inactive, so no index wraps and no array overflows.
constexpr int32_t kMaxObjectVertices = 65536;
constexpr int32_t kMaxObjectTriangles = 21845;

class TWDirectObject : public TComponent, public TWDXStartable {
  public:
    explicit TWDirectObject(TComponent* AOwner);
    ~TWDirectObject() override;

    // Engine nil: only the counts.
    void Start(TWDirectX* Engine);
    // Keeps the index array and the engine.
    void Stop();
    void Rebuild();

    // Computed in 64 bits and saturated at INT32_MAX, so huge segment counts
    // cannot wrap into small or negative ones.
    int32_t CountTriangles(TWDirectObjectType Kind) const;
    int32_t CountVertices(TWDirectObjectType Kind, bool AIndexed) const;
    int32_t CountIndices(TWDirectObjectType Kind) const;

    bool Active() const { return FActive; }
    TWDirectObjectType ObjectType() const { return FObjectType; }
    float PositionX() const { return FPosition[0]; }
    float PositionY() const { return FPosition[1]; }
    float PositionZ() const { return FPosition[2]; }
    int32_t SegmentsX() const { return FSegments[0]; }
    int32_t SegmentsY() const { return FSegments[1]; }
    int32_t SegmentsZ() const { return FSegments[2]; }
    float SizeX() const { return FSize[0]; }
    float SizeY() const { return FSize[1]; }
    float SizeZ() const { return FSize[2]; }
    float TextureFactor() const { return FTextureFactor; }
    bool Indexed() const { return FIndexed; }
    bool AutoRebuild() const { return FAutoRebuild; }
    bool NegativeNormal() const { return FNegativeNormal; }
    int32_t NumTriangles() const { return FNumTriangles; }
    int32_t NumVertices() const { return FNumVertices; }
    int32_t NumIndices() const { return FNumIndices; }

    void SetObjectType(TWDirectObjectType Value);
    void SetPositionX(float Value) { SetFloat(FPosition[0], Value); }
    void SetPositionY(float Value) { SetFloat(FPosition[1], Value); }
    void SetPositionZ(float Value) { SetFloat(FPosition[2], Value); }
    void SetSegmentsX(int32_t Value) { SetSegments(FSegments[0], Value); }
    void SetSegmentsY(int32_t Value) { SetSegments(FSegments[1], Value); }
    void SetSegmentsZ(int32_t Value) { SetSegments(FSegments[2], Value); }
    void SetSizeX(float Value) { SetSize(FSize[0], Value); }
    void SetSizeY(float Value) { SetSize(FSize[1], Value); }
    void SetSizeZ(float Value) { SetSize(FSize[2], Value); }
    void SetTextureFactor(float Value) { SetFloat(FTextureFactor, Value); }
    void SetIndexed(bool Value);
    void SetAutoRebuild(bool Value) { FAutoRebuild = Value; }
    void SetNegativeNormal(bool Value) { FNegativeNormal = Value; }
    void SetNumTriangles(int32_t Value);
    void SetNumVertices(int32_t Value);
    void SetNumIndices(int32_t) {}

    TWDirectX* DX = nullptr;
    paTd3dVertex Vertices;
    paWord Indices;
    TCalcPointEvent OnCalcPoint;
    TSomeEvent OnBeforeConstruct;
    TSomeEvent OnSetData;
    TSomeEvent OnAfterConstruct;

    TdxPart StartPart() const override { return TdxPart::Direct3D; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    void Changed();
    void SetFloat(float& Field, float Value);
    void SetSize(float& Field, float Value);
    void SetSegments(int32_t& Field, int32_t Value);
    bool Buildable() const;
    void Plane(TWDirectObjectType Kind, int& VPos, int& IPos);
    void Rings(bool Tube, int& VPos, int& IPos);

    bool FActive = false;
    TWDirectObjectType FObjectType = dxotCube;
    float FPosition[3] = {0, 0, 0};
    int32_t FSegments[3] = {1, 1, 1};
    float FSize[3] = {1, 1, 1};
    float FTextureFactor = 1.0f;
    bool FIndexed = false;
    bool FAutoRebuild = true;
    bool FNegativeNormal = false;
    int32_t FNumTriangles = 0;
    int32_t FNumVertices = 0;
    int32_t FNumIndices = 0;
};
