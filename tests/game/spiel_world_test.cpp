// The race world set-up's steps that need no device: projection, shapes and
// planes, trees from a tree map, gates, and the shadow mesh's offset and bound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "platform/vcl/graphics.h"

namespace fs = std::filesystem;

namespace {

constexpr float kFlat = 185;  // raw 37 x height scale 5

void ExpectVector(const TD3DVector& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-3) << "x";
    EXPECT_NEAR(v.y, y, 1e-3) << "y";
    EXPECT_NEAR(v.z, z, 1e-3) << "z";
}
// The point order decides which side the normal is on. Its length is not 1, so callers normalise
// it.
TD3DVector Normal(const TD3DVector* p) {
    return VectorCross(VectorSubtract(p[1], p[0]), VectorSubtract(p[2], p[0]));
}

class WorldTest : public ::testing::Test {
  protected:
    // Built once for the suite, since the tests just read the terrain. The fields come first, then
    // the mesh, then the lookup grid that HeightAt() reads.
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "world_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
        TBitmap bitmap;
        bitmap.SetImage(256, 256, 24, std::vector<uint32_t>(256 * 256, 0x252525));
        bitmap.SaveToFile((Dir / "height.bmp").string());
        Terrain.FileName = (Dir / "height.bmp").string();
        Terrain.StepX = Terrain.StepY = 4;
        Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
        Terrain.HeightScale = 5.0f;
        Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
        Terrain.Origin = TD3DVector{-12800, 0, -12800};
        BuildHeightTerrain(Terrain);
        FillTerrainGrid();
    }
    static void TearDownTestSuite() { fs::remove_all(Dir); }
    void SetUp() override {
        for (TTree& t : Trees) {
            t = TTree{};
        }
    }
    // A white tree map with the given marks (column, row, TColor).
    static std::unique_ptr<TBitmap> Map(int size,
                                        const std::vector<std::array<uint32_t, 3>>& marks) {
        std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, 0xFFFFFF);
        for (const auto& m : marks) {
            // TColor red, 0x0000FF, has to become 0xFF0000: the low and high bytes change places
            // and green stays.
            const uint32_t c = m[2];
            // TColor $00BBGGRR to the bitmap's 0x00RRGGBB.
            pixels[static_cast<size_t>(m[1]) * size + m[0]] =
                ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        }
        auto b = std::make_unique<TBitmap>();
        b->SetImage(size, size, 24, std::move(pixels));
        return b;
    }
    static fs::path Dir;
};
fs::path WorldTest::Dir;

TEST_F(WorldTest, ProjectionOfTheRace) {
    TD3DMatrix m{};
    MakeRaceProjection(m);
    // The values are those of a left-handed projection with the near plane at 50 and the far plane
    // at 25000: _33 = 25000 / 24950 = 1.002004 and _43 = -50 x _33 = -50.1002. _22 is the
    // cotangent of 22.5 degrees, a vertical field of view of 45.
    EXPECT_NEAR(m._11, 1.8961f, 1e-4);
    EXPECT_NEAR(m._22, 2.4142f, 1e-4);
    EXPECT_NEAR(m._33, 1.002004f, 1e-6);
    EXPECT_EQ(m._34, 1.0f);
    EXPECT_NEAR(m._43, -50.1002f, 1e-3);
    EXPECT_EQ(m._44, 0.0f);
}

TEST_F(WorldTest, ShapesPlanesAndBoxes) {
    DefineWorldShapes();
    ExpectVector(VectorNormalize(Normal(&GatePlanes[0])), 1, 0, 0);  // into the opening
    ExpectVector(VectorNormalize(Normal(&GatePlanes[3])), -1, 0, 0);
    ExpectVector(VectorNormalize(Normal(GateMidPlane)), 0, 0, -1);
    // Points 0 to 7 are the corners; 8 to 11 lie halfway along x, at -550, on both z faces at foot
    // and top.
    const float left[12][3] = {{-600, 0, -50},  {-500, 0, -50},   {-500, 0, 50},
                               {-600, 0, 50},   {-600, 600, -50}, {-500, 600, -50},
                               {-500, 600, 50}, {-600, 600, 50},  {-550, 0, -50},
                               {-550, 0, 50},   {-550, 600, -50}, {-550, 600, 50}};
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ExpectVector(GatePostBoxLeft[i], left[i][0], left[i][1], left[i][2]);
        // The right post is the left one moved by 1100, which leaves an opening from -500 to 500.
        ExpectVector(GatePostBoxRight[i], left[i][0] + 1100, left[i][1], left[i][2]);
    }
    ExpectVector(GatePostBoxRight[0], 500, 0, -50);
    ExpectVector(TreeBox[0], -15, 0, -15);
    ExpectVector(TreeBox[6], 15, 50, 15);
    ExpectVector(TreeBox[11], 0, 50, 15);

    EXPECT_EQ(TreeQuadVertices[3].x, 320.0f);
    EXPECT_EQ(TreeQuadVertices[3].y, 800.0f);
    EXPECT_EQ(TreeQuadVertices[3].tu, 0.0f);
    EXPECT_EQ(TreeQuadVertices[5].z, 320.0f);
    EXPECT_EQ(TreeQuadVertices[5].tv, 0.0f);
    EXPECT_EQ(TreeQuadVertices[0].color, 0xFFFFFFFFu);
    // Each quad is two triangles on a shared edge, 1-2 and 5-6. Triangles 0, 1, 2 and 1, 2, 3 wind
    // opposite ways, so back-face culling would drop one of them.
    const uint16_t indices[12] = {0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(TreeQuadIndices[i], indices[i]);
    }
    EXPECT_EQ(WaterQuad[1].z, 30000.0f);
    EXPECT_EQ(WaterQuad[1].tv, 30.0f);
    EXPECT_EQ(WaterQuad[2].x, 30000.0f);
    EXPECT_EQ(WaterQuad[3].color, 0x00FFFFFFu);
}

