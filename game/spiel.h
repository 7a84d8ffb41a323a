// Unit spiel: the race itself.
#pragma once

#include <cstdint>

#include "dxlayer/WDirectHeader.h"
#include "u_heightmap.h"

// ---- Terrain and height lookup ----------------------------------------------
//
// Rebuilt at every race start: BuildHeightTerrain(Terrain), then
// FillTerrainGrid(); only then may HeightAt be called.

// The race's height field.
extern TD3DHeightSurfaceTerrain Terrain;
// Nominal extent of the terrain along x and z in world units (25600 each).
extern float TerrainWidthX;
extern float TerrainWidthZ;
// Lookup cells per axis: 256 div Terrain.StepX for both (64 with the game's step 4).
extern int32_t GridCellsX;
extern int32_t GridCellsZ;
// For lookup cell [a][b], the position in Terrain.Indices of that grid cell's
// six entries; z is stored mirrored (b = 63 - grid row). Cells no grid cell
// fills hold 0.
extern int32_t TerrainGrid[64][64];
// The normal (not normalised) of the triangle the latest HeightAt used; (0, 1, 0)
// when it answered from outside the terrain.
extern TD3DVector TerrainNormal;

// Fills TerrainWidthX/Z, GridCellsX/Z and TerrainGrid from the built Terrain.
// Cells that would land outside TerrainGrid (only with steps other than 4) are
// left out.
void FillTerrainGrid();

// The terrain height under world point (X, Z), in constant time; leaves the
// triangle's normal in TerrainNormal. Outside |X|, |Z| < 12400, for a
// non-finite coordinate, or where the lookup finds no usable cell it answers 0
// with TerrainNormal (0, 1, 0).
float HeightAt(float X, float Z);
