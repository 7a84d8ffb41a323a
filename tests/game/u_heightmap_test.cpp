// Building the height field from a bitmap: layout, heights, normals, texture
// coordinates and the refusals of bitmaps the fixed arrays cannot hold.
#include "game/u_heightmap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/graphics.h"
#include "platform/vcl/sysutils.h"

namespace {

// Pixel colours here are 0x00RRGGBB, as TBitmap keeps them.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

class HeightmapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "heightmap_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
        T = std::make_unique<TD3DHeightSurfaceTerrain>();
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // Writes a 24-bit BMP whose pixel (x, y) is colour(x, y).
    std::string WriteMap(const std::string& name, int width, int height,
                         const std::function<uint32_t(int, int)>& colour) {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels[static_cast<size_t>(y) * width + x] = colour(x, y);
            }
        }
        TBitmap bitmap;
        bitmap.SetImage(width, height, 24, std::move(pixels));
        const std::string path = (Dir / name).string();
        bitmap.SaveToFile(path);
        return path;
    }
    std::string WriteFlat(const std::string& name, int width, int height, uint32_t grey) {
        return WriteMap(name, width, height, [grey](int, int) { return Rgb(grey, grey, grey); });
    }

    // The game's parameters.
    void UseGameParameters(const std::string& file) {
        T->FileName = file;
        T->StepX = T->StepY = 4;
        T->ScaleX = T->ScaleZ = 100.0f;
        T->HeightScale = 5.0f;
        T->TexRepeatU = T->TexRepeatV = 20.0f;
        T->Origin = TD3DVector{-12800, 0, -12800};
    }

    std::filesystem::path Dir;
    // Too large for the stack.
    std::unique_ptr<TD3DHeightSurfaceTerrain> T;
};

TEST_F(HeightmapTest, GameMapFillsTheVertexArrayWithAFlatUpFacingGrid) {
    UseGameParameters(WriteFlat("height.bmp", 256, 256, 100));
    BuildHeightTerrain(*T);

    EXPECT_EQ(T->GridWidth, 64);
    EXPECT_EQ(T->GridHeight, 64);
    EXPECT_EQ(T->NumVertices, 4096);
    EXPECT_EQ(T->NumIndices, 23814);
    EXPECT_EQ(T->HeightBitmap, nullptr);
    for (int i = 0; i < T->NumVertices; ++i) {
        const TD3DVertex& v = T->Vertices[i];
        ASSERT_EQ(v.nx, 0.0f) << i;
        ASSERT_EQ(v.ny, 1.0f) << i;
        ASSERT_EQ(v.nz, 0.0f) << i;
        ASSERT_EQ(v.y, 500.0f) << i;
    }
    EXPECT_EQ(T->Heights[17][40], 100);

    // Vertex l * 64 + m: column l along x, row m along z, 400 units apart.
    const TD3DVertex& v = T->Vertices[5 * 64 + 9];
    EXPECT_EQ(v.x, -12800.0f + 5 * 400);
    EXPECT_EQ(v.z, -12800.0f + 9 * 400);
    EXPECT_FLOAT_EQ(v.tu, 5.0f / 64 * 20);
    EXPECT_FLOAT_EQ(v.tv, 9.0f / 64 * 20);
    // The last column and row stop short of the full repeat: 63 / 64 x 20.
    EXPECT_EQ(T->Vertices[63 * 64 + 0].tu, 19.6875f);
    EXPECT_EQ(T->Vertices[0 * 64 + 63].tv, 19.6875f);
    EXPECT_EQ(T->Vertices[63 * 64 + 63].x, 12400.0f);

    // Cell (A, c) = (2, 5): number 2 * 63 + 5, first triangle
    // (v(2,6), v(3,5), v(2,5)), second (v(2,6), v(3,6), v(3,5)).
    const uint16_t* cell = &T->Indices[6 * (2 * 63 + 5)];
    const std::vector<uint16_t> expected = {134, 197, 133, 134, 198, 197};
    EXPECT_EQ(std::vector<uint16_t>(cell, cell + 6), expected);
}

