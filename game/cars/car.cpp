// Unit cars: the car record's set-up, frames, drawing, tilt and gate sides.
#include <algorithm>
#include <cmath>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/wdirectx.h"
#include "dxlayer/WDX/xfile_component.h"
#include "game/cars.h"
#include "game/spiel.h"

namespace {

// Keeps the car records ready for drawing and for the race rules. InitCar fills a slot, and
// UpdateCarFrames turns its angles and position into the wheel and World matrices, which DrawCar
// uses for the model and for a shadow laid on the ground. UpdateTiltTargets and UpdateGateSides
// work from the car's motion and position instead. HeightAt links two of these paths: DrawCar's
// shadow calls it for each vertex and so replaces TerrainNormal, which UpdateTiltTargets reads; a
// height lookup at the car must therefore come directly before the tilt update.
constexpr float kHalfPi = 1.5707963267948966f;

// Three frames per wheel. UpdateCarFrames steers by index, so the order matters.
constexpr const char* kWheelFrames[12] = {
    "x3ds_rad1", "x3ds_rad1kap1", "x3ds_rad1kap2", "x3ds_rad2", "x3ds_rad2kap1", "x3ds_rad2kap2",
    "x3ds_rad3", "x3ds_rad3kap1", "x3ds_rad3kap2", "x3ds_rad4", "x3ds_rad4kap1", "x3ds_rad4kap2"};
// The first six frames belong to the steered front wheels.
constexpr int kSteeredFrames = 6;

// The eight corners of a box 140 wide, 125 high and 210 long, bottom four first, then the middles
// of its rear and front edges, at the bottom and at the top.
constexpr float kCollisionPoints[12][3] = {
    {-70, 0, -100}, {70, 0, -100},   {70, 0, 110}, {-70, 0, 110}, {-70, 125, -100}, {70, 125, -100},
    {70, 125, 110}, {-70, 125, 110}, {0, 0, -100}, {0, 0, 110},   {0, 125, -100},   {0, 125, 110}};

// a x b x c, a applied first.
TD3DMatrix Chain(const TD3DMatrix& a, const TD3DMatrix& b) {
    TD3DMatrix r;
    MultiplyMatrices(b, a, r);
    return r;
}

// One buffer serves all cars, as DrawCar refills it just before each shadow is drawn.
TD3DVertex ShadowVertices[kShadowMaxVertices];

}  // namespace

void InitCar(TCar& Car) {
    Car.PlayerID = 0;
    Car.Model = new TWDirect3DxFile(nullptr);
    Car.Model->WriteXFile("auto1.x");
    Car.Model->Start(Engine);
    Car.Position = MakeVector(0, 0, 0);
    Car.LastGoodPosition = Car.Position;
    Car.Reserved1 = Car.Steer = Car.WheelSpin = Car.Pitch = Car.Heading = Car.Roll = 0;
    Car.Push = MakeVector(0, 0, 0);
    Car.Velocity = MakeVector(0, 0, 0);
    Car.Speed = 0;
    Car.World = IdentityMatrix;
    Car.FramesDirty = true;
    for (int i = 0; i < 12; ++i) {
        Car.CollisionPoints[i] =
            MakeVector(kCollisionPoints[i][0], kCollisionPoints[i][1], kCollisionPoints[i][2]);
    }
    Car.NextGate = 0;
    Car.GatesPassed = 0;
    Car.Reserved2 = 0;
    Car.Finished = false;
    Car.InUse = false;
    for (float& side : Car.GateSide) {
        side = 0;
    }
    // Comes last because it reads the model's frames and the angles and position reset above.
    UpdateCarFrames(Car);
}

void UpdateCarFrames(TCar& Car) {
    if (Car.Model != nullptr) {
        for (int i = 0; i < 12; ++i) {
            TCD3DFileObject* frame = Car.Model->FindNode(kWheelFrames[i]);
            if (frame == nullptr) {
                continue;
            }
            TD3DMatrix* m = frame->MatrixPtr();
            // Only the wheel's place is kept from the old matrix. The rotation is rebuilt from the
            // angles each time, so repeated calls do not add up.
            const TD3DVector t = MakeVector(m->_41, m->_42, m->_43);
            const float turn = i < kSteeredFrames ? Car.Steer + kHalfPi : kHalfPi;
            TD3DMatrix spin, yaw, move;
            // The wheel spins about its own z axis first. The quarter turn then lays that axis
            // across the car, with the steering added for the front wheels, and the move puts the
            // wheel back in its place.
            MakeRotationZ(spin, Car.WheelSpin);
            MakeRotationY(yaw, turn);
            MakeTranslation(t, move);
            *m = Chain(Chain(spin, yaw), move);
        }
    }
    TD3DMatrix roll, pitch, heading, move;
    MakeRotationZ(roll, Car.Roll);
    MakeRotationX(pitch, Car.Pitch);
    MakeRotationY(heading, Car.Heading);
    MakeTranslation(Car.Position, move);
    // Roll and pitch come before the heading so that they act about the car's own axes. The move
    // comes last, so the car turns about its own origin and not the world's.
    Car.World = Chain(Chain(Chain(roll, pitch), heading), move);
}

