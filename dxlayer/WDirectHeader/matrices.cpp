// Matrix builders and the matrix product of unit WDirectHeader. Row vectors:
// p' = p x M, translation in the fourth row.
#include <cmath>

#include "dxlayer/WDirectHeader.h"

// Constant-initialised, so other units may copy it during their own static
// initialisation.
const TD3DMatrix IdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace {

// Limit for two divisions in MakeLookAtMatrix, by the eye-to-target distance and by what is left
// of an up axis. Below it the direction would be mostly rounding noise.
constexpr float kMinAxisLength = 1e-6f;

// The part of a perpendicular to unit vector view, and its length.
TD3DVector Orthogonalise(const TD3DVector& axis, const TD3DVector& view, float& length) {
    // Needs view at unit length, otherwise the subtracted part is not the projection. With axis
    // (0, 1, 0) and view (0, 0.6, 0.8) the dot is 0.6, the rest is (0, 0.64, -0.48) and length is
    // 0.8.
    const TD3DVector r = VectorSubtract(axis, VectorScale(view, VectorDot(axis, view)));
    length = VectorLength(r);
    return r;
}

}  // namespace

HRESULT MakeLookAtMatrix(TD3DMatrix& m, const TD3DVector& eye, const TD3DVector& target,
                         const TD3DVector& worldUp) {
    TD3DVector view = VectorSubtract(target, eye);
    float length = VectorLength(view);
    if (length < kMinAxisLength) {
        return E_INVALIDARG;
    }
    view = VectorDivide(view, length);

    // An up that runs along the view gives no axis: fall back to world y, then z.
    TD3DVector up = Orthogonalise(worldUp, view, length);
    if (length < kMinAxisLength) {
        up = Orthogonalise(MakeVector(0, 1, 0), view, length);
        if (length < kMinAxisLength) {
            up = Orthogonalise(MakeVector(0, 0, 1), view, length);
            if (length < kMinAxisLength) {
                return E_INVALIDARG;
            }
        }
    }
    up = VectorDivide(up, length);
    // up and view are perpendicular unit vectors by now, so the product has unit length and needs
    // no division.
    const TD3DVector right = VectorCross(up, view);

    // First write to m, after the last possible failure. The axes go into columns, so a row vector
    // times m yields its dot product with right, up and view.
    m = IdentityMatrix;
    m._11 = right.x;
    m._12 = up.x;
    m._13 = view.x;
    m._21 = right.y;
    m._22 = up.y;
    m._23 = view.y;
    m._31 = right.z;
    m._32 = up.z;
    m._33 = view.z;
    // Moves the eye to the origin. An eye at (0, 0, -5) looking along +z gives _43 = 5, so the
    // world origin lands at depth 5.
    m._41 = -VectorDot(eye, right);
    m._42 = -VectorDot(eye, up);
    m._43 = -VectorDot(eye, view);
    return S_OK;
}

HRESULT MakePerspectiveMatrix(TD3DMatrix& m, float fov, float aspect, float nearPlane,
                              float farPlane) {
    if (std::fabs(farPlane - nearPlane) < 0.01f) {
        return E_INVALIDARG;
    }
    // The sine divides below, so it is tested first. The limit refuses a fov under about 0.02
    // radians.
    const double s = std::sin(fov / 2.0);
    if (std::fabs(s) < 0.01) {
        return E_INVALIDARG;
    }
    const double h = std::cos(fov / 2.0) / s;
    const double w = aspect * h;
    // Maps nearPlane to depth 0 and farPlane to 1 after the divide by w. For planes 1 and 101, q
    // is 1.01 and _43 is -1.01; z = 101 gives (102.01 - 1.01) / 101 = 1.
    const double q = farPlane / (static_cast<double>(farPlane) - nearPlane);

    // Starts from zero, not identity: _44 must stay 0 so that w is the view-space z alone, which
    // _34 copies.
    m = TD3DMatrix{};
    m._11 = static_cast<float>(w);
    m._22 = static_cast<float>(h);
    m._33 = static_cast<float>(q);
    m._34 = 1;
    m._43 = static_cast<float>(-q * nearPlane);
    return S_OK;
}

// A positive angle turns +y towards +z.
void MakeRotationX(TD3DMatrix& m, float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    m = IdentityMatrix;
    m._22 = c;
    m._23 = s;
    m._32 = -s;
    m._33 = c;
}

// A positive angle turns +z towards +x, hence the minus sign in the first row.
void MakeRotationY(TD3DMatrix& m, float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    m = IdentityMatrix;
    m._11 = c;
    m._13 = -s;
    m._31 = s;
    m._33 = c;
}

// A positive angle turns +x towards +y.
void MakeRotationZ(TD3DMatrix& m, float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    m = IdentityMatrix;
    m._11 = c;
    m._12 = s;
    m._21 = -s;
    m._22 = c;
}

void MakeTranslation(const TD3DVector& v, TD3DMatrix& m) {
    m = IdentityMatrix;
    m._41 = v.x;
    m._42 = v.y;
    m._43 = v.z;
}

void MultiplyMatrices(const TD3DMatrix& a, const TD3DMatrix& b, TD3DMatrix& r) {
    // Copies first: r may be a or b.
    const TD3DMatrix ca = a;
    const TD3DMatrix cb = b;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Row of b by column of a, so p x r equals (p x b) x a.
                sum += cb.m(i, k) * ca.m(k, j);
            }
            r.m(i, j) = sum;
        }
    }
}