TEST_F(HeightmapTest, HeightsComeFromTheRedByteOfTheSampledPixels) {
    // Steps 2 and 3 on a 7 x 8 bitmap: Trunc(3.5) = 3 columns, Trunc(2.67) = 2 rows.
    // Green and blue carry other values so that only red can give the heights.
    T->FileName =
        WriteMap("colours.bmp", 7, 8, [](int x, int y) { return Rgb(10 * x + y, 200, 7 + x); });
    T->StepX = 2;
    T->StepY = 3;
    T->ScaleX = 10.0f;
    T->ScaleZ = 20.0f;
    T->HeightScale = 0.5f;
    T->TexRepeatU = 6.0f;
    T->TexRepeatV = 4.0f;
    T->Origin = TD3DVector{1, 2, 3};
    BuildHeightTerrain(*T);

    ASSERT_EQ(T->GridWidth, 3);
    ASSERT_EQ(T->GridHeight, 2);
    ASSERT_EQ(T->NumVertices, 6);
    EXPECT_EQ(T->NumIndices, 12);
    for (int l = 0; l < 3; ++l) {
        for (int m = 0; m < 2; ++m) {
            SCOPED_TRACE("l=" + std::to_string(l) + " m=" + std::to_string(m));
            const int raw = 10 * (2 * l) + 3 * m;
            EXPECT_EQ(T->Heights[l][m], raw);
            const TD3DVertex& v = T->Vertices[l * 2 + m];
            EXPECT_FLOAT_EQ(v.x, 2 * l * 10.0f + 1);
            EXPECT_FLOAT_EQ(v.y, raw * 0.5f + 2);
            EXPECT_FLOAT_EQ(v.z, 3 * m * 20.0f + 3);
            EXPECT_FLOAT_EQ(v.tu, l / 3.0f * 6);
            EXPECT_FLOAT_EQ(v.tv, m / 2.0f * 4);
        }
    }
}

TEST_F(HeightmapTest, SharedVerticesKeepTheLastTrianglesFlatNormal) {
    // One cell of raw corner heights h(l, m); step 1, scale 1.
    const int h[2][2] = {{0, 40}, {10, 90}};  // h[l][m]
    T->FileName = WriteMap("slope.bmp", 2, 2, [&h](int x, int y) {
        const uint32_t g = static_cast<uint32_t>(h[x][y]);
        return Rgb(g, g, g);
    });
    T->StepX = T->StepY = 1;
    T->ScaleX = T->ScaleZ = T->HeightScale = 1.0f;
    BuildHeightTerrain(*T);
    ASSERT_EQ(T->NumIndices, 6);

    // Upward normal of the plane through three grid points with du, dv the
    // height gains per unit along x and z: (-du, 1, -dv) normalised.
    const auto upNormal = [](double du, double dv) {
        const double len = std::sqrt(du * du + 1 + dv * dv);
        return std::vector<double>{-du / len, 1 / len, -dv / len};
    };
    // First triangle (0,1), (1,0), (0,0); second (0,1), (1,1), (1,0).
    const auto first = upNormal(h[1][0] - h[0][0], h[0][1] - h[0][0]);
    const auto second = upNormal(h[1][1] - h[0][1], h[1][1] - h[1][0]);
    const struct {
        int vertex;
        std::vector<double> normal;
    } cases[] = {
        {0 * 2 + 0, first},   // only in the first triangle
        {0 * 2 + 1, second},  // in both: the second wins
        {1 * 2 + 0, second},
        {1 * 2 + 1, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertex);
        const TD3DVertex& v = T->Vertices[c.vertex];
        EXPECT_NEAR(v.nx, c.normal[0], 1e-6);
        EXPECT_NEAR(v.ny, c.normal[1], 1e-6);
        EXPECT_NEAR(v.nz, c.normal[2], 1e-6);
    }
}

