// The generated-shape component.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dxlayer/WDX.h"

namespace {

// Computes a mesh's triangle, vertex and index counts from its shape and segment numbers, then
// fills arrays of that size. Start stores the counts, sizes the arrays and lets Plane, Rings or
// the OnSetData handler write the points. The generators advance shared write positions, so the
// six faces of a cube follow one another in the same arrays. Counting and generating must agree: a
// change to the points or triangles in Plane or Rings needs the matching change in CountTriangles
// and CountVertices. Setters that alter the shape go through Changed, which rebuilds with the
// engine kept in DX.
int32_t Saturate(int64_t V) {
    return static_cast<int32_t>(std::min<int64_t>(V, std::numeric_limits<int32_t>::max()));
}

// Relies on the order of TWDirectObjectType, where the six plane kinds stand together from
// dxotPlaneXY to dxotPlaneZY2.
bool IsPlane(TWDirectObjectType Kind) {
    return Kind >= dxotPlaneXY && Kind <= dxotPlaneZY2;
}

// Axis numbers: 0 x, 1 y, 2 z.
struct PlaneLayout {
    int a, b, c;      // first, second and fixed axis
    float side;       // -1: fixed coordinate at position - size
    bool mirroredTu;  // tu = TF - i*TF/nA
    int order;        // triangle order 1 or 2
};

// The triangle order follows from the axes and the side, so that the cross product of a triangle's
// first two edges points along its normal. For XY, x cross y is +z: the -1 side takes order 1 and
// the +1 side order 2. For ZY, z cross y is -x, so the orders swap.
PlaneLayout LayoutOf(TWDirectObjectType Kind) {
    switch (Kind) {
        case dxotPlaneXY:
            return {0, 1, 2, -1, true, 1};
        case dxotPlaneXY2:
            return {0, 1, 2, 1, true, 2};
        case dxotPlaneZY:
            return {2, 1, 0, -1, false, 2};
        case dxotPlaneZY2:
            return {2, 1, 0, 1, true, 1};
        case dxotPlaneXZ:
            return {0, 2, 1, -1, false, 2};
        default:  // dxotPlaneXZ2
            return {0, 2, 1, 1, true, 1};
    }
}

float& Axis(TD3DVertex& V, int A) {
    return A == 0 ? V.x : (A == 1 ? V.y : V.z);
}
float& NormalAxis(TD3DVertex& V, int A) {
    return A == 0 ? V.nx : (A == 1 ? V.ny : V.nz);
}

}  // namespace

// A null engine yields only the counts of the default cube: 12 triangles, 36 vertices and 36
// indices.
TWDirectObject::TWDirectObject(TComponent* AOwner) : TComponent(AOwner) {
    Start(nullptr);
}

TWDirectObject::~TWDirectObject() = default;

int32_t TWDirectObject::CountTriangles(TWDirectObjectType Kind) const {
    const int64_t x = FSegments[0], y = FSegments[1], z = FSegments[2];
    switch (Kind) {
        case dxotCube:
            // Each face has two triangles per cell and each pair of axes has two faces, hence the
            // 4.
            return Saturate(4 * (x * y + x * z + y * z));
        case dxotPlaneXY:
        case dxotPlaneXY2:
            return Saturate(2 * x * y);
        case dxotPlaneXZ:
        case dxotPlaneXZ2:
            return Saturate(2 * x * z);
        case dxotPlaneZY:
        case dxotPlaneZY2:
            return Saturate(2 * z * y);
        case dxotEllipse:
        case dxotTube:
            // Two fans of x triangles plus z bands of 2 * x. With x = 8 and z = 6 that is 16 + 96
            // = 112 = 2 * 8 * 7.
            return Saturate(2 * x * (z + 1));
        case dxotUserDefined:
            // A user-defined mesh keeps the stored number. After a switch from another shape that
            // is the old shape's count until SetNumTriangles changes it.
            return FNumTriangles;
    }
    return 0;
}

