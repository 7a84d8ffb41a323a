// The generated shapes: counts, array layout, winding and normals of every
// kind, the property rules, the build events and the size bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"

namespace {

// Checks the vertex and index arrays that TWDirectObject builds, as plain numbers and without
// drawing. The usual path is to switch AutoRebuild off, set kind, segments and sizes, then call
// Start with an engine, which computes the counts, sizes the arrays and fills them. Expected
// values come from geometry: cell counts per face, cross products, and sines and cosines of ring
// angles. Other tests cover what the setters refuse, the order of the build events, shapes too
// large to build, and starting through a form.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// Double precision keeps the rounding of the checks well below that of the float vertices they
// examine.
struct Vec {
    double x, y, z;
};
Vec Pos(const TD3DVertex& v) {
    return {v.x, v.y, v.z};
}
Vec Sub(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// An engine for builds: building calls no DirectX, so the form's TWDirectX
// need not be started.
class ShapeTest : public testing::Test {
  protected:
    test_support::TLayerForm form;
    // Initialised from form, so it has to stay declared after it.
    TWDirectX* engine = form.DX;

    // The triangle list as vertices, whether indexed or not.
    static std::vector<TD3DVertex> Triangles(TWDirectObject& o) {
        std::vector<TD3DVertex> out;
        if (o.Indexed()) {
            // Looks every index up, which turns the shared vertices back into three per triangle.
            // Both layouts can then go through the same checks.
            for (int i = 0; i < o.Indices.Length(); ++i) {
                out.push_back(o.Vertices[o.Indices[i]]);
            }
        } else {
            for (int i = 0; i < o.Vertices.Length(); ++i) {
                out.push_back(o.Vertices[i]);
            }
        }
        return out;
    }
};

// indexedVertices applies to the indexed build, where neighbouring triangles share corners.
// Without indices the count is 3 * triangles.
struct CountCase {
    TWDirectObjectType kind;
    int sx, sy, sz;
    int triangles, indexedVertices;
};

TEST_F(ShapeTest, CountsAndArrayLengthsOfEveryKind) {
    // A face of a by b cells has 2ab triangles and (a + 1)(b + 1) vertices. The 2, 3, 4 box has 4
    // * 26 = 104 triangles and 24 + 30 + 40 = 94 vertices. The 5 by 3 tube has two caps of 5 and
    // three bands of 10, so 40 triangles, and four rings of 6 plus two cap centres, so 26
    // vertices. Planes ignore the segments of their third axis, and ellipsoid and tube ignore
    // those of y.
    const CountCase cases[] = {
        {dxotCube, 1, 1, 1, 12, 24},
        {dxotCube, 2, 3, 4, 4 * (6 + 8 + 12), 2 * 12 + 2 * 15 + 2 * 20},
        {dxotPlaneXY, 3, 2, 7, 12, 12},
        {dxotPlaneXY2, 3, 2, 7, 12, 12},
        {dxotPlaneXZ, 3, 7, 2, 12, 12},
        {dxotPlaneXZ2, 3, 7, 2, 12, 12},
        {dxotPlaneZY, 9, 2, 3, 12, 12},
        {dxotPlaneZY2, 9, 2, 3, 12, 12},
        {dxotEllipse, 4, 9, 1, 16, 12},
        {dxotTube, 5, 1, 3, 40, 26},
    };
    for (const CountCase& c : cases) {
        for (bool indexed : {false, true}) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + (indexed ? " indexed" : ""));
            TWDirectObject o(nullptr);
            o.SetAutoRebuild(false);
            o.SetObjectType(c.kind);
            o.SetSegmentsX(c.sx);
            o.SetSegmentsY(c.sy);
            o.SetSegmentsZ(c.sz);
            o.SetIndexed(indexed);
            // The counts are already right before Start, since they follow from the properties
            // alone.
            EXPECT_EQ(o.CountTriangles(c.kind), c.triangles);
            EXPECT_EQ(o.CountIndices(c.kind), 3 * c.triangles);
            o.Start(engine);
            ASSERT_TRUE(o.Active());
            EXPECT_EQ(o.NumTriangles(), c.triangles);
            EXPECT_EQ(o.NumIndices(), 3 * c.triangles);
            const int vertices = indexed ? c.indexedVertices : 3 * c.triangles;
            EXPECT_EQ(o.NumVertices(), vertices);
            EXPECT_EQ(o.Vertices.Length(), vertices);
            // NumIndices reports 3 * triangles in both modes, but the array itself is filled only
            // when indexed.
            EXPECT_EQ(o.Indices.Length(), indexed ? 3 * c.triangles : 0);
            for (int i = 0; i < o.Indices.Length(); ++i) {
                ASSERT_LT(o.Indices[i], vertices) << "index " << i;
            }
        }
    }
}

