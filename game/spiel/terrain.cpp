// Unit spiel, terrain part: the lookup grid over the built height field and the
// height lookup that car control, camera, shadows and placement rely on.
#include <cmath>
#include <cstdint>

#include "game/spiel.h"
#include "platform/vcl/system.h"

namespace {

constexpr int32_t kLookupCells = 64;
// HeightAt answers 0 from here outwards, which also leaves out the terrain's
// first 400-unit strip at -12800.
constexpr float kLookupLimit = 12400.0f;
// The angle sum of a point inside a triangle is 2 pi; the reference is 6.28,
// within the tolerance of 2 pi.
constexpr double kFullTurn = 6.28;
constexpr double kFullTurnTolerance = 0.01;

// Round(t) when t is small enough to be rounded safely; a NaN, an infinity or
// a far-off value has no cell.
bool RoundToCell(double t, int64_t& cell) {
    if (!(std::fabs(t) < 1.0e9)) {
        return false;
    }
    cell = Round(t);
    return true;
}

bool InLookupGrid(int64_t a, int64_t b) {
    return a >= 0 && a < kLookupCells && b >= 0 && b < kLookupCells;
}

// The vertex numbers of the grid cell whose six entries start at k, or false
// when they do not all lie in the built arrays.
bool CellVertices(int32_t k, uint16_t (&vertex)[6]) {
    const int32_t numIndices =
        Terrain.NumIndices < kTerrainMaxIndices ? Terrain.NumIndices : kTerrainMaxIndices;
    const int32_t numVertices =
        Terrain.NumVertices < kTerrainMaxVertices ? Terrain.NumVertices : kTerrainMaxVertices;
    if (k < 0 || k + 5 >= numIndices) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        vertex[i] = Terrain.Indices[k + i];
        if (vertex[i] >= numVertices) {
            return false;
        }
    }
    return true;
}

TD3DVector PositionOf(uint16_t vertex) {
    const TD3DVertex& v = Terrain.Vertices[vertex];
    return TD3DVector{v.x, v.y, v.z};
}

float OffTerrain() {
    TerrainNormal = TD3DVector{0, 1, 0};
    return 0.0f;
}

// arccos of a dot of two unit vectors, rounded to single. Rounding can push
// the dot just past +-1, where a point on an edge would otherwise lose its
// triangle; a NaN (a point on a corner) stays NaN.
float AngleOf(float dot) {
    if (dot > 1.0f) {
        dot = 1.0f;
    } else if (dot < -1.0f) {
        dot = -1.0f;
    }
    return static_cast<float>(std::acos(static_cast<double>(dot)));
}

}  // namespace

void FillTerrainGrid() {
    TerrainWidthX = 25600;
    TerrainWidthZ = 25600;
    GridCellsX = Terrain.StepX > 0 ? 256 / Terrain.StepX : 0;
    GridCellsZ = GridCellsX;
    for (auto& column : TerrainGrid) {
        for (int32_t& entry : column) {
            entry = 0;
        }
    }
    if (GridCellsX <= 0) {
        return;
    }

    const int32_t numIndices =
        Terrain.NumIndices < kTerrainMaxIndices ? Terrain.NumIndices : kTerrainMaxIndices;
    for (int32_t l = 0; l < numIndices / 6; ++l) {
        uint16_t vertex[6] = {};
        if (!CellVertices(6 * l, vertex)) {
            continue;
        }
        float minX = Terrain.Vertices[vertex[0]].x;
        float minZ = Terrain.Vertices[vertex[0]].z;
        for (int i = 1; i < 6; ++i) {
            minX = std::fmin(minX, Terrain.Vertices[vertex[i]].x);
            minZ = std::fmin(minZ, Terrain.Vertices[vertex[i]].z);
        }
        int64_t a = 0;
        int64_t rowCell = 0;
        if (!RoundToCell((TerrainWidthX / 2.0 + minX) / TerrainWidthX * GridCellsX, a) ||
            !RoundToCell((TerrainWidthZ / 2.0 + minZ) / TerrainWidthZ * GridCellsZ, rowCell)) {
            continue;
        }
        // z is stored mirrored: the grid's row c lands at b = 63 - c.
        const int64_t b = (GridCellsZ - 1) - rowCell;
        if (InLookupGrid(a, b)) {
            TerrainGrid[a][b] = 6 * l;
        }
    }
}

float HeightAt(float X, float Z) {
    if (!std::isfinite(X) || !std::isfinite(Z) || std::fabs(X) >= kLookupLimit ||
        std::fabs(Z) >= kLookupLimit || GridCellsX <= 0 || GridCellsZ <= 0) {
        return OffTerrain();
    }

    // Shifted back by half a cell, rounding picks the cell that contains
    // (X, Z); on a cell boundary the tie goes to the even cell.
    int64_t a = 0;
    int64_t rowCell = 0;
    if (!RoundToCell((X + TerrainWidthX / 2.0 - TerrainWidthX / (2.0 * GridCellsX)) /
                         TerrainWidthX * GridCellsX,
                     a) ||
        !RoundToCell((Z + TerrainWidthZ / 2.0 - TerrainWidthZ / (2.0 * GridCellsZ)) /
                         TerrainWidthZ * GridCellsZ,
                     rowCell)) {
        return OffTerrain();
    }
    const int64_t b = (GridCellsZ - 1) - rowCell;
    if (!InLookupGrid(a, b)) {
        return OffTerrain();
    }
    uint16_t vertex[6] = {};
    if (!CellVertices(TerrainGrid[a][b], vertex)) {
        return OffTerrain();
    }

    // Angle sum in the x/z plane against the cell's first triangle; anything
    // else, a NaN from a point on a corner included, takes the second.
    const uint16_t* triangle = vertex;
    TD3DVector u[3];
    for (int i = 0; i < 3; ++i) {
        const TD3DVertex& v = Terrain.Vertices[triangle[i]];
        u[i] = VectorNormalize(TD3DVector{v.x - X, 0, v.z - Z});
    }
    const double sum = static_cast<double>(AngleOf(VectorDot(u[0], u[1]))) +
                       static_cast<double>(AngleOf(VectorDot(u[1], u[2]))) +
                       static_cast<double>(AngleOf(VectorDot(u[0], u[2])));
    if (!(std::fabs(sum - kFullTurn) < kFullTurnTolerance)) {
        triangle = vertex + 3;
    }

    const TD3DVector v0 = PositionOf(triangle[0]);
    const TD3DVector n = VectorCross(VectorSubtract(PositionOf(triangle[1]), v0),
                                     VectorSubtract(PositionOf(triangle[2]), v0));
    if (n.y == 0.0f) {
        return OffTerrain();
    }
    TerrainNormal = n;
    return static_cast<float>(-(static_cast<double>(n.x) * X + static_cast<double>(n.z) * Z -
                                static_cast<double>(VectorDot(n, v0))) /
                              n.y);
}