int32_t TWDirectObject::CountVertices(TWDirectObjectType Kind, bool AIndexed) const {
    if (!AIndexed) {
        // Without indices each triangle owns three vertices. This holds for a user-defined mesh
        // too, so Start then replaces a number given to SetNumVertices.
        return Saturate(int64_t{3} * CountTriangles(Kind));
    }
    const int64_t x = FSegments[0] + int64_t{1}, y = FSegments[1] + int64_t{1},
                  z = FSegments[2] + int64_t{1};
    switch (Kind) {
        case dxotCube:
            // Faces share no vertices, because a corner needs a different normal on each face: one
            // segment per axis gives 24, not 8.
            return Saturate(2 * x * y + 2 * x * z + 2 * z * y);
        case dxotPlaneXY:
        case dxotPlaneXY2:
            return Saturate(x * y);
        case dxotPlaneXZ:
        case dxotPlaneXZ2:
            return Saturate(x * z);
        case dxotPlaneZY:
        case dxotPlaneZY2:
            return Saturate(z * y);
        case dxotEllipse:
        case dxotTube:
            // z + 1 rings of x + 1 points (x and z being the segment counts), plus the two poles.
            return Saturate(x * z + 2);
        case dxotUserDefined:
            return FNumVertices;
    }
    return 0;
}

int32_t TWDirectObject::CountIndices(TWDirectObjectType Kind) const {
    return Saturate(int64_t{3} * CountTriangles(Kind));
}

// Tests the stored counts, so Start must set them first. A saturated count exceeds both limits and
// is refused.
bool TWDirectObject::Buildable() const {
    return FNumTriangles >= 0 && FNumTriangles <= kMaxObjectTriangles && FNumVertices >= 0 &&
           FNumVertices <= kMaxObjectVertices;
}

void TWDirectObject::Start(TWDirectX* Engine) {
    DX = Engine;
    Stop();
    // Called before counting, so that settings changed by the handler enter this build.
    if (OnBeforeConstruct) {
        OnBeforeConstruct(this);
    }
    FNumTriangles = CountTriangles(FObjectType);
    FNumVertices = CountVertices(FObjectType, FIndexed);
    FNumIndices = CountIndices(FObjectType);
    if (Engine == nullptr) {
        return;
    }
    Vertices.SetLength(0);
    Indices.SetLength(0);
    // The counts stay readable after a refused build, while the arrays are empty and the component
    // is inactive.
    if (!Buildable()) {
        return;
    }
    Vertices.SetLength(FNumVertices);
    if (FIndexed) {
        Indices.SetLength(FNumIndices);
    }
    int vpos = 0;
    int ipos = 0;
    if (IsPlane(FObjectType)) {
        Plane(FObjectType, vpos, ipos);
    } else if (FObjectType == dxotCube) {
        for (TWDirectObjectType k :
             {dxotPlaneXY, dxotPlaneXY2, dxotPlaneZY, dxotPlaneZY2, dxotPlaneXZ, dxotPlaneXZ2}) {
            Plane(k, vpos, ipos);
        }
    } else if (FObjectType == dxotEllipse || FObjectType == dxotTube) {
        Rings(FObjectType == dxotTube, vpos, ipos);
    } else if (OnSetData) {
        // The handler finds the arrays already sized. Without a handler the component still
        // becomes active.
        OnSetData(this);
    }
    const int n = Vertices.Length();
    // Flips the normals only; the triangle order stays. It comes before OnCalcPoint, so the
    // handler sees the final normals.
    if (FNegativeNormal) {
        for (int i = 0; i < n; ++i) {
            TD3DVertex& v = Vertices[i];
            v.nx = -v.nx;
            v.ny = -v.ny;
            v.nz = -v.nz;
        }
    }
    if (OnCalcPoint) {
        // The length is read again each time round, because the handler can reach the array and
        // resize it.
        for (int i = 0; i < Vertices.Length(); ++i) {
            OnCalcPoint(this, Vertices[i]);
        }
    }
    // Set before the event, so that the handler sees an active component.
    FActive = true;
    if (OnAfterConstruct) {
        OnAfterConstruct(this);
    }
}

void TWDirectObject::Stop() {
    FActive = false;
    Vertices.SetLength(0);
}

void TWDirectObject::Rebuild() {
    Stop();
    Start(DX);
}