// Every triangle turns clockwise seen from where its normal points: the cross
// product of its edges points along the normal and away from the centre.
TEST_F(ShapeTest, EveryTriangleFacesOutwardAlongItsNormals) {
    // Counting through the kinds needs their enumerators from cube to tube to be consecutive.
    for (int kind = dxotCube; kind <= dxotTube; ++kind) {
        for (bool indexed : {false, true}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + (indexed ? " indexed" : ""));
            TWDirectObject o(nullptr);
            o.SetAutoRebuild(false);
            o.SetObjectType(static_cast<TWDirectObjectType>(kind));
            o.SetSegmentsX(6);
            o.SetSegmentsY(3);
            o.SetSegmentsZ(4);
            o.SetSizeX(2);
            o.SetSizeY(1.5f);
            o.SetSizeZ(3);
            // The shape is moved off the origin so that a normal or a direction wrongly taken from
            // the absolute position fails.
            o.SetPositionX(10);
            o.SetPositionY(-4);
            o.SetPositionZ(7);
            o.SetIndexed(indexed);
            o.Start(engine);
            const std::vector<TD3DVertex> t = Triangles(o);
            ASSERT_EQ(t.size(), size_t(3) * o.NumTriangles());
            const Vec centre{10, -4, 7};
            for (size_t i = 0; i < t.size(); i += 3) {
                const Vec n = Cross(Sub(Pos(t[i + 1]), Pos(t[i])), Sub(Pos(t[i + 2]), Pos(t[i])));
                // A triangle without area has no direction, and the facing tests below would mean
                // nothing for it.
                ASSERT_GT(std::sqrt(Dot(n, n)), 1e-6) << "degenerate triangle " << i / 3;
                const Vec mid{(t[i].x + t[i + 1].x + t[i + 2].x) / 3.0,
                              (t[i].y + t[i + 1].y + t[i + 2].y) / 3.0,
                              (t[i].z + t[i + 1].z + t[i + 2].z) / 3.0};
                // The line from the centre to the middle of a triangle leads outward on these
                // convex shapes, and on a plane it leads to the face's front. A positive product
                // means an angle below 90 degrees.
                ASSERT_GT(Dot(n, Sub(mid, centre)), 0) << "triangle " << i / 3 << " faces inward";
                for (size_t k = i; k < i + 3; ++k) {
                    const Vec normal{t[k].nx, t[k].ny, t[k].nz};
                    // The vertex normals of curved shapes are not those of the flat triangle, so
                    // they need only lie on the same side of it.
                    ASSERT_GT(Dot(n, normal), 0) << "triangle " << i / 3 << " vertex " << k - i;
                }
            }
        }
    }
}

struct PlaneCase {
    TWDirectObjectType kind;
    Vec normal;
    // tu at the grid's first vertex (i = 0) for TextureFactor 2.
    float firstTu;
};

