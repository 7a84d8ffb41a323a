// The surface registry of TWDirectX: its entries, the surface kinds and the
// texture-format rules. Part of unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/win/com.h"

class TWDirectDrawBasicSurface;

// What a surface is made as. The list kinds are split by the flexible surface
// and never reach the registry.
enum TdxSurfaceType : uint8_t {
    dxstEmptyImage,
    dxstEmptyTexture,
    dxstImage,
    dxstImageList,
    dxstTexture,
    dxstTextureList,
    dxstMipMaps
};
// Where a plain surface goes; textures follow the device's own rule.
enum TdxMemoryType : uint8_t { dxmtAuto, dxmtSystemMemory, dxmtVideoMemory };
// How a new surface's size is found. A side that comes out 0 is the primary's.
enum TddSurfaceDimension : uint8_t { sdFromFile, sdFromScreen, sdExact, sdFromWindow };

// One registry entry. Its position in the registry is the handle the
// components keep.
struct TSurfaceContainer {
    TSurfaceContainer();
    ~TSurfaceContainer();
    TSurfaceContainer(const TSurfaceContainer&) = delete;
    TSurfaceContainer& operator=(const TSurfaceContainer&) = delete;

    // Owned by the entry, started on the entry's surface.
    TWDirectDrawBasicSurface* Surface = nullptr;
    // As the first caller gave it; lookups ignore case.
    std::string Name;
    // Asked for with d3dCREATEWITHALPHA, or a TGA image with alpha.
    bool HasAlpha = false;
    // False for a mip level, which lives in its parent's chain.
    bool OwnsSurface = true;
    // The level above a mip level, nil otherwise.
    ComPtr<IDirectDrawSurface7> ParentSurface;
    int32_t SurfaceIndex = -1;
    // Holders of the entry: every CreateNewSurface that handed it out counts
    // one, every DestroySurface gives one back; the last one destroys it.
    // StopAll destroys whatever is left.
    int32_t Users = 1;
};

// Slots of destroyed entries stay empty (nullptr), so indices are not reused
// while the registry lives.
using TSurfaceRegistry = std::vector<std::unique_ptr<TSurfaceContainer>>;

// Sides of surfaces the registry makes are refused above this.
constexpr int32_t kMaxSurfaceSide = 16384;

// The first of Formats that suits, in list order; -1 when none does.
// Luminance and bump formats never suit. Palettized wants a PAL8 format and
// looks at nothing else; otherwise the format must be RGB of at least 16 bits
// without FourCC, not the 4-bit-alpha 16-bit layout, with alpha exactly when
// Alpha is asked, and of Bits bits.
int32_t FindTextureFormatIn(const std::vector<DDPIXELFORMAT>& Formats, bool Palettized, bool Alpha,
                            int32_t Bits);

// The smallest power of two that is at least Value, taken unsigned; values
// above 2^31 give 2^31.
uint32_t TexturePow2(uint32_t Value);