// Builds a grid of (nA + 1) * (nB + 1) points once, then either stores it and refers to it by
// index or copies a point for each triangle corner.
void TWDirectObject::Plane(TWDirectObjectType Kind, int& VPos, int& IPos) {
    const PlaneLayout L = LayoutOf(Kind);
    const int nA = FSegments[L.a];
    const int nB = FSegments[L.b];
    const float tf = FTextureFactor;
    // FSize is half the extent: position 5, size 1 and 4 segments give steps of 0.5 from 4 to 6.
    const float stepA = 2.0f * FSize[L.a] / static_cast<float>(nA);
    const float stepB = 2.0f * FSize[L.b] / static_cast<float>(nB);
    const float texA = tf / static_cast<float>(nA);
    const float texB = tf / static_cast<float>(nB);
    const int w = nA + 1;
    std::vector<TD3DVertex> grid(static_cast<size_t>(w) * static_cast<size_t>(nB + 1));
    for (int j = 0; j <= nB; ++j) {
        for (int i = 0; i <= nA; ++i) {
            TD3DVertex& v = grid[static_cast<size_t>(i + j * w)];
            Axis(v, L.a) = FPosition[L.a] - FSize[L.a] + static_cast<float>(i) * stepA;
            Axis(v, L.b) = FPosition[L.b] - FSize[L.b] + static_cast<float>(j) * stepB;
            Axis(v, L.c) = FPosition[L.c] + L.side * FSize[L.c];
            NormalAxis(v, L.c) = L.side;
            v.tu = L.mirroredTu ? tf - static_cast<float>(i) * texA : static_cast<float>(i) * texA;
            v.tv = static_cast<float>(j) * texB;
        }
    }
    // Indices count from the start of the whole array, so each face adds the number of vertices
    // written before it.
    const int base = VPos;
    if (FIndexed) {
        for (const TD3DVertex& v : grid) {
            Vertices[VPos++] = v;
        }
    }
    for (int i = 0; i < nA; ++i) {
        for (int j = 0; j < nB; ++j) {
            // Corners of one cell, the first digit along axis a. With nA = 2 (w = 3), i = 1 and j
            // = 0 they are 1, 2, 4 and 5.
            const int p00 = i + j * w, p10 = p00 + 1, p01 = p00 + w, p11 = p01 + 1;
            const int order1[6] = {p00, p11, p10, p00, p01, p11};
            const int order2[6] = {p00, p10, p11, p00, p11, p01};
            const int* tri = L.order == 1 ? order1 : order2;
            for (int k = 0; k < 6; ++k) {
                if (FIndexed) {
                    Indices[IPos++] = static_cast<uint16_t>(base + tri[k]);
                } else {
                    Vertices[VPos++] = grid[static_cast<size_t>(tri[k])];
                }
            }
        }
    }
}