TEST_F(ShapeTest, PlanesLieOnTheirFaceWithTheirNormalAndTexture) {
    const PlaneCase cases[] = {
        {dxotPlaneXY, {0, 0, -1}, 2}, {dxotPlaneXY2, {0, 0, 1}, 2}, {dxotPlaneZY, {-1, 0, 0}, 0},
        {dxotPlaneZY2, {1, 0, 0}, 2}, {dxotPlaneXZ, {0, -1, 0}, 0}, {dxotPlaneXZ2, {0, 1, 0}, 2},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        TWDirectObject o(nullptr);
        o.SetAutoRebuild(false);
        o.SetObjectType(c.kind);
        o.SetIndexed(true);
        o.SetTextureFactor(2);
        o.SetSegmentsX(2);
        o.SetSegmentsY(2);
        o.SetSegmentsZ(2);
        o.SetSizeX(1);
        o.SetSizeY(2);
        o.SetSizeZ(3);
        o.Start(engine);
        ASSERT_EQ(o.Vertices.Length(), 9);
        // The sizes are half extents: a size of 2 puts the faces at -2 and 2.
        const Vec half{1, 2, 3};
        for (int i = 0; i < 9; ++i) {
            const TD3DVertex& v = o.Vertices[i];
            ASSERT_EQ(v.nx, c.normal.x);
            ASSERT_EQ(v.ny, c.normal.y);
            ASSERT_EQ(v.nz, c.normal.z);
            // The distance along the normal is the half extent of that axis. For dxotPlaneXZ, y is
            // -2 and the normal's y is -1, which gives 2 on both sides.
            EXPECT_DOUBLE_EQ(
                Dot(Pos(v), c.normal),
                Dot(half, {std::abs(c.normal.x), std::abs(c.normal.y), std::abs(c.normal.z)}));
            EXPECT_GE(v.tu, 0);
            EXPECT_LE(v.tu, 2);
        }
        // The 3 by 3 grid runs from vertex 0 to vertex 8. tv climbs from 0 to the texture factor,
        // while the end at which tu starts depends on the kind.
        EXPECT_EQ(o.Vertices[0].tu, c.firstTu);
        EXPECT_EQ(o.Vertices[0].tv, 0);
        EXPECT_EQ(o.Vertices[8].tv, 2);
    }
}

TEST_F(ShapeTest, DefaultBoxLayout) {
    TWDirectObject o(nullptr);
    // A new object already reports the counts of a one-segment box, although its arrays stay empty
    // until the first build.
    EXPECT_EQ(o.NumTriangles(), 12);
    EXPECT_EQ(o.NumVertices(), 36);
    EXPECT_EQ(o.NumIndices(), 36);
    EXPECT_TRUE(o.Vertices.Empty());
    EXPECT_TRUE(o.Indices.Empty());
    EXPECT_FALSE(o.Active());

    o.Start(engine);
    ASSERT_EQ(o.Vertices.Length(), 36);
    // Each row is x, y, tu, tv of one corner of the first triangle, which lies on the face at z =
    // -1.
    const float want[3][5] = {{-1, -1, 1, 0}, {1, 1, 0, 1}, {1, -1, 0, 0}};
    for (int k = 0; k < 3; ++k) {
        const TD3DVertex& v = o.Vertices[k];
        EXPECT_EQ(v.x, want[k][0]);
        EXPECT_EQ(v.y, want[k][1]);
        EXPECT_EQ(v.z, -1);
        EXPECT_EQ(v.nx, 0);
        EXPECT_EQ(v.ny, 0);
        EXPECT_EQ(v.nz, -1);
        EXPECT_EQ(v.tu, want[k][2]);
        EXPECT_EQ(v.tv, want[k][3]);
    }

    o.SetIndexed(true);  // AutoRebuild: builds again with the same engine
    EXPECT_TRUE(o.Active());
    EXPECT_EQ(o.Vertices.Length(), 24);
    ASSERT_EQ(o.Indices.Length(), 36);
    // Two faces of four vertices each, the second starting at 4. Both are split along the diagonal
    // from first to last corner, but the second is wound the other way because it faces the
    // opposite direction.
    const uint16_t faces[12] = {0, 3, 1, 0, 2, 3, 4, 5, 7, 4, 7, 6};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(o.Indices[i], faces[i]) << i;
    }
    EXPECT_EQ(o.Indices[35], 23);

    o.Stop();
    EXPECT_FALSE(o.Active());
    EXPECT_TRUE(o.Vertices.Empty());
    // Stop empties the vertices but leaves the indices in place. Code that asks whether a shape is
    // built should go by Active, not by the index array.
    EXPECT_EQ(o.Indices.Length(), 36);
    o.Rebuild();
    EXPECT_TRUE(o.Active());
    EXPECT_EQ(o.Vertices.Length(), 24);
}

