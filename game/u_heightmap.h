// Unit u_heightmap: the race terrain as a regular height field built from a
// grey bitmap, one grid vertex per sampled pixel and two triangles per cell.
#pragma once

#include <cstdint>
#include <string>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/graphics.h"

// Fixed capacities of a built terrain.
constexpr int32_t kTerrainMaxVertices = 4096;
constexpr int32_t kTerrainMaxIndices = 24576;
constexpr int32_t kTerrainMaxSide = 256;

// Vertices through GridHeight are the results of a build; HeightScale through
// Origin are parameters the caller sets before it (HeightBitmap excepted).
struct TD3DHeightSurfaceTerrain {
    // Grid column l, row m is vertex l * GridHeight + m.
    TD3DVertex Vertices[kTerrainMaxVertices]{};
    // Six entries per grid cell (two triangles sharing the diagonal from
    // (A, c+1) to (A+1, c)); cell (A, c) starts at 6 * (A * (GridHeight-1) + c).
    uint16_t Indices[kTerrainMaxIndices]{};
    // Raw height (0..255) of grid point [l][m].
    int32_t Heights[kTerrainMaxSide][kTerrainMaxSide]{};
    int32_t NumVertices = 0;
    int32_t NumIndices = 0;
    // Grid points along x and along z.
    int32_t GridWidth = 0;
    int32_t GridHeight = 0;
    // World height per raw height unit; 0 means 1.0.
    float HeightScale = 0;
    // World units per bitmap pixel along x and z; 0 means 1.0.
    float ScaleX = 0;
    float ScaleZ = 0;
    // Only set while a build runs; owned by the build and freed at its end.
    TBitmap* HeightBitmap = nullptr;
    // BMP file of the height map.
    std::string FileName;
    // Bitmap pixels per grid step along x and z.
    int32_t StepX = 0;
    int32_t StepY = 0;
    // Texture repetitions across the whole grid.
    float TexRepeatU = 0;
    float TexRepeatV = 0;
    // World position of grid point (0, 0) at raw height 0.
    TD3DVector Origin;
};

// Builds vertices, indices and raw heights from the parameters and the bitmap
// in FileName; scale parameters of 0 become 1.0. Bitmap columns run along +x,
// rows along +z. Every vertex gets the flat normal of the last triangle (in
// index order) that uses it.
// Raises the class library's file exception for a missing or unreadable
// bitmap, and Exception for non-positive steps or a grid beyond the
// capacities; a refused build writes none of the arrays or counts.
void BuildHeightTerrain(TD3DHeightSurfaceTerrain& Terrain);
