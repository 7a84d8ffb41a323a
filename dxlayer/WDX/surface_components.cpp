// The surface, flexible surface and texture components.
#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"

namespace {

// The registry entry Index of the run Run, or nil once that run's registry
// is gone (StopAll) or the entry was destroyed.
TSurfaceContainer* LiveEntry(const TWDirectX* DX, uint32_t Run, int32_t Index) {
    // An index is only a slot number within one registry, so the run has to match too. An index
    // kept from run 1 is refused once RegistryRun is 2, where the same slot may belong to another
    // component. The nil test on DX comes first because the other two read through it.
    if (DX == nullptr || DX->Surfaces() == nullptr || DX->RegistryRun() != Run) {
        return nullptr;
    }
    return DX->SurfaceContainer(Index);
}

}  // namespace

// ---- TWDirectDrawSurface ------------------------------------------------------------------

TWDirectDrawSurface::TWDirectDrawSurface(TComponent* AOwner) : TComponent(AOwner) {}

TWDirectDrawSurface::~TWDirectDrawSurface() {
    if (FActive) {
        // An exception that left a destructor would end the program, so whatever Stop raises is
        // dropped here.
        try {
            Stop();
        } catch (...) {
        }
    }
}

void TWDirectDrawSurface::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive || DX == nullptr) {
        return;
    }
    LogAllQuietly(DX, "TWDirectDrawSurface.Start(" + Image + ")");
    if (OnSettingDimension) {
        OnSettingDimension(this, Width, Height, Bits);
    }
    TdxMemoryType memory = dxmtAuto;
    if (MustUseSystemMemory) {
        memory = dxmtSystemMemory;
    }
    // Tested second so that it overwrites the choice above: with both flags set, memory goes from
    // dxmtSystemMemory to dxmtVideoMemory.
    if (MustUseVideoMemory) {
        memory = dxmtVideoMemory;
    }
    std::string name = Image;
    TdxSurfaceType type = dxstImage;
    if (!UseFile) {
        // CreateNewSurface hands back the existing entry when a name is already registered, so a
        // repeated name would join two components to one surface. With Empty-0 and Empty-1 live
        // the loop stops at Empty-2; once Empty-0 is destroyed, its name is free again.
        type = dxstEmptyImage;
        // Empty surfaces are never shared: each gets a name of its own.
        for (int n = 0;; ++n) {
            name = "Empty-" + std::to_string(n);
            if (DX->FindSurfaceIndex(name) == -1) {
                break;
            }
        }
    }
    SurfaceIndex = DX->CreateNewSurface(name, 0, Width, Height, Bits, FColorKey, 0, memory,
                                        SurfaceDimension, type, nullptr, 0);
    // The run and FActive must be set before ReadDDBS is called, since it returns nil without them
    // and the real dimensions would not be read back.
    FRun = DX->RegistryRun();
    FActive = true;
    if (TWDirectDrawBasicSurface* surface = ReadDDBS()) {
        // An Image that was already registered keeps its own size whatever was asked for. The
        // values stored here are also what the next start asks for, unless OnSettingDimension
        // changes them.
        Width = surface->Width();
        Height = surface->Height();
        Bits = surface->Bits();
    }
}

void TWDirectDrawSurface::Stop() {
    if (!FActive) {
        return;
    }
    // Cleared before the entry is given back, so that if DestroySurface raises, a second Stop, as
    // from the destructor, does not give back another holder.
    FActive = false;
    if (LiveEntry(DX, FRun, SurfaceIndex) != nullptr) {
        DX->DestroySurface(SurfaceIndex);
    }
    LogAllQuietly(DX, "TWDirectDrawSurface.Stopped");
}

void TWDirectDrawSurface::WriteColorKey(TColor Value) {
    FColorKey = Value;
    // When inactive the colour is only kept for the next start. When the entry is shared through
    // its name, the change shows for its other holders too.
    if (TWDirectDrawBasicSurface* surface = ReadDDBS()) {
        surface->SetColorKey(FColorKey);
    }
}

TWDirectDrawBasicSurface* TWDirectDrawSurface::ReadDDBS() const {
    if (!FActive) {
        return nullptr;
    }
    TSurfaceContainer* entry = LiveEntry(DX, FRun, SurfaceIndex);
    return entry != nullptr ? entry->Surface : nullptr;
}

// ---- TWDirectDrawFlexibleSurface ----------------------------------------------------------

TWDirectDrawFlexibleSurface::TWDirectDrawFlexibleSurface(TComponent* AOwner)
    : TComponent(AOwner), FImages(std::make_unique<TStringList>()) {}

TWDirectDrawFlexibleSurface::~TWDirectDrawFlexibleSurface() {
    if (FActive) {
        try {
            Stop();
        } catch (...) {
        }
    }
}

void TWDirectDrawFlexibleSurface::Loaded() {
    TComponent::Loaded();
}

void TWDirectDrawFlexibleSurface::Make(const std::string& Name, TdxSurfaceType Type,
                                       IDirectDrawSurface7* Parent, int32_t MipCount) {
    // The index is stored only after the call returns, so a failed creation adds nothing. A name
    // listed twice yields the same index twice, one holder for each.
    const int32_t index =
        DX->CreateNewSurface(Name, Flags, SpecifiedWidth, SpecifiedHeight, SpecifiedBits, ColorKey,
                             Stage, MemoryType, SurfaceDimension, Type, Parent, MipCount);
    FContainers.push_back(index);
}