TEST_F(ShapeTest, EllipsoidRingsAndPoles) {
    TWDirectObject o(nullptr);
    o.SetAutoRebuild(false);
    o.SetObjectType(dxotEllipse);
    o.SetSegmentsX(4);
    o.SetSegmentsZ(1);
    o.SetIndexed(true);
    o.Start(engine);
    EXPECT_EQ(o.NumTriangles(), 16);
    ASSERT_EQ(o.Vertices.Length(), 12);
    EXPECT_EQ(o.Vertices[0].z, 1);
    EXPECT_EQ(o.Vertices[0].nz, 1);
    EXPECT_EQ(o.Vertices[11].z, -1);
    EXPECT_EQ(o.Vertices[11].tv, 1);
    const float pi = 3.14159265f;
    for (int k = 0; k < 2; ++k) {
        // One z segment gives two rings, at 60 and 120 degrees from the upper pole, so z is 0.5
        // and -0.5.
        const float theta = (k + 1) * pi / 3;
        for (int m = 0; m <= 4; ++m) {
            // Vertex 0 is the pole. Each ring then takes 5 vertices for 4 segments, because the
            // seam needs the same point twice, once with tu = 1 and once with tu = 0.
            const TD3DVertex& v = o.Vertices[1 + k * 5 + m];
            EXPECT_NEAR(v.tv, (k + 1) / 3.0f, 1e-6);
            EXPECT_NEAR(v.tu, 1 - m / 4.0f, 1e-6);
            EXPECT_NEAR(v.z, std::cos(theta), 1e-6);
            EXPECT_NEAR(std::hypot(v.x, v.y), std::sin(theta), 1e-6);
        }
        // The ring closes on its first vertex.
        EXPECT_NEAR(o.Vertices[1 + k * 5].x, o.Vertices[5 + k * 5].x, 1e-6);
        EXPECT_NEAR(o.Vertices[1 + k * 5].y, o.Vertices[5 + k * 5].y, 1e-6);
    }
    // The cap is a fan around the pole: every triangle starts at vertex 0 and takes two neighbours
    // on the first ring.
    const uint16_t first[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(o.Indices[i], first[i]);
    }
    // AutoRebuild is off, so the new layout appears only after another Start: 16 triangles of 3
    // vertices.
    o.SetIndexed(false);
    o.Start(engine);
    EXPECT_EQ(o.Vertices.Length(), 48);
}

TEST_F(ShapeTest, TubeHasFlatCapsAndUnscaledNormals) {
    TWDirectObject o(nullptr);
    o.SetAutoRebuild(false);
    o.SetObjectType(dxotTube);
    o.SetSegmentsX(8);
    o.SetSegmentsZ(2);
    o.SetSizeZ(5);
    o.SetIndexed(true);
    o.Start(engine);
    // Two z segments make three rings of 9, plus one centre for each cap.
    ASSERT_EQ(o.Vertices.Length(), 9 * 3 + 2);
    for (int k = 0; k <= 2; ++k) {
        const TD3DVertex& v = o.Vertices[1 + k * 9];
        // z is 5, 0 and -5 over the rings, while the normal's z is 1, 0 and -1: the size of 5 does
        // not enter it. At the rims the normal leans outward and has length above 1.
        EXPECT_FLOAT_EQ(v.z, 5.0f * (1 - k));
        EXPECT_FLOAT_EQ(std::hypot(v.nx, v.ny), 1.0f);
        EXPECT_FLOAT_EQ(v.nz, 1.0f - k);
    }
}