void DrawCar(TCar& Car) {
    const TD3DVector boxMin = VectorSubtract(Car.Position, MakeVector(110, 0, 110));
    const TD3DVector boxMax = VectorAdd(Car.Position, MakeVector(110, 120, 110));
    // A car out of view returns here with its matrices and FramesDirty unchanged.
    if (BoxInFrustum(boxMin, boxMax) == 0) {
        return;
    }
    // A cleared FramesDirty keeps the present matrices for one drawing only; the flag is then set
    // again, so the next drawing recomputes them.
    if (Car.FramesDirty) {
        UpdateCarFrames(Car);
    } else {
        Car.FramesDirty = true;
    }
    IDirect3DDevice7* device = Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
    if (device == nullptr) {
        return;
    }
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &Car.World);
    if (Car.Model != nullptr) {
        Car.Model->DrawModel();
    }

    // The world set-up bounds the mesh to the buffer (BoundShadowMesh).
    const int32_t count =
        std::min<int32_t>(static_cast<int32_t>(ShadowMesh.NumVertices), kShadowMaxVertices);
    for (int32_t i = 0; i < count; ++i) {
        const TD3DVertex& v = ShadowMesh.Vertices[i];
        TD3DVector q;
        // World places the vertex in x and z, then the terrain height replaces its y, so the
        // shadow follows the ground under a tilted car. The 2 units keep it from flickering
        // against the surface: ground at 35 gives 37.
        TransformPoint(MakeVector(v.x, v.y, v.z), Car.World, q);
        ShadowVertices[i] = TD3DVertex{};
        ShadowVertices[i].x = q.x;
        ShadowVertices[i].y = HeightAt(q.x, q.z) + 2.0f;
        ShadowVertices[i].z = q.z;
    }
    // The shadow vertices are already in world space; the car's matrix would move them a second
    // time.
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, const_cast<TD3DMatrix*>(&IdentityMatrix));
    device->SetTexture(0, nullptr);
    Engine->ApplyMaterialAlpha(0, 0, 0, 0.6f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The result is source + ground * source alpha. A black source with alpha 0.6 darkens a ground
    // value of 200 to 120.
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    const uint32_t numIndices = ShadowMesh.NumIndices;
    uint16_t* indices = ShadowMesh.Indices.Data();
    if (count > 0 && numIndices > 0) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, ShadowVertices,
                                     static_cast<DWORD>(count), const_cast<uint16_t*>(indices),
                                     numIndices, 0);
    }
    // Blending and material are put back for the next drawing, but the world transform stays at
    // identity and stage 0 stays without a texture.
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    Engine->ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0);
}

// Needs a Velocity that is not zero and has y = 0, as MoveLocalCar provides, since its direction
// is compared with the ground's normal.
void UpdateTiltTargets() {
    TCar& car = Cars[1];
    TD3DVector d = VectorNormalize(car.Velocity);
    // In reverse the velocity points backwards; negating it gives the direction of the nose.
    if (car.Speed < 0) {
        NegateVector(d, d);
    }
    const TD3DVector n = VectorNormalize(TerrainNormal);
    // Zero on level ground, positive downhill and negative uphill.
    TiltTarget.x = kHalfPi - std::acos(VectorDot(d, n));
    // Level and straight gives 140, a downhill slope of 0.2 gives 170 and an uphill one 110.
    // Steering by 0.5 at speed 100 takes off 25.
    MaxSpeed = TiltTarget.x * 150 + 140 - std::fabs(car.Steer) * car.Speed * 0.5f;
    if (MaxSpeed < 40) {
        MaxSpeed = 40;
    }
    const double dt = FrameDelta;
    // Points to the car's left: (-1, 0, 0) at heading 0. The roll target is thus positive where
    // the ground is higher on the right. Normalising removes the factor dt again.
    const TD3DVector s = MakeVector(static_cast<float>(-std::sin(car.Heading + kHalfPi) * dt), 0,
                                    static_cast<float>(-std::cos(car.Heading + kHalfPi) * dt));
    TiltTarget.z = kHalfPi - std::acos(VectorDot(VectorNormalize(s), n));
}

void UpdateGateSides() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (!CarActive(k)) {
            continue;
        }
        for (int32_t j = 0; j < kGateCount; ++j) {
            TD3DVector p0, p1, p2;
            TransformPoint(GateMidPlane[0], Gates[j].World, p0);
            TransformPoint(GateMidPlane[1], Gates[j].World, p1);
            TransformPoint(GateMidPlane[2], Gates[j].World, p2);
            // The normal is not normalised, so GateSide is the distance from the plane times twice
            // the triangle's area. Its sign tells the side, and 0 means on the plane.
            const TD3DVector n = VectorCross(VectorSubtract(p1, p0), VectorSubtract(p2, p0));
            Cars[k].GateSide[j] = VectorDot(n, VectorSubtract(Cars[k].Position, p0));
        }
    }
}
