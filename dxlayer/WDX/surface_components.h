// TWDirectDrawSurface, TWDirectDrawFlexibleSurface and TWDirect3DTexture:
// components that hold surfaces of TWDirectX's registry while started. Part of
// unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX/common.h"
#include "dxlayer/WDX/registry.h"
#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

class TWDirectX;
class TWDirectDrawBasicSurface;

// Fired just before the registry is asked; what the handler leaves in the
// three variables is what is asked for.
using TOnSettingDimension =
    std::function<void(TObject* Sender, int32_t& Width, int32_t& Height, int32_t& Bits)>;

// One plain surface, loaded from Image (UseFile) or empty.
class TWDirectDrawSurface : public TComponent, public TWDXStartable {
  public:
    explicit TWDirectDrawSurface(TComponent* AOwner);
    ~TWDirectDrawSurface() override;

    // Registers the surface; a failure raises through DX and leaves the
    // component inactive. On an active component only DX is replaced.
    void Start(TWDirectX* ADX);
    // Gives the entry back; nothing when inactive.
    void Stop();
    // While active also the surface's colour key.
    void WriteColorKey(TColor Value);
    // The wrapper of the entry while active and the entry lives, else nil.
    TWDirectDrawBasicSurface* ReadDDBS() const;
    TWDirectDrawBasicSurface* DDBS() const { return ReadDDBS(); }

    bool Active() const { return FActive; }
    TColor ColorKey() const { return FColorKey; }

    TWDirectX* DX = nullptr;
    // Asked for; after a start, the surface's own values.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bits = 0;
    std::string Image;
    bool UseFile = false;
    TddSurfaceDimension SurfaceDimension = sdFromScreen;
    bool MustUseSystemMemory = false;
    // Wins over MustUseSystemMemory.
    bool MustUseVideoMemory = false;
    bool AutoStart = true;
    TOnSettingDimension OnSettingDimension;
    int32_t SurfaceIndex = -1;

    TdxPart StartPart() const override { return TdxPart::DirectDraw; }
    bool StartWanted() const override { return AutoStart; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    bool FActive = false;
    TColor FColorKey = clBlack;
    uint32_t FRun = 0;
};

// A list of image names made into one surface or texture per line, or into
// one mip-mapped texture whose levels are the lines.
class TWDirectDrawFlexibleSurface : public TComponent, public TWDXStartable {
  public:
    explicit TWDirectDrawFlexibleSurface(TComponent* AOwner);
    ~TWDirectDrawFlexibleSurface() override;

    // Makes the entries of SurfaceType; a failure raises through DX and leaves
    // the component inactive (the entries made so far stay for StopAll). On an
    // active component only DX is replaced.
    void Start(TWDirectX* ADX);
    // Gives the entries back, the last made first; nothing when inactive.
    void Stop();
    // Copies the lines; nothing is reloaded.
    void WriteImages(TStrings* Value);
    // On an active dxstImage or dxstTexture the newly selected line is loaded.
    void WriteImageIndex(int32_t Value);
    // The Index-th entry the last start made, nil when there is none (or it is
    // gone).
    TSurfaceContainer* SurfaceContainer(int32_t Index) const;
    TWDirectDrawBasicSurface* BasicSurface(int32_t Index) const;
    // Entries the last start made, in order (0 when inactive).
    int32_t ContainerCount() const { return static_cast<int32_t>(FContainers.size()); }

    bool Active() const { return FActive; }
    TStrings* Images() const { return FImages.get(); }
    int32_t ImageIndex() const { return FImageIndex; }

    TWDirectX* DX = nullptr;
    bool AutoStart = true;
    // Takes effect at the next start.
    TColor ColorKey = clBlack;
    Td3dTextr Flags = 0;
    TdxMemoryType MemoryType = dxmtAuto;
    int32_t SpecifiedBits = 0;
    int32_t SpecifiedHeight = 0;
    int32_t SpecifiedWidth = 0;
    int32_t Stage = 0;
    TddSurfaceDimension SurfaceDimension = sdFromFile;
    TdxSurfaceType SurfaceType = dxstImage;

    TdxPart StartPart() const override { return TdxPart::DirectDraw; }
    bool StartWanted() const override { return AutoStart; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  protected:
    void Loaded() override;

  private:
    // One registry call with the component's settings; the entry joins the
    // containers.
    void Make(const std::string& Name, TdxSurfaceType Type, IDirectDrawSurface7* Parent,
              int32_t MipCount);

    bool FActive = false;
    std::unique_ptr<TStringList> FImages;
    int32_t FImageIndex = 0;
    uint32_t FRun = 0;
    std::vector<int32_t> FContainers;
};

// One Direct3D texture from an image, registered and looked up by Image.
class TWDirect3DTexture : public TComponent, public TWDXStartable {
  public:
    explicit TWDirect3DTexture(TComponent* AOwner);
    ~TWDirect3DTexture() override;

    void Start(TWDirectX* ADX);
    void Stop();
    // The surface of the live entry named Image (without regard to case), or
    // nil; a new counted reference.
    void GetSurface(ComPtr<IDirectDrawSurface7>& Surface) const;

    bool Active() const { return FActive; }

    TWDirectX* DX = nullptr;
    std::string Image;
    Td3dTextr Flags = 0;
    uint16_t Stage = 0;
    // Asked for; a start does not change them.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bits = 0;
    TddSurfaceDimension SurfaceDimension = sdFromFile;
    // Stored only: StartAll takes an owned texture whatever its value.
    bool AutoStart = true;
    TOnSettingDimension OnSettingDimension;
    int32_t SurfaceIndex = -1;

    TdxPart StartPart() const override { return TdxPart::Direct3D; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    bool FActive = false;
    uint32_t FRun = 0;
};