TEST_F(ShapeTest, PropertyRules) {
    TWDirectObject o(nullptr);
    o.SetSegmentsX(0);
    EXPECT_EQ(o.SegmentsX(), 1);
    o.SetSegmentsY(-5);
    EXPECT_EQ(o.SegmentsY(), 1);
    // A size that is negative or not a number becomes 0.
    o.SetSizeX(-2);
    EXPECT_EQ(o.SizeX(), 0);
    o.SetSizeY(std::nanf(""));
    EXPECT_EQ(o.SizeY(), 0);
    // The index count is derived from the triangles and cannot be set. For a generated kind the
    // same goes for the vertex and triangle counts, so these three calls change nothing.
    o.SetNumIndices(99);
    EXPECT_EQ(o.NumIndices(), 36);
    o.SetNumVertices(100);
    o.SetNumTriangles(5);
    EXPECT_EQ(o.NumVertices(), 36);
    EXPECT_EQ(o.NumTriangles(), 12);

    o.SetObjectType(dxotUserDefined);
    o.SetIndexed(true);
    o.SetNumVertices(100);
    EXPECT_EQ(o.NumVertices(), 100);
    // 21,846 triangles would need 65,538 indices, past the limit of 65,535, so the call is refused
    // and the old count of 36 stays. One triangle fewer needs exactly 65,535 and is accepted.
    o.SetNumTriangles(21846);
    EXPECT_EQ(o.NumIndices(), 36);
    o.SetNumTriangles(21845);
    EXPECT_EQ(o.NumTriangles(), 21845);
    EXPECT_EQ(o.NumIndices(), 65535);
    o.SetNumVertices(65536);
    EXPECT_EQ(o.NumVertices(), 100);
    o.SetIndexed(false);
    // Leaving indexed mode replaces the 100 vertices set by hand with three per triangle.
    EXPECT_EQ(o.NumVertices(), 3 * 21845);

    // Without AutoRebuild nothing changes until the next Start.
    TWDirectObject quiet(nullptr);
    quiet.Start(engine);
    quiet.SetAutoRebuild(false);
    quiet.SetSegmentsX(3);
    quiet.SetIndexed(true);
    EXPECT_EQ(quiet.NumTriangles(), 12);
    EXPECT_EQ(quiet.Vertices.Length(), 36);
    quiet.Start(engine);
    // A box of 3 by 1 by 1 cells: 28 triangles, and 8 + 8 + 4 vertices for each of the two sides,
    // 40 in all.
    EXPECT_EQ(quiet.NumTriangles(), 4 * (3 + 3 + 1));
    EXPECT_EQ(quiet.Vertices.Length(), 2 * 8 + 2 * 8 + 2 * 4);
}

TEST_F(ShapeTest, UserDataEventsAndNegativeNormals) {
    TWDirectObject o(nullptr);
    o.SetAutoRebuild(false);
    o.SetObjectType(dxotUserDefined);
    o.SetNumTriangles(1);
    o.SetNumVertices(3);
    o.SetIndexed(true);
    o.SetNegativeNormal(true);
    std::string order;
    o.OnBeforeConstruct = [&](TObject*) { order += "B"; };
    o.OnSetData = [&](TObject*) {
        order += "S";
        // The arrays already have their full length when OnSetData runs, so a handler just fills
        // them in. A failed ASSERT here leaves the handler, not the test.
        ASSERT_EQ(o.Vertices.Length(), 3);
        ASSERT_EQ(o.Indices.Length(), 3);
        for (int i = 0; i < 3; ++i) {
            o.Vertices[i].ny = 1;
            o.Indices[i] = static_cast<uint16_t>(i);
        }
    };
    // The vertex comes by reference, so what the handler writes stays in the array. It runs once
    // for each vertex, after the normals have been negated.
    o.OnCalcPoint = [&](TObject*, TD3DVertex& v) {
        order += "C";
        EXPECT_EQ(v.ny, -1);  // sees the flipped normal
        v.tu = 7;
    };
    o.OnAfterConstruct = [&](TObject*) {
        order += "A";
        EXPECT_TRUE(o.Active());
    };
    o.Start(engine);
    EXPECT_EQ(order, "BSCCCA");
    EXPECT_EQ(o.Vertices[2].ny, -1);
    EXPECT_EQ(o.Vertices[2].tu, 7);

    order.clear();
    // Without an engine the build ends after OnBeforeConstruct: no data is requested, no point is
    // passed on and OnAfterConstruct does not fire.
    o.Start(nullptr);  // counts only
    EXPECT_EQ(order, "B");
    EXPECT_FALSE(o.Active());
}

