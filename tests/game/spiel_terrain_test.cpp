// The lookup grid over the built terrain and HeightAt: range limits, the choice
// of triangle within a cell, corners, and inputs the game's grid never gives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "platform/vcl/graphics.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Raw height of grid point (l, m) on the hilly test map: irregular enough that
// no cell is planar.
int HillRaw(int l, int m) {
    return (l * 37 + m * 91 + l * m * 29) % 256;
}
// World height of grid point (l, m) with the game's height scale.
double HillHeight(int l, int m) {
    return 5.0 * HillRaw(l, m);
}
// World x (or z) of grid column (or row) i.
float GridCoord(int i) {
    return -12800.0f + 400.0f * i;
}

struct Normal {
    double x, y, z;
};

// Expected height and normal on cell (A, c) at (u, w) from its lower corner,
// from the plane of the first triangle (corners (0,0), (400,0), (0,400)) or of
// the second ((400,400), (400,0), (0,400)). A plane's upward normal with the
// game's grid is 160000 * (-dh/dx, 1, -dh/dz).
double PlaneHeight(int A, int c, double u, double w, bool first) {
    const double h00 = HillHeight(A, c), h10 = HillHeight(A + 1, c);
    const double h01 = HillHeight(A, c + 1), h11 = HillHeight(A + 1, c + 1);
    if (first) {
        return h00 + (h10 - h00) * u / 400 + (h01 - h00) * w / 400;
    }
    return h11 + (h11 - h01) * (u - 400) / 400 + (h11 - h10) * (w - 400) / 400;
}
Normal PlaneNormal(int A, int c, bool first) {
    const double h00 = HillHeight(A, c), h10 = HillHeight(A + 1, c);
    const double h01 = HillHeight(A, c + 1), h11 = HillHeight(A + 1, c + 1);
    if (first) {
        return {-400 * (h10 - h00), 160000, -400 * (h01 - h00)};
    }
    return {-400 * (h11 - h01), 160000, -400 * (h11 - h10)};
}

void ExpectNormal(const Normal& n) {
    EXPECT_NEAR(TerrainNormal.x, n.x, 1e-3);
    EXPECT_NEAR(TerrainNormal.y, n.y, 1e-3);
    EXPECT_NEAR(TerrainNormal.z, n.z, 1e-3);
}
void ExpectOffTerrain(float height) {
    EXPECT_EQ(height, 0.0f);
    EXPECT_EQ(TerrainNormal.x, 0.0f);
    EXPECT_EQ(TerrainNormal.y, 1.0f);
    EXPECT_EQ(TerrainNormal.z, 0.0f);
}

class HeightAtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "heightat_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // Builds the global terrain with the game's parameters from a bitmap whose
    // pixel (x, y) has grey level raw(x, y), then fills the lookup grid.
    void BuildWorld(int size, const std::function<int(int, int)>& raw, int step = 4) {
        std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const auto g = static_cast<uint32_t>(raw(x, y));
                pixels[static_cast<size_t>(y) * size + x] = (g << 16) | (g << 8) | g;
            }
        }
        TBitmap bitmap;
        bitmap.SetImage(size, size, 24, std::move(pixels));
        const std::string path = (Dir / "height.bmp").string();
        bitmap.SaveToFile(path);

        Terrain.FileName = path;
        Terrain.StepX = Terrain.StepY = step;
        Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
        Terrain.HeightScale = 5.0f;
        Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
        Terrain.Origin = TD3DVector{-12800, 0, -12800};
        BuildHeightTerrain(Terrain);
        FillTerrainGrid();
    }
    void BuildHills() {
        BuildWorld(256, [](int x, int y) { return HillRaw(x / 4, y / 4); });
    }

    std::filesystem::path Dir;
};

TEST_F(HeightAtTest, FlatMapGivesItsHeightEverywhereInRangeAndZeroOutside) {
    BuildWorld(256, [](int, int) { return 37; });
    const float below = std::nextafter(12400.0f, 0.0f);
    const struct {
        float x, z;
    } inside[] = {
        {0, 0},          {123.4f, -5678.9f}, {12399, 0},       {below, 0},
        {0, -below},     {-below, below},    {-12000, -12000},  // on a cell corner
        {-11999.5f, 30},
    };
    for (const auto& p : inside) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.z));
        EXPECT_NEAR(HeightAt(p.x, p.z), 185.0f, 1e-3);
        ExpectNormal({0, 160000, 0});
    }

    const struct {
        float x, z;
    } outside[] = {
        {12400, 0}, {0, -12400},  {-12400, 0},  {0, 12400}, {-12600, 100},  // first strip
        {20000, 0}, {kInf, 0},    {-kInf, 5},   {0, kInf},  {kNaN, 0},
        {0, kNaN},  {kNaN, kNaN}, {kNaN, kInf},
    };
    for (const auto& p : outside) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.z));
        ASSERT_NE(HeightAt(0, 0), 0.0f);  // leaves the flat normal to be replaced
        ExpectOffTerrain(HeightAt(p.x, p.z));
    }
}