TEST_F(HeightmapTest, ZeroScalesBecomeOneAndStaySo) {
    T->FileName = WriteFlat("flat.bmp", 8, 8, 3);
    T->StepX = T->StepY = 4;
    T->Origin = TD3DVector{0, 0, 0};
    BuildHeightTerrain(*T);
    EXPECT_EQ(T->ScaleX, 1.0f);
    EXPECT_EQ(T->ScaleZ, 1.0f);
    EXPECT_EQ(T->HeightScale, 1.0f);
    // Grid point (1, 1) lies at bitmap pixel (4, 4) with raw height 3.
    EXPECT_EQ(T->Vertices[1 * 2 + 1].x, 4.0f);
    EXPECT_EQ(T->Vertices[1 * 2 + 1].y, 3.0f);
    EXPECT_EQ(T->Vertices[1 * 2 + 1].z, 4.0f);

    BuildHeightTerrain(*T);
    EXPECT_EQ(T->ScaleX, 1.0f);
    EXPECT_EQ(T->Vertices[1 * 2 + 1].x, 4.0f);
}

TEST_F(HeightmapTest, GridsWithinTheCapacitiesBuild) {
    const struct {
        int width, height, step;
        int gridWidth, gridHeight, numIndices;
    } cases[] = {
        {1024, 8, 4, 256, 2, 6 * 255},  // 512 points, 256 along x: fits
        {8, 1024, 4, 2, 256, 6 * 255},
        {4, 4, 4, 1, 1, 0},  // a single point, no cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        UseGameParameters(WriteFlat("fits.bmp", c.width, c.height, 9));
        T->StepX = T->StepY = c.step;
        BuildHeightTerrain(*T);
        EXPECT_EQ(T->GridWidth, c.gridWidth);
        EXPECT_EQ(T->GridHeight, c.gridHeight);
        EXPECT_EQ(T->NumVertices, c.gridWidth * c.gridHeight);
        EXPECT_EQ(T->NumIndices, c.numIndices);
        EXPECT_EQ(T->HeightBitmap, nullptr);
    }
}

TEST_F(HeightmapTest, OversizedGridsAndBadStepsAreRefusedWithoutTouchingTheArrays) {
    const struct {
        int width, height, stepX, stepY;
        std::string message;
    } cases[] = {
        {260, 260, 4, 4, "gives a 65 x 65 grid; at most 4096 points fit"},
        {1028, 4, 4, 4, "gives a 257 x 1 grid; at most 256 points fit along an axis"},
        {4, 1028, 4, 4, "gives a 1 x 257 grid; at most 256 points fit along an axis"},
        {8, 8, 0, 4, "grid steps must be positive"},
        {8, 8, 4, -1, "grid steps must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A previous good build that a refusal must leave as it was.
        UseGameParameters(WriteFlat("good.bmp", 12, 8, 50));
        BuildHeightTerrain(*T);
        ASSERT_EQ(T->NumVertices, 6);

        const std::string file = WriteFlat("big.bmp", c.width, c.height, 70);
        UseGameParameters(file);
        T->StepX = c.stepX;
        T->StepY = c.stepY;
        try {
            BuildHeightTerrain(*T);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
            EXPECT_NE(e.Message.find(file), std::string::npos) << e.Message;
        }
        EXPECT_EQ(T->HeightBitmap, nullptr);
        EXPECT_EQ(T->GridWidth, 3);
        EXPECT_EQ(T->GridHeight, 2);
        EXPECT_EQ(T->NumVertices, 6);
        EXPECT_EQ(T->NumIndices, 12);
        EXPECT_EQ(T->Heights[0][0], 50);
        EXPECT_EQ(T->Vertices[0].y, 250.0f);
        EXPECT_EQ(T->Vertices[6].y, 0.0f);
    }
}

TEST_F(HeightmapTest, MissingOrUnreadableBitmapRaisesAndFreesTheBitmap) {
    UseGameParameters((Dir / "no_such_height.bmp").string());
    EXPECT_THROW(BuildHeightTerrain(*T), EFOpenError);
    EXPECT_EQ(T->HeightBitmap, nullptr);

    const std::filesystem::path garbage = Dir / "garbage.bmp";
    {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("BM this is not a bitmap", f);
        std::fclose(f);
    }
    UseGameParameters(garbage.string());
    EXPECT_THROW(BuildHeightTerrain(*T), EInvalidGraphic);
    EXPECT_EQ(T->HeightBitmap, nullptr);
    EXPECT_EQ(T->NumVertices, 0);
}

}  // namespace
