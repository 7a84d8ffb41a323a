// Unit D3DEngine: the engine global, the frame timer, points and the view
// frustum. The device states and overlays are in D3DEngine/overlay.cpp, the X
// objects in D3DEngine/xobject.cpp.
#include "dxlayer/D3DEngine.h"

#include <cmath>

#include "platform/win/timing.h"

TWDirectX* Engine = nullptr;
bool HighResTimer = false;
int64_t TimerFrequency = 0;
int64_t LastCount = 0;
int64_t CurrentCount = 0;
double SecondsPerTick = 0.0;
double LastFrameTime = 0.0;
BOOL (*EngineFrequencyQuery)(int64_t* frequency) = QueryPerformanceFrequency;
TFrustumPlane FrustumPlanes[6];

// ---- Engine and frame timer ----------------------------------------------------------------

void EngineInit(TWDirectX* AEngine) {
    Engine = AEngine;
    ResetFrameTimer();
}

void ResetFrameTimer() {
    int64_t frequency = 0;
    if (EngineFrequencyQuery != nullptr && EngineFrequencyQuery(&frequency) && frequency > 0) {
        TimerFrequency = frequency;
        HighResTimer = true;
        SecondsPerTick = 1.0 / static_cast<double>(TimerFrequency);
        int64_t count = 0;
        QueryPerformanceCounter(&count);
        LastCount = count;
    } else {
        // An earlier high-resolution reset must not leave FrameTime reading
        // counter ticks against this millisecond sample.
        HighResTimer = false;
        LastCount = static_cast<int64_t>(timeGetTime());
        SecondsPerTick = 0.001;
    }
}

double FrameTime() {
    int64_t ticks = 0;
    if (HighResTimer) {
        int64_t count = 0;
        QueryPerformanceCounter(&count);
        CurrentCount = count;
        ticks = CurrentCount - LastCount;
    } else {
        CurrentCount = static_cast<int64_t>(timeGetTime());
        // The millisecond clock wraps every 2^32 ms; the difference modulo 2^32
        // is the elapsed time across the wrap too.
        ticks = static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint32_t>(CurrentCount) -
                                                           static_cast<uint32_t>(LastCount)));
    }
    LastFrameTime = static_cast<double>(ticks) * SecondsPerTick;
    LastCount = CurrentCount;
    return LastFrameTime;
}

// ---- Points --------------------------------------------------------------------------------

void TransformPoint(const TD3DVector& P, const TD3DMatrix& M, TD3DVector& Out) {
    const TD3DVector p = P;
    const TD3DMatrix m = M;
    Out.x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    Out.y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    Out.z = p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43;
}

// ---- View frustum --------------------------------------------------------------------------

void NormalizePlane(TFrustumPlane& Plane) {
    const double lengthSquared = static_cast<double>(Plane.a) * Plane.a +
                                 static_cast<double>(Plane.b) * Plane.b +
                                 static_cast<double>(Plane.c) * Plane.c;
    // A degenerate transform gives a plane without a normal; dividing by zero
    // would store NaNs that every later box test silently passes.
    if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared)) {
        return;
    }
    const float factor = static_cast<float>(1.0 / std::sqrt(lengthSquared));
    Plane.a *= factor;
    Plane.b *= factor;
    Plane.c *= factor;
    Plane.d *= factor;
}

float PlaneDistance(const TFrustumPlane& Plane, const TD3DVector& Point) {
    return Plane.a * Point.x + Plane.b * Point.y + Plane.c * Point.z + Plane.d;
}

namespace {

// Column k (0..3) of C as a 4-vector (_1k, _2k, _3k, _4k).
struct TColumn {
    float v[4] = {0, 0, 0, 0};
};

TColumn Column(const TD3DMatrix& C, int k) {
    TColumn col;
    for (int row = 0; row < 4; ++row) {
        col.v[row] = C.m(row, k);
    }
    return col;
}

// -(c4 + sign · cK), normalised.
TFrustumPlane PlaneOf(const TColumn& c4, const TColumn& ck, float sign) {
    TFrustumPlane p;
    p.a = -(c4.v[0] + sign * ck.v[0]);
    p.b = -(c4.v[1] + sign * ck.v[1]);
    p.c = -(c4.v[2] + sign * ck.v[2]);
    p.d = -(c4.v[3] + sign * ck.v[3]);
    NormalizePlane(p);
    return p;
}

}  // namespace

void UpdateFrustumPlanes(const TD3DMatrix& View, const TD3DMatrix& Projection) {
    TD3DMatrix c;
    MultiplyMatrices(Projection, View, c);  // c = View × Projection
    const TColumn c1 = Column(c, 0);
    const TColumn c2 = Column(c, 1);
    const TColumn c3 = Column(c, 2);
    const TColumn c4 = Column(c, 3);
    FrustumPlanes[0] = PlaneOf(c4, c1, 1.0f);   // left, x >= -w
    FrustumPlanes[1] = PlaneOf(c4, c1, -1.0f);  // right, x <= w
    FrustumPlanes[2] = PlaneOf(c4, c2, -1.0f);  // top, y <= w
    FrustumPlanes[3] = PlaneOf(c4, c2, 1.0f);   // bottom, y >= -w
    // z >= -w, not z >= 0: this side lies nearer to the eye than the
    // projection's near plane, which the game's culling has always relied on.
    FrustumPlanes[4] = PlaneOf(c4, c3, 1.0f);
    FrustumPlanes[5] = PlaneOf(c4, c3, -1.0f);  // far, z <= w
}

void UpdateFrustumPlanes() {
    if (Engine == nullptr || Engine->D3DDeviceObject.Get() == nullptr) {
        return;
    }
    IDirect3DDevice7* device = Engine->D3DDeviceObject.Get();
    TD3DMatrix view = IdentityMatrix;
    TD3DMatrix projection = IdentityMatrix;
    device->GetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    device->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    UpdateFrustumPlanes(view, projection);
}

namespace {

int32_t BoxAgainstPlanes(const TD3DVector& Min, const TD3DVector& Max) {
    bool partly = false;
    for (const TFrustumPlane& plane : FrustumPlanes) {
        TD3DVector nearCorner;
        TD3DVector farCorner;
        nearCorner.x = plane.a >= 0 ? Min.x : Max.x;
        farCorner.x = plane.a >= 0 ? Max.x : Min.x;
        nearCorner.y = plane.b >= 0 ? Min.y : Max.y;
        farCorner.y = plane.b >= 0 ? Max.y : Min.y;
        nearCorner.z = plane.c >= 0 ? Min.z : Max.z;
        farCorner.z = plane.c >= 0 ? Max.z : Min.z;
        if (PlaneDistance(plane, nearCorner) > 0) {
            return 0;
        }
        if (PlaneDistance(plane, farCorner) >= 0) {
            partly = true;
        }
    }
    return partly ? 1 : 2;
}

}  // namespace

int32_t BoxInFrustum(const TD3DVector& Min, const TD3DVector& Max) {
    UpdateFrustumPlanes();
    return BoxAgainstPlanes(Min, Max);
}

int32_t BoxInFrustum(const TD3DVector& Min, const TD3DVector& Max, const TD3DMatrix& View,
                     const TD3DMatrix& Projection) {
    UpdateFrustumPlanes(View, Projection);
    return BoxAgainstPlanes(Min, Max);
}