TEST_F(HeightAtTest, LookupGridStoresEachCellWithZMirrored) {
    for (auto& column : TerrainGrid) {
        for (int32_t& entry : column) {
            entry = -1;
        }
    }
    BuildHills();
    EXPECT_EQ(TerrainWidthX, 25600.0f);
    EXPECT_EQ(TerrainWidthZ, 25600.0f);
    EXPECT_EQ(GridCellsX, 64);
    EXPECT_EQ(GridCellsZ, 64);

    const struct { int a, c; } cells[] = {{0, 0}, {1, 1}, {10, 20}, {62, 0}, {0, 62}, {62, 62}};
    for (const auto& cell : cells) {
        SCOPED_TRACE(std::to_string(cell.a) + ", " + std::to_string(cell.c));
        EXPECT_EQ(TerrainGrid[cell.a][63 - cell.c], 6 * (cell.a * 63 + cell.c));
    }
    // No grid cell maps to column 63 or to row 0.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(TerrainGrid[63][i], 0) << i;
        EXPECT_EQ(TerrainGrid[i][0], 0) << i;
    }
}

TEST_F(HeightAtTest, EachSideOfTheDiagonalUsesItsOwnTrianglesPlane) {
    BuildHills();
    const struct {
        int A, c;
        float u, w;  // from the cell's lower corner
        bool first;
    } cases[] = {
        {10, 20, 100, 100, true},
        {10, 20, 300, 300, false},
        {10, 20, 50, 300, true},
        {10, 20, 350, 100, false},
        {20, 30, 195, 195, true},
        {20, 30, 205, 205, false},
        {1, 1, 10, 10, true},
        {62, 62, 390, 390, false},
        {41, 7, 0.5f, 390, true},
        // On the first triangle's outer edges (even A and c keep the tie in this cell).
        {30, 12, 250, 0, true},
        {30, 12, 0, 250, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.A) + ", " + std::to_string(c.c) + " at " +
                     std::to_string(c.u) + ", " + std::to_string(c.w));
        // The two planes must differ here, or the case shows nothing.
        ASSERT_GT(std::fabs(PlaneHeight(c.A, c.c, c.u, c.w, true) -
                            PlaneHeight(c.A, c.c, c.u, c.w, false)),
                  1.0);
        const float h = HeightAt(GridCoord(c.A) + c.u, GridCoord(c.c) + c.w);
        EXPECT_NEAR(h, PlaneHeight(c.A, c.c, c.u, c.w, c.first), 0.05);
        ExpectNormal(PlaneNormal(c.A, c.c, c.first));
    }
}

TEST_F(HeightAtTest, GridPointsOnAFirstTriangleCornerFallToTheSecondTriangle) {
    BuildHills();
    // A grid point (l, m) lands in cell (l - l mod 2, m - m mod 2) by the tie to
    // even; it is then a corner of that cell's first triangle unless both are odd.
    const struct {
        int l, m;
        double height;
    } cases[] = {
        // Lower corner: the second triangle's plane extended to it.
        {32, 32, HillHeight(32, 33) + HillHeight(33, 32) - HillHeight(33, 33)},
        {10, 20, HillHeight(10, 21) + HillHeight(11, 20) - HillHeight(11, 21)},
        // Corners the second triangle shares: exactly their own height.
        {11, 20, HillHeight(11, 20)},
        {10, 21, HillHeight(10, 21)},
        {11, 21, HillHeight(11, 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.l) + ", " + std::to_string(c.m));
        const float h = HeightAt(GridCoord(c.l), GridCoord(c.m));
        EXPECT_NEAR(h, c.height, 0.05);
        ExpectNormal(PlaneNormal(c.l - c.l % 2, c.m - c.m % 2, false));
    }
    ASSERT_GT(std::fabs(HillHeight(32, 32) - cases[0].height), 1.0);
}

TEST_F(HeightAtTest, OtherStepsAndTinyMapsNeverLeaveTheArrays) {
    const struct { int size, step; } worlds[] = {{128, 2}, {512, 8}, {4, 4}, {8, 4}};
    for (const auto& world : worlds) {
        SCOPED_TRACE(std::to_string(world.size) + " step " + std::to_string(world.step));
        BuildWorld(
            world.size, [](int x, int y) { return (x * 7 + y * 3) % 256; }, world.step);
        for (const auto& column : TerrainGrid) {
            for (const int32_t k : column) {
                ASSERT_EQ(k % 6, 0);
                ASSERT_TRUE(k == 0 || k + 5 < Terrain.NumIndices) << k;
            }
        }
        for (float x = -12399; x < 12400; x += 397) {
            for (float z = -12399; z < 12400; z += 397) {
                ASSERT_TRUE(std::isfinite(HeightAt(x, z))) << x << ", " << z;
            }
        }
    }
    // With step 2 every cell's mirrored row (127 - c) lies past the grid's 64
    // rows: nothing is stored, and lookups there find no cell.
    BuildWorld(
        128, [](int, int) { return 10; }, 2);
    EXPECT_EQ(GridCellsX, 128);
    for (const auto& column : TerrainGrid) {
        for (const int32_t k : column) {
            ASSERT_EQ(k, 0);
        }
    }
    ExpectOffTerrain(HeightAt(0, 0));
    ExpectOffTerrain(HeightAt(-12000, -12000));
    // A single grid point has no cell at all.
    BuildWorld(4, [](int, int) { return 10; });
    ASSERT_EQ(Terrain.NumIndices, 0);
    ExpectOffTerrain(HeightAt(-12000, -12000));
}

}  // namespace
