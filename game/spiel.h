// Unit spiel: the race itself.
#pragma once

#include <cstdint>

#include "dxlayer/WDirectHeader.h"
#include "game/race_state.h"
#include "game/u_heightmap.h"

// ---- Height lookup ---------------------------------------------------------

// Fills TerrainWidthX/Z, GridCellsX/Z and TerrainGrid from the built Terrain.
// Cells that would land outside TerrainGrid (only with steps other than 4) are
// left out.
void FillTerrainGrid();

// The terrain height under world point (X, Z), in constant time; leaves the
// triangle's normal in TerrainNormal. Outside |X|, |Z| < 12400, for a
// non-finite coordinate, or where the lookup finds no usable cell it answers 0
// with TerrainNormal (0, 1, 0).
float HeightAt(float X, float Z);