// Counts past what 16-bit indices and the arrays hold: no build, no wrap.
TEST_F(ShapeTest, OversizedShapesBuildNothing) {
    // 131,072 triangles would need 393,216 indices. The plane without indices needs 3 * 22,050 =
    // 66,150 vertices, also above 65,535. The last two overflow 32-bit arithmetic, so a wrapped
    // product might look small enough to build.
    struct Case {
        TWDirectObjectType kind;
        int sx, sy, sz;
        bool indexed;
    } cases[] = {
        {dxotPlaneXY, 256, 256, 1, true},                // 131,072 triangles
        {dxotPlaneXY, 105, 105, 1, false},               // 22,050 triangles
        {dxotEllipse, 2000000000, 1, 2000000000, true},  // products past 32 bits
        {dxotCube, 1 << 20, 1 << 20, 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sx));
        TWDirectObject o(nullptr);
        o.SetAutoRebuild(false);
        o.SetObjectType(c.kind);
        o.SetSegmentsX(c.sx);
        o.SetSegmentsY(c.sy);
        o.SetSegmentsZ(c.sz);
        o.SetIndexed(c.indexed);
        o.Start(engine);
        // The counts stay positive even here, while the object is inactive and its arrays are
        // empty. Callers must therefore not take a count as proof that there is data.
        EXPECT_GT(o.NumTriangles(), 0);
        EXPECT_GT(o.NumVertices(), 0);
        EXPECT_FALSE(o.Active());
        EXPECT_TRUE(o.Vertices.Empty());
        EXPECT_TRUE(o.Indices.Empty());
    }
    // The largest plane that fits: 21,844 triangles.
    TWDirectObject o(nullptr);
    o.SetAutoRebuild(false);
    o.SetObjectType(dxotPlaneXY);
    // With one y segment this gives 2 * 10,922 triangles, 65,532 indices and 2 * 10,923 = 21,846
    // vertices, so the last index is 21,845. One more segment would need 65,538 indices.
    o.SetSegmentsX(10922);
    o.SetIndexed(true);
    o.Start(engine);
    EXPECT_TRUE(o.Active());
    EXPECT_EQ(o.Indices[o.Indices.Length() - 1], 21845);
}

TEST(ShapeStartAll, StartAllBuildsAndStopAllStops) {
    TWDirectObject* shape = nullptr;
    // The shape is created with the form as its owner, which is how StartAll and StopAll come to
    // reach it.
    test_support::TLayerForm form(
        [&](test_support::TLayerForm& f) { shape = new TWDirectObject(&f); });
    form.DX->StartAll();
    EXPECT_TRUE(shape->Active());
    EXPECT_EQ(shape->DX, form.DX);
    EXPECT_EQ(shape->Vertices.Length(), 36);
    form.DX->StopAll();
    EXPECT_FALSE(shape->Active());
    EXPECT_TRUE(shape->Vertices.Empty());
    shape->Rebuild();  // the engine is kept
    EXPECT_TRUE(shape->Active());
}

}  // namespace
