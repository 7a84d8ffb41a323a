// Vector helpers and the vertex constructors of unit WDirectHeader.
#include <cmath>

#include "dxlayer/WDirectHeader.h"

// Does component-wise arithmetic on three-float vectors and fills three vertex layouts from plain
// values. The vector-valued operations build their result through MakeVector, and normalizing
// chains the length into the division. The functions share no state, so they can be called in any
// order.
TD3DVector MakeVector(float x, float y, float z) {
    TD3DVector v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// dest may be the same object as source, because all three components are read before the
// assignment.
void NegateVector(const TD3DVector& source, TD3DVector& dest) {
    dest = MakeVector(-source.x, -source.y, -source.z);
}

TD3DVector VectorAdd(const TD3DVector& a, const TD3DVector& b) {
    return MakeVector(a.x + b.x, a.y + b.y, a.z + b.z);
}

TD3DVector VectorSubtract(const TD3DVector& a, const TD3DVector& b) {
    return MakeVector(a.x - b.x, a.y - b.y, a.z - b.z);
}

TD3DVector VectorScale(const TD3DVector& v, float s) {
    return MakeVector(v.x * s, v.y * s, v.z * s);
}

TD3DVector VectorDivide(const TD3DVector& v, float s) {
    return MakeVector(v.x / s, v.y / s, v.z / s);
}

TD3DVector VectorMultiply(const TD3DVector& a, const TD3DVector& b) {
    return MakeVector(a.x * b.x, a.y * b.y, a.z * b.z);
}

// Squares are summed as long double, so a component like 1e30, whose square exceeds the float
// range, still gives a finite length.
float VectorLength(const TD3DVector& v) {
    const long double x = v.x;
    const long double y = v.y;
    const long double z = v.z;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

// Needs a non-zero vector: a zero one has length 0, and 0/0 makes each component NaN.
TD3DVector VectorNormalize(const TD3DVector& v) {
    return VectorDivide(v, VectorLength(v));
}

// Dot and cross are summed in extended precision and rounded once, where the
// Single is stored, as the height lookup's plane term relies on.
float VectorDot(const TD3DVector& a, const TD3DVector& b) {
    // Widening a alone is enough, since each product with a float from b is then promoted.
    const long double ax = a.x, ay = a.y, az = a.z;
    return static_cast<float>(ax * b.x + ay * b.y + az * b.z);
}

// Argument order sets the sign: (1,0,0) with (0,1,0) gives z = 1*1 - 0*0 = 1, swapped it gives -1.
TD3DVector VectorCross(const TD3DVector& a, const TD3DVector& b) {
    const long double ax = a.x, ay = a.y, az = a.z;
    return MakeVector(static_cast<float>(ay * b.z - az * b.y),
                      static_cast<float>(az * b.x - ax * b.z),
                      static_cast<float>(ax * b.y - ay * b.x));
}

TD3DVertex MakeVertex(const TD3DVector& position, const TD3DVector& normal, float tu, float tv) {
    TD3DVertex v;
    v.x = position.x;
    v.y = position.y;
    v.z = position.z;
    v.nx = normal.x;
    v.ny = normal.y;
    v.nz = normal.z;
    v.tu = tu;
    v.tv = tv;
    return v;
}

TD3DLVertex MakeLitVertex(float x, float y, float z, DWORD color, DWORD specular, float tu,
                          float tv) {
    TD3DLVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.color = color;
    v.specular = specular;
    v.tu = tu;
    v.tv = tv;
    return v;
}

// Position and rhw are stored as given; no projection or division happens here.
TD3DTLVertex MakeScreenVertex(float sx, float sy, float sz, float rhw, DWORD color, DWORD specular,
                              float tu, float tv) {
    TD3DTLVertex v;
    v.sx = sx;
    v.sy = sy;
    v.sz = sz;
    v.rhw = rhw;
    v.color = color;
    v.specular = specular;
    v.tu = tu;
    v.tv = tv;
    return v;
}