TEST_F(WorldTest, TreesFromTheMapColumnByColumn) {
    Trees[3].TextureIndex = 2;  // kept by a mark of an unlisted colour
    // Bitmap columns run along z and rows along x, 100 units a pixel: mark (10, 20) stands at x =
    // -12800 + 20 x 100 = -10800 and z = -11800. Records fill in map order, whatever the order of
    // this list. Trees sink 15 into the ground, and near the edge the looked-up height is 0, hence
    // -15.
    PlaceTrees(*Map(256, {{10, 20, 0x0000FF},
                          {0, 0, 0x008000},
                          {1, 5, 0xFF0000},
                          {0, 200, 0x0000FF},
                          {2, 0, 0x00FF00}}));
    ExpectVector(Trees[0].Position, -12800, -15, -12800);  // off the lookup: height 0
    EXPECT_EQ(Trees[0].TextureIndex, 1);
    ExpectVector(Trees[1].Position, 7200, -15, -12800);
    EXPECT_EQ(Trees[1].TextureIndex, 0);
    ExpectVector(Trees[2].Position, -12300, -15, -12700);
    EXPECT_EQ(Trees[2].TextureIndex, 2);
    ExpectVector(Trees[3].Position, -12800, -15, -12600);
    EXPECT_EQ(Trees[3].TextureIndex, 2);
    ExpectVector(Trees[4].Position, -10800, kFlat - 15, -11800);
    EXPECT_EQ(Trees[4].TextureIndex, 0);
    ExpectVector(Trees[5].Position, 0, 0, 0);  // untouched
}

TEST_F(WorldTest, TreeMapsBeyondTheRecordsOrSmallerThanTheGrid) {
    // 150 marks: the first hundred fill the records, the rest are ignored.
    std::vector<std::array<uint32_t, 3>> marks;
    for (uint32_t i = 0; i < 150; ++i) {
        marks.push_back({i, 7, 0xFF0000});
    }
    PlaceTrees(*Map(256, marks));
    ExpectVector(Trees[99].Position, -12100, kFlat - 15, -12800 + 99 * 100);
    EXPECT_EQ(Trees[99].TextureIndex, 2);

    // A 128 x 128 map: nothing outside it counts as marked.
    for (TTree& t : Trees) {
        t = TTree{};
    }
    // If pixels outside the map counted, column 0, row 128 would come first and take record 0.
    // Instead that record holds the corner mark, at -12800 + 127 x 100 = -100.
    PlaceTrees(*Map(128, {{127, 127, 0x0000FF}}));
    ExpectVector(Trees[0].Position, -100, kFlat - 15, -100);
    ExpectVector(Trees[1].Position, 0, 0, 0);
}

TEST_F(WorldTest, GatesStandOnTheTerrainAndTheArrowPointsAtTheFirst) {
    // NextGate is an index into GateOrder, so after its reset to 0 the arrow aims at gate
    // GateOrder[0] = 2, 100 above its foot. The 3 set below shows that PlaceGates() does the
    // reset.
    GateOrder[0] = 2;
    Cars[1].NextGate = 3;
    PlaceGates();
    const float want[5][4] = {{400, kFlat, 900, 0.7853982f},
                              {-6000, kFlat, 8000, -0.5235988f},
                              {8000, kFlat, 8000, -0.5235988f},
                              {6000, kFlat - 15, -8000, -0.7853982f},
                              {-9000, kFlat - 25, -7000, 1.7453293f}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ExpectVector(Gates[i].Position, want[i][0], want[i][1], want[i][2]);
        EXPECT_EQ(Gates[i].Angle, want[i][3]);
        // Rotation first: the gate's own +x runs along (cos a, 0, -sin a).
        TD3DVector p;
        // The other order would swing the gate around the world's origin. For gate 0, turned by 45
        // degrees, the point lands at x = 400 + 353.55 and z = 900 - 353.55.
        TransformPoint(MakeVector(500, 0, 0), Gates[i].World, p);
        ExpectVector(p, want[i][0] + 500 * std::cos(want[i][3]), want[i][1],
                     want[i][2] - 500 * std::sin(want[i][3]));
    }
    EXPECT_EQ(Cars[1].NextGate, 0);
    ExpectVector(ArrowTarget, 8000, kFlat + 100, 8000);
}

TEST(ShadowMesh, OffsetOnceAndBoundedToItsBuffer) {
    TGeometry mesh;
    mesh.Vertices.SetLength(100);
    mesh.NumVertices = 100;
    mesh.Indices.SetLength(9);
    // With 82 vertices kept, index 82 is one too high, so the whole middle triangle goes and 3, 4,
    // 5 move up to position 3.
    const uint16_t idx[9] = {0, 1, 2, 80, 81, 82, 3, 4, 5};
    for (int i = 0; i < 9; ++i) {
        mesh.Indices[i] = idx[i];
    }
    mesh.NumIndices = 9;
    EXPECT_FALSE(BoundShadowMesh(mesh));
    EXPECT_EQ(mesh.NumVertices, 82u);
    ASSERT_EQ(mesh.NumIndices, 6u);
    EXPECT_EQ(mesh.Indices[3], 3);
    // The result is true when nothing had to be cut, as on this second call with the mesh already
    // within its bound.
    EXPECT_TRUE(BoundShadowMesh(mesh));

    OffsetShadowMesh(mesh);
    // Vertex 0 started at the origin, so it now shows the offset itself.
    ExpectVector(MakeVector(mesh.Vertices[0].x, mesh.Vertices[0].y, mesh.Vertices[0].z), -5, 5, 10);
}

}  // namespace
