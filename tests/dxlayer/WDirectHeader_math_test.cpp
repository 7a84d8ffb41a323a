// Vector, matrix, vertex and record helpers of unit WDirectHeader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "dxlayer/WDirectHeader.h"

namespace {

// Checks the vector, matrix, vertex and record helpers by comparing their output with values
// worked out by hand. Matrix tests mostly build a matrix, push points through Transform as row
// vectors and compare with ExpectNear, so axis directions and multiplication order are pinned by
// where points land. Tests that a routine writes everything, or nothing on failure, start from
// Marker or from dirtied memory and compare bits or fields afterwards. The tests share no mutable
// state and can run in any order.
constexpr float kPi = std::numbers::pi_v<float>;

// p x M with w = 1, without the division by w.
TD3DVector Transform(const TD3DVector& p, const TD3DMatrix& m) {
    // Translation sits in the fourth row, so it is added unscaled. The fourth column is not read,
    // so tests that care about w check those entries directly.
    return MakeVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
                      p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                      p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

void ExpectNear(const TD3DVector& got, const TD3DVector& want, float tol = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

bool SameBits(const TD3DMatrix& a, const TD3DMatrix& b) {
    // 64 bytes are the 16 floats. A bit compare is stricter than ==: 0.0f and -0.0f count as
    // different.
    return std::memcmp(&a, &b, 64) == 0;
}

// A matrix whose every entry differs, to show what a routine left alone.
TD3DMatrix Marker() {
    // Entries run from 100 to 115 in memory order, so none can pass for the 0 or 1 that a matrix
    // routine should have written.
    TD3DMatrix m;
    for (int i = 0; i < 16; ++i) {
        (&m._11)[i] = 100.0f + i;
    }
    return m;
}

TEST(WDirectHeaderVectors, LengthNormalizeCross) {
    EXPECT_FLOAT_EQ(VectorLength(MakeVector(3, 4, 12)), 13.0f);
    // Squares beyond the float range still give a finite length.
    EXPECT_FLOAT_EQ(VectorLength(MakeVector(3e30f, 4e30f, 0)), 5e30f);
    ExpectNear(VectorNormalize(MakeVector(0, 0, -7)), MakeVector(0, 0, -1));
    // Zero length is not special-cased into a zero vector: the result is NaN, so callers must rule
    // out such input themselves.
    EXPECT_TRUE(std::isnan(VectorNormalize(MakeVector(0, 0, 0)).x));
    ExpectNear(VectorCross(MakeVector(1, 0, 0), MakeVector(0, 1, 0)), MakeVector(0, 0, 1));
    EXPECT_FLOAT_EQ(VectorDot(MakeVector(1, 2, 3), MakeVector(4, -5, 6)), 12.0f);
    ExpectNear(VectorMultiply(MakeVector(1, 2, 3), MakeVector(4, -5, 6)), MakeVector(4, -10, 18));
    ExpectNear(VectorDivide(VectorAdd(MakeVector(1, 2, 3), MakeVector(1, 2, 3)), 2),
               VectorSubtract(MakeVector(2, 4, 6), MakeVector(1, 2, 3)));
    TD3DVector n;
    NegateVector(MakeVector(1, -2, 3), n);
    ExpectNear(n, MakeVector(-1, 2, -3));
}

// Products past 2^24 lose their last unit in single precision; the sums are
// taken before the one rounding to a Single.
TEST(WDirectHeaderVectors, DotAndCrossRoundOnlyTheirResult) {
    // 16777216 is 2^24, where a float can no longer hold +1. Summing in single precision would
    // give 0 here instead of 1.
    EXPECT_EQ(VectorDot(MakeVector(16777216, 1, -16777216), MakeVector(1, 1, 1)), 1.0f);
    // 4097 * 4097 is 16785409, which a float rounds to 16785408. If only one of the two products
    // were rounded, a stray 1 would remain instead of 0.
    EXPECT_EQ(VectorDot(MakeVector(4097, 4097, 0), MakeVector(4097, -4097, 0)), 0.0f);
    // With products rounded to float first, x would be 16785408 - 16781312 = 4096, so the exact
    // compare with 4097 catches early rounding.
    const TD3DVector c = VectorCross(MakeVector(4097, 4097, 4097), MakeVector(4097, 4096, 4097));
    EXPECT_EQ(c.x, 4097.0f);  // 4097 * 4097 - 4097 * 4096
    EXPECT_EQ(c.y, 0.0f);
    EXPECT_EQ(c.z, -4097.0f);
}

TEST(WDirectHeaderVectors, VertexConstructorsFillEveryField) {
    const TD3DVertex v = MakeVertex(MakeVector(1, 2, 3), MakeVector(4, 5, 6), 7, 8);
    const float want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Comparing raw memory pins the field order as well as the values: position, normal, then the
    // texture pair.
    EXPECT_EQ(std::memcmp(&v, want, sizeof(want)), 0);

    const TD3DLVertex l = MakeLitVertex(1, 2, 3, 0xAABBCCDD, 0x11223344, 5, 6);
    // The reserved field has no argument, so the constructor has to zero it itself.
    EXPECT_EQ(l.dwReserved, 0u);
    EXPECT_EQ(l.color, 0xAABBCCDDu);
    EXPECT_EQ(l.specular, 0x11223344u);
    EXPECT_EQ(l.z, 3.0f);
    EXPECT_EQ(l.tv, 6.0f);

    const TD3DTLVertex s = MakeScreenVertex(1, 2, 0.5f, 0.25f, 0xFF00FF00, 7, 8, 9);
    EXPECT_EQ(s.sz, 0.5f);
    EXPECT_EQ(s.rhw, 0.25f);
    EXPECT_EQ(s.color, 0xFF00FF00u);
    EXPECT_EQ(s.specular, 7u);
    EXPECT_EQ(s.tu, 8.0f);
    EXPECT_EQ(s.tv, 9.0f);
}

TEST(WDirectHeaderMatrices, LookAtMapsEyeToOriginAndTargetOntoPlusZ) {
    TD3DMatrix m;
    const TD3DVector eye = MakeVector(10, 5, -3);
    const TD3DVector target = MakeVector(12, 5, 1);
    ASSERT_EQ(MakeLookAtMatrix(m, eye, target, MakeVector(0, 1, 0)), S_OK);
    ExpectNear(Transform(eye, m), MakeVector(0, 0, 0));
    // The offset is (2, 0, 4), so the target must land at z = sqrt(20), about 4.47: the view keeps
    // distances and does not scale.
    ExpectNear(Transform(target, m), MakeVector(0, 0, VectorLength(VectorSubtract(target, eye))));
    // A point above the eye is up in view space; a left-handed view puts
    // world +x on the right when looking along +z.
    EXPECT_GT(Transform(VectorAdd(eye, MakeVector(0, 1, 0)), m).y, 0.99f);
    TD3DMatrix ahead;
    ASSERT_EQ(
        MakeLookAtMatrix(ahead, MakeVector(0, 0, 0), MakeVector(0, 0, 1), MakeVector(0, 1, 0)),
        S_OK);
    // With the axes already aligned, x must stay +1; a cross product taken in the opposite order
    // would give -1.
    ExpectNear(Transform(MakeVector(1, 0, 0), ahead), MakeVector(1, 0, 0));
    EXPECT_EQ(ahead._44, 1.0f);
    EXPECT_EQ(ahead._14, 0.0f);
}

TEST(WDirectHeaderMatrices, LookAtRejectsEyeOnTargetAndLeavesMatrix) {
    TD3DMatrix m = Marker();
    EXPECT_EQ(MakeLookAtMatrix(m, MakeVector(1, 2, 3), MakeVector(1, 2, 3), MakeVector(0, 1, 0)),
              E_INVALIDARG);
    // The arguments must be checked before the first write, since a caller's matrix has to survive
    // the error bit for bit.
    EXPECT_TRUE(SameBits(m, Marker()));
}

TEST(WDirectHeaderMatrices, LookAtUpAlongViewFallsBack) {
    struct Case {
        TD3DVector target;
        TD3DVector worldUp;
    };
    // Straight down with up y: falls back to z. Up of zero length along +x view:
    // world y serves.
    const Case cases[] = {{MakeVector(0, -10, 0), MakeVector(0, 1, 0)},
                          {MakeVector(0, 10, 0), MakeVector(0, 3, 0)},
                          {MakeVector(5, 0, 0), MakeVector(0, 0, 0)}};
    for (const Case& c : cases) {
        TD3DMatrix m;
        ASSERT_EQ(MakeLookAtMatrix(m, MakeVector(0, 0, 0), c.target, c.worldUp), S_OK);
        // The view axes are stored as columns: up in the second, view direction in the third.
        const TD3DVector up = MakeVector(m._12, m._22, m._32);
        const TD3DVector view = MakeVector(m._13, m._23, m._33);
        EXPECT_NEAR(VectorDot(up, view), 0.0f, 1e-6f);
        EXPECT_NEAR(VectorLength(up), 1.0f, 1e-6f);
        // Removing the view part from a parallel up leaves a zero vector; normalising that would
        // spread NaN into the right axis held in the first column.
        EXPECT_FALSE(std::isnan(m._11));
    }
}

TEST(WDirectHeaderMatrices, PerspectiveRejectsAndLeavesMatrix) {
    struct Case {
        float fov, nearPlane, farPlane;
    };
    // Equal planes would divide by zero, and a gap of 0.005 is refused too. An angle of 2 * kPi
    // halves to kPi, whose float sine is about -8.7e-8, so a test for an exact zero sine would
    // miss it.
    const Case rejected[] = {{kPi / 2, 5, 5}, {kPi / 2, 1, 1.005f}, {0, 1, 100}, {2 * kPi, 1, 100}};
    for (const Case& c : rejected) {
        TD3DMatrix m = Marker();
        EXPECT_EQ(MakePerspectiveMatrix(m, c.fov, 1, c.nearPlane, c.farPlane), E_INVALIDARG);
        EXPECT_TRUE(SameBits(m, Marker()));
    }
}

TEST(WDirectHeaderMatrices, PerspectiveEntries) {
    TD3DMatrix m = Marker();
    ASSERT_EQ(MakePerspectiveMatrix(m, kPi / 2, 1, 1, 101), S_OK);
    EXPECT_NEAR(m._11, 1.0f, 1e-6f);
    EXPECT_NEAR(m._22, 1.0f, 1e-6f);
    // far / (far - near) = 101 / 100 = 1.01, and _43 is minus near times that. The 1 in _34 copies
    // view z into w for the later divide.
    EXPECT_FLOAT_EQ(m._33, 1.01f);
    EXPECT_EQ(m._34, 1.0f);
    EXPECT_FLOAT_EQ(m._43, -1.01f);
    EXPECT_EQ(m._44, 0.0f);
    EXPECT_EQ(m._12, 0.0f);
    EXPECT_EQ(m._41, 0.0f);

    // Aspect scales x only; near maps to depth 0 and far to 1 after the divide.
    ASSERT_EQ(MakePerspectiveMatrix(m, kPi / 3, 0.75f, 2, 50), S_OK);
    EXPECT_NEAR(m._11, 0.75f * m._22, 1e-6f);
    EXPECT_NEAR(m._22, 1.0f / std::tan(kPi / 6), 1e-5f);
    // Here _33 is 50 / 48 and _43 is -2 * 50 / 48. The near plane gives 0 before the divide, so
    // dividing by w = 2 can be left out.
    EXPECT_NEAR(2 * m._33 + m._43, 0.0f, 1e-5f);
    EXPECT_NEAR((50 * m._33 + m._43) / 50, 1.0f, 1e-6f);
}

TEST(WDirectHeaderMatrices, RotationsTurnTheirAxes) {
    struct Case {
        void (*make)(TD3DMatrix&, float);
        TD3DVector from, to;
    };
    // Positive quarter turns run in a cycle: y to z, z to x, x to y. A flipped sine sign would
    // send the point to the negative axis.
    const Case cases[] = {{MakeRotationX, MakeVector(0, 1, 0), MakeVector(0, 0, 1)},
                          {MakeRotationY, MakeVector(0, 0, 1), MakeVector(1, 0, 0)},
                          {MakeRotationZ, MakeVector(1, 0, 0), MakeVector(0, 1, 0)}};
    for (const Case& c : cases) {
        TD3DMatrix m;
        c.make(m, kPi / 2);
        ExpectNear(Transform(c.from, m), c.to, 1e-6f);
        EXPECT_EQ(m._44, 1.0f);
        EXPECT_EQ(m._41, 0.0f);
    }
}

TEST(WDirectHeaderMatrices, TranslationAndIdentity) {
    TD3DMatrix m = Marker();
    MakeTranslation(MakeVector(1, -2, 3), m);
    // The tolerance is 0 because sums of small integers are exact in float.
    ExpectNear(Transform(MakeVector(10, 10, 10), m), MakeVector(11, 8, 13), 0);
    // Once the offsets are cleared, the rest must equal the identity bit for bit, which also shows
    // that no Marker entry survived.
    m._41 = m._42 = m._43 = 0;
    EXPECT_TRUE(SameBits(m, IdentityMatrix));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(IdentityMatrix.m(i, j), i == j ? 1.0f : 0.0f);
        }
    }
}

TEST(WDirectHeaderMatrices, MultiplyAppliesBFirstThenA) {
    TD3DMatrix a, b, r;
    MakeRotationY(a, kPi / 2);
    MakeTranslation(MakeVector(0, 0, 5), b);
    MultiplyMatrices(a, b, r);
    const TD3DVector p = MakeVector(1, 2, 3);
    // b moves to (1, 2, 8), then a turns +z toward +x.
    ExpectNear(Transform(p, r), Transform(Transform(p, b), a));
    // In the opposite order the point would turn to (3, 2, -1) and then move to (3, 2, 4), so this
    // result tells the two orders apart.
    ExpectNear(Transform(p, r), MakeVector(8, 2, -1), 1e-5f);

    // Entry by entry against r = b x a for a general pair.
    TD3DMatrix g = Marker(), h;
    // h holds integers from -2 to 2 and g holds 100 to 115, so each sum stays within 920 and is
    // exact; that permits EXPECT_EQ below.
    for (int i = 0; i < 16; ++i) {
        (&h._11)[i] = static_cast<float>((i * 7) % 5) - 2;
    }
    MultiplyMatrices(g, h, r);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float want = 0;
            for (int k = 0; k < 4; ++k) {
                want += h.m(i, k) * g.m(k, j);
            }
            EXPECT_EQ(r.m(i, j), want) << i << "," << j;
        }
    }
}