void TWDirectDrawFlexibleSurface::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive || DX == nullptr) {
        return;
    }
    LogAllQuietly(DX, "TWDirectDrawFlexibleSurface.Start");
    // A start that failed leaves its indexes behind; kept, they would shift the positions
    // SurfaceContainer counts by.
    FContainers.clear();
    // Set before the first Make because the mip-map case looks up entries of this run while
    // FActive is still false.
    FRun = DX->RegistryRun();
    const int count = FImages->Count();
    switch (SurfaceType) {
        case dxstImage:
        case dxstTexture:
            // An index beyond the lines raises in the list, before anything is made.
            Make(FImages->Strings(FImageIndex), SurfaceType, nullptr, 0);
            break;
        case dxstImageList:
        case dxstTextureList:
            for (int i = 0; i < count; ++i) {
                // The list types only steer this loop; each line is registered as an ordinary
                // single image or texture.
                Make(FImages->Strings(i), SurfaceType == dxstImageList ? dxstImage : dxstTexture,
                     nullptr, 0);
            }
            break;
        case dxstEmptyImage:
        case dxstEmptyTexture:
            for (int i = 0; i < count; ++i) {
                Make(FImages->Strings(i), SurfaceType, nullptr, 0);
            }
            break;
        case dxstMipMaps:
            if (count > 0) {
                // Only the top level carries the level count. Three lines give the first MipCount
                // 3 and no parent, then the second and third MipCount 0, each with the surface
                // made just before it as parent.
                Make(FImages->Strings(0), dxstMipMaps, nullptr, count);
                for (int i = 1; i < count; ++i) {
                    TWDirectDrawBasicSurface* above = BasicSurface(ContainerCount() - 1);
                    Make(FImages->Strings(i), dxstMipMaps,
                         above != nullptr ? above->DDSurface() : nullptr, 0);
                }
            }
            break;
    }
    FActive = true;
}

void TWDirectDrawFlexibleSurface::Stop() {
    if (!FActive) {
        return;
    }
    LogAllQuietly(DX, "TWDirectDrawFlexibleSurface.Stop");
    FActive = false;
    // Levels of a chain before the top level.
    for (auto it = FContainers.rbegin(); it != FContainers.rend(); ++it) {
        // Tested again for each index, because a StopAll may already have freed the entries. An
        // index held twice is given back twice.
        if (LiveEntry(DX, FRun, *it) != nullptr) {
            DX->DestroySurface(*it);
        }
    }
    FContainers.clear();
}

void TWDirectDrawFlexibleSurface::WriteImages(TStrings* Value) {
    FImages->Clear();
    if (Value != nullptr) {
        FImages->AddStrings(*Value);
    }
}

void TWDirectDrawFlexibleSurface::WriteImageIndex(int32_t Value) {
    FImageIndex = Value;
    // Only these two types use the index. Stop has to come first, as Start on an active component
    // would load nothing. If the new index names no line, Start raises after the old surface was
    // given back, and the component stays inactive.
    if (FActive && (SurfaceType == dxstImage || SurfaceType == dxstTexture)) {
        TWDirectX* dx = DX;
        Stop();
        Start(dx);
    }
}

TSurfaceContainer* TWDirectDrawFlexibleSurface::SurfaceContainer(int32_t Index) const {
    // Index is a position in FContainers, not a registry index: with 5 and 9 stored, Index 1
    // returns registry entry 9 and Index 2 returns nil.
    if (Index < 0 || Index >= ContainerCount()) {
        return nullptr;
    }
    return LiveEntry(DX, FRun, FContainers[static_cast<size_t>(Index)]);
}

TWDirectDrawBasicSurface* TWDirectDrawFlexibleSurface::BasicSurface(int32_t Index) const {
    TSurfaceContainer* entry = SurfaceContainer(Index);
    return entry != nullptr ? entry->Surface : nullptr;
}

// ---- TWDirect3DTexture ----------------------------------------------------------------------

TWDirect3DTexture::TWDirect3DTexture(TComponent* AOwner) : TComponent(AOwner) {}

TWDirect3DTexture::~TWDirect3DTexture() {
    if (FActive) {
        try {
            Stop();
        } catch (...) {
        }
    }
}

void TWDirect3DTexture::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive || DX == nullptr) {
        return;
    }
    LogAllQuietly(DX, "TWDirect3dTexture.Start");
    if (OnSettingDimension) {
        OnSettingDimension(this, Width, Height, Bits);
    }
    // Textures with the same Image share one entry, and the later one's Flags, size and Stage are
    // then ignored.
    SurfaceIndex = DX->CreateNewSurface(Image, Flags, Width, Height, Bits, 0, Stage, dxmtAuto,
                                        SurfaceDimension, dxstTexture, nullptr, 0);
    FRun = DX->RegistryRun();
    FActive = true;
}

void TWDirect3DTexture::Stop() {
    if (!FActive) {
        return;
    }
    FActive = false;
    // Gives back this component's holder only; the texture lives on while another holder remains.
    if (LiveEntry(DX, FRun, SurfaceIndex) != nullptr) {
        DX->DestroySurface(SurfaceIndex);
    }
    LogAllQuietly(DX, "TWDirect3dTexture.Stopped");
}

void TWDirect3DTexture::GetSurface(ComPtr<IDirectDrawSurface7>& Surface) const {
    // Emptied first so that without DX the caller gets nil instead of its earlier surface. The
    // lookup goes by Image and not by SurfaceIndex, so it also finds an entry another component
    // registered while this one is stopped.
    Surface.Reset();
    if (DX != nullptr) {
        DX->GetSurfaceByName(Image, Surface);
    }
}
