#include <initializer_list>

#include "game/u_heightmap.h"
#include "platform/vcl/system.h"
#include "platform/vcl/sysutils.h"

namespace {

// Owns HeightBitmap for the length of a build, so that it is freed (and the
// field cleared) on every way out, exceptions included.
class HeightBitmapScope {
  public:
    explicit HeightBitmapScope(TD3DHeightSurfaceTerrain& terrain) : FTerrain(terrain) {
        FTerrain.HeightBitmap = new TBitmap();
    }
    ~HeightBitmapScope() { FreeAndNil(FTerrain.HeightBitmap); }
    HeightBitmapScope(const HeightBitmapScope&) = delete;
    HeightBitmapScope& operator=(const HeightBitmapScope&) = delete;

  private:
    TD3DHeightSurfaceTerrain& FTerrain;
};

// The arrays are fixed; a bitmap too large for them is refused up front rather
// than cut down, so a build either fits whole or changes nothing.
void CheckCapacity(const std::string& fileName, int32_t gridWidth, int32_t gridHeight) {
    const int64_t w = gridWidth;
    const int64_t h = gridHeight;
    std::string limit;
    if (w > kTerrainMaxSide || h > kTerrainMaxSide) {
        limit = std::to_string(kTerrainMaxSide) + " points fit along an axis";
    } else if (w * h > kTerrainMaxVertices) {
        limit = std::to_string(kTerrainMaxVertices) + " points fit";
    } else if (w > 1 && h > 1 && 6 * (w - 1) * (h - 1) > kTerrainMaxIndices) {
        limit = std::to_string(kTerrainMaxIndices) + " indices fit";
    } else {
        return;
    }
    throw Exception("Height map " + fileName + " gives a " + std::to_string(w) + " x " +
                    std::to_string(h) + " grid; at most " + limit);
}

TD3DVector Position(const TD3DVertex& v) {
    return MakeVector(v.x, v.y, v.z);
}

}  // namespace

void BuildHeightTerrain(TD3DHeightSurfaceTerrain& Terrain) {
    if (Terrain.ScaleX == 0.0f) {
        Terrain.ScaleX = 1.0f;
    }
    if (Terrain.ScaleZ == 0.0f) {
        Terrain.ScaleZ = 1.0f;
    }
    if (Terrain.HeightScale == 0.0f) {
        Terrain.HeightScale = 1.0f;
    }
    if (Terrain.StepX <= 0 || Terrain.StepY <= 0) {
        throw Exception("Height map " + Terrain.FileName + ": grid steps must be positive (StepX " +
                        std::to_string(Terrain.StepX) + ", StepY " + std::to_string(Terrain.StepY) +
                        ")");
    }

    HeightBitmapScope bitmapScope(Terrain);
    TBitmap& bitmap = *Terrain.HeightBitmap;
    bitmap.LoadFromFile(Terrain.FileName);

    const auto gridWidth =
        static_cast<int32_t>(Trunc(static_cast<double>(bitmap.Width()) / Terrain.StepX));
    const auto gridHeight =
        static_cast<int32_t>(Trunc(static_cast<double>(bitmap.Height()) / Terrain.StepY));
    CheckCapacity(Terrain.FileName, gridWidth, gridHeight);

    Terrain.GridWidth = gridWidth;
    Terrain.GridHeight = gridHeight;
    Terrain.NumVertices = 0;
    Terrain.NumIndices = 0;

    TCanvas* canvas = bitmap.Canvas();
    const TD3DVector up = MakeVector(0, 1, 0);
    for (int32_t l = 0; l < gridWidth; ++l) {
        for (int32_t m = 0; m < gridHeight; ++m) {
            // $00BBGGRR: the red byte is the raw height (a grey map's level).
            const TColor p = canvas->Pixel(l * Terrain.StepX, m * Terrain.StepY);
            const int32_t h = p % 256;
            Terrain.Heights[l][m] = h;
            const TD3DVector position = MakeVector(
                static_cast<float>(static_cast<double>(l * Terrain.StepX) * Terrain.ScaleX +
                                   Terrain.Origin.x),
                static_cast<float>(static_cast<double>(h) * Terrain.HeightScale + Terrain.Origin.y),
                static_cast<float>(static_cast<double>(m * Terrain.StepY) * Terrain.ScaleZ +
                                   Terrain.Origin.z));
            // The last column and row stop one step short of a full repeat.
            const auto tu =
                static_cast<float>(static_cast<double>(l) / gridWidth * Terrain.TexRepeatU);
            const auto tv =
                static_cast<float>(static_cast<double>(m) / gridHeight * Terrain.TexRepeatV);
            Terrain.Vertices[Terrain.NumVertices] = MakeVertex(position, up, tu, tv);
            ++Terrain.NumVertices;
        }
    }

    // Vertex numbers are 16-bit; the capacity check keeps them below 4096.
    const auto v = [gridHeight](int32_t a, int32_t b) {
        return static_cast<uint16_t>(a * gridHeight + b);
    };
    for (int32_t a = 0; a <= gridWidth - 2; ++a) {
        for (int32_t c = 0; c <= gridHeight - 2; ++c) {
            uint16_t* cell = &Terrain.Indices[Terrain.NumIndices];
            cell[0] = v(a, c + 1);
            cell[1] = v(a + 1, c);
            cell[2] = v(a, c);
            cell[3] = v(a, c + 1);
            cell[4] = v(a + 1, c + 1);
            cell[5] = v(a + 1, c);
            Terrain.NumIndices += 6;
        }
    }

    // Flat shading per triangle: a shared vertex keeps the last triangle's normal.
    for (int32_t t = 0; t < Terrain.NumIndices / 3; ++t) {
        TD3DVertex& v0 = Terrain.Vertices[Terrain.Indices[3 * t]];
        TD3DVertex& v1 = Terrain.Vertices[Terrain.Indices[3 * t + 1]];
        TD3DVertex& v2 = Terrain.Vertices[Terrain.Indices[3 * t + 2]];
        const TD3DVector p0 = Position(v0);
        const TD3DVector n = VectorNormalize(
            VectorCross(VectorSubtract(Position(v1), p0), VectorSubtract(Position(v2), p0)));
        for (TD3DVertex* vertex : {&v0, &v1, &v2}) {
            vertex->nx = n.x;
            vertex->ny = n.y;
            vertex->nz = n.z;
        }
    }
}