TEST(WDirectHeaderMatrices, MultiplyIntoAnOperand) {
    TD3DMatrix a, b, want;
    MakeRotationX(a, 0.3f);
    MakeTranslation(MakeVector(1, 2, 3), b);
    MultiplyMatrices(a, b, want);

    // The output may be either operand. Writing entries straight into it would overwrite inputs
    // still needed for later sums, so both positions are tried.
    TD3DMatrix inA = a;
    MultiplyMatrices(inA, b, inA);
    EXPECT_TRUE(SameBits(inA, want));
    TD3DMatrix inB = b;
    MultiplyMatrices(a, inB, inB);
    EXPECT_TRUE(SameBits(inB, want));
}

TEST(WDirectHeaderRecords, ClearSurfaceDescAndSizedStruct) {
    DDSURFACEDESC2 d;
    // Starting from 0xAB bytes, a field reads as zero only if the call really cleared it.
    std::memset(static_cast<void*>(&d), 0xAB, sizeof(d));
    ClearSurfaceDesc(d, 6, 0x1800);
    EXPECT_EQ(d.dwSize, 124u);
    EXPECT_EQ(d.dwFlags, 6u);
    EXPECT_EQ(d.ddsCaps.dwCaps, 0x1800u);
    // The nested pixel format carries its own size field, which must be set apart from the outer
    // one.
    EXPECT_EQ(d.ddpfPixelFormat.dwSize, 32u);
    EXPECT_EQ(d.dwWidth, 0u);
    EXPECT_EQ(d.ddsCaps.dwCaps2, 0u);
    EXPECT_EQ(d.dwTextureStage, 0u);

    uint8_t raw[12];
    std::memset(raw, 0xCD, sizeof(raw));
    ClearSizedStruct(raw, 8);
    // The size 8 fills the first four bytes, low byte first, the next four are zeroed, and the
    // 0xCD tail shows that nothing past the given size is touched.
    const uint8_t want[12] = {8, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xCD, 0xCD, 0xCD};
    EXPECT_EQ(std::memcmp(raw, want, sizeof(raw)), 0);
}