// Point 0 is the top pole, then come R + 1 rings of S + 1 points, and the bottom pole is last. A
// tube uses the same layout; its end rings lie level with the poles, so the fans become flat lids.
void TWDirectObject::Rings(bool Tube, int& VPos, int& IPos) {
    const int S = FSegments[0];
    const int R = FSegments[2];
    const int n = (S + 1) * (R + 1) + 2;
    const float tf = FTextureFactor;
    const float pi = std::numbers::pi_v<float>;
    std::vector<TD3DVertex> list(static_cast<size_t>(n));
    TD3DVertex& top = list[0];
    top.x = FPosition[0];
    top.y = FPosition[1];
    top.z = FPosition[2] + FSize[2];
    top.nz = 1;
    TD3DVertex& bottom = list[static_cast<size_t>(n - 1)];
    bottom.x = FPosition[0];
    bottom.y = FPosition[1];
    bottom.z = FPosition[2] - FSize[2];
    bottom.nz = -1;
    bottom.tv = tf;
    // R + 1 rings between two poles leave R + 2 equal steps: R = 2 puts them at 45, 90 and 135
    // degrees.
    const float thetaStep = pi / static_cast<float>(R + 2);
    const float phiStep = 2.0f * pi / static_cast<float>(S);
    float theta = thetaStep;
    for (int k = 0; k <= R; ++k) {
        const float r = Tube ? 1.0f : std::sin(theta);
        const float c =
            Tube ? 1.0f - 2.0f * static_cast<float>(k) / static_cast<float>(R) : std::cos(theta);
        float phi = 0;
        // The last point of a ring repeats the first one's place with tu 0 instead of tf, so the
        // texture closes at the seam.
        for (int m = 0; m <= S; ++m) {
            TD3DVertex& v = list[static_cast<size_t>(1 + k * (S + 1) + m)];
            const float dx = r * std::sin(phi), dy = -r * std::cos(phi), dz = c;
            v.x = FPosition[0] + FSize[0] * dx;
            v.y = FPosition[1] + FSize[1] * dy;
            v.z = FPosition[2] + FSize[2] * dz;
            v.nx = dx;
            v.ny = dy;
            v.nz = dz;
            v.tu = (1.0f - static_cast<float>(m) / static_cast<float>(S)) * tf;
            v.tv = tf * theta / pi;
            phi += phiStep;
        }
        theta += thetaStep;
    }
    // Taken before the point list is stored, which moves VPos.
    const int base = VPos;
    auto emit = [&](int a, int b, int c) {
        for (int idx : {a, b, c}) {
            if (FIndexed) {
                Indices[IPos++] = static_cast<uint16_t>(base + idx);
            } else {
                Vertices[VPos++] = list[static_cast<size_t>(idx)];
            }
        }
    };
    if (FIndexed) {
        for (const TD3DVertex& v : list) {
            Vertices[VPos++] = v;
        }
    }
    for (int q = 0; q < S; ++q) {
        emit(0, 1 + q, 2 + q);
    }
    for (int k = 0; k < R; ++k) {
        // h is the first point of ring k, and h + S + 1 lies below it. With S = 4 and k = 1, the
        // first cell gives (6, 11, 12) and (6, 12, 7).
        const int h = 1 + k * (S + 1);
        for (int q = 0; q < S; ++q) {
            emit(h + q, h + S + 1 + q, h + S + 2 + q);
            emit(h + q, h + S + 2 + q, h + q + 1);
        }
    }
    // Walks the last ring backwards, so that the lower fan faces outwards like the upper one.
    const int L = n - 1;
    for (int q = 0; q < S; ++q) {
        emit(L, L - 1 - q, L - 2 - q);
    }
}

// In the designer a change rebuilds even without AutoRebuild. Since Stop keeps DX, a change after
// Stop makes the component active again; before the first Start only the counts are renewed.
void TWDirectObject::Changed() {
    if ((ComponentState() & csDesigning) != 0 || FAutoRebuild) {
        Rebuild();
    }
}

void TWDirectObject::SetObjectType(TWDirectObjectType Value) {
    if (Value != FObjectType) {
        FObjectType = Value;
        Changed();
    }
}

void TWDirectObject::SetFloat(float& Field, float Value) {
    if (Value != Field) {
        Field = Value;
        Changed();
    }
}

void TWDirectObject::SetSize(float& Field, float Value) {
    // Negative values become 0, and so does NaN, which fails the comparison.
    SetFloat(Field, Value >= 0 ? Value : 0.0f);
}

void TWDirectObject::SetSegments(int32_t& Field, int32_t Value) {
    // At least 1, because Plane and Rings divide by the segment counts.
    const int32_t stored = std::max<int32_t>(Value, 1);
    if (stored != Field) {
        Field = stored;
        Changed();
    }
}

void TWDirectObject::SetIndexed(bool Value) {
    if (Value != FIndexed) {
        FIndexed = Value;
        Changed();
    }
}

// Ignored for other shapes and for values out of range. The index count is set here as well, since
// no rebuild may follow.
void TWDirectObject::SetNumTriangles(int32_t Value) {
    if (FObjectType == dxotUserDefined && Value >= 1 && Value <= kMaxObjectTriangles &&
        Value != FNumTriangles) {
        FNumTriangles = Value;
        FNumIndices = 3 * Value;
        Changed();
    }
}

void TWDirectObject::SetNumVertices(int32_t Value) {
    if (FObjectType == dxotUserDefined && Value >= 1 && Value <= 65535 && Value != FNumVertices) {
        FNumVertices = Value;
        Changed();
    }
}