TEST(WDirectHeaderRecords, ClearMaterialSetsDiffuseAndAmbientOnly) {
    D3DMATERIAL7 m;
    // These fields are dirtied first so that the zeros expected below must come from the call.
    m.specular.r = 9;
    m.emissive.g = 9;
    m.power = 9;
    ClearMaterial(m, 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(m.diffuse.r, 0.1f);
    EXPECT_EQ(m.diffuse.a, 0.4f);
    // Ambient receives the same colour as diffuse, from the one set of arguments.
    EXPECT_EQ(m.ambient.g, 0.2f);
    EXPECT_EQ(m.ambient.b, 0.3f);
    EXPECT_EQ(m.specular.r, 0.0f);
    EXPECT_EQ(m.emissive.g, 0.0f);
    EXPECT_EQ(m.power, 0.0f);
}

TEST(WDirectHeaderRecords, GUIDsEqualAndNotStillDrawing) {
    const GUID a{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    GUID b = a;
    EXPECT_TRUE(GUIDsEqual(a, b));
    // Changing the last byte, and later a middle field, shows that the comparison covers more than
    // the leading part.
    b.Data4[7] = 9;
    EXPECT_FALSE(GUIDsEqual(a, b));
    b = a;
    b.Data3 = 0;
    EXPECT_FALSE(GUIDsEqual(a, b));

    EXPECT_TRUE(NotStillDrawing(0));
    // A real error also counts as not still drawing, so a loop waiting on this result ends on
    // failure instead of spinning.
    EXPECT_TRUE(NotStillDrawing(E_FAIL));
    EXPECT_FALSE(NotStillDrawing(static_cast<HRESULT>(0x8876021Cu)));
}

}  // namespace
