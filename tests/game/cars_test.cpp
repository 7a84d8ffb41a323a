// The car record: set-up with its model's wheel frames, the world matrix, the
// tilt targets and speed limit, the gate sides, and the frustum skip.
#include "game/cars.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dxlayer/D3DEngine.h"
#include "game/spiel.h"
#include "tests/game/race_host.h"
#include "tests/support/headless.h"

namespace {

// Initialised at namespace scope, so the installation happens before main runs the tests.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

constexpr float kPi = 3.14159265358979f;

// The tolerance is absolute and applies to each component separately.
void ExpectVector(const TD3DVector& v, float x, float y, float z, float tol = 1e-3f) {
    EXPECT_NEAR(v.x, x, tol) << "x";
    EXPECT_NEAR(v.y, y, tol) << "y";
    EXPECT_NEAR(v.z, z, tol) << "z";
}

// Three frames for each of the four wheels; the wheel test looks up every one by name in the
// loaded model.
const char* const kWheelFrames[12] = {
    "x3ds_rad1", "x3ds_rad1kap1", "x3ds_rad1kap2", "x3ds_rad2", "x3ds_rad2kap1", "x3ds_rad2kap2",
    "x3ds_rad3", "x3ds_rad3kap1", "x3ds_rad3kap2", "x3ds_rad4", "x3ds_rad4kap1", "x3ds_rad4kap2"};

TEST(CarFrames, WorldMatrixTurnsPlusZTowardsPlusX) {
    TCar car;
    car.Heading = kPi / 2;
    UpdateCarFrames(car);
    TD3DVector p;
    TransformPoint(MakeVector(0, 0, 110), car.World, p);
    ExpectVector(p, 110, 0, 0);

    // Roll, then pitch, then heading, then the move.
    car.Heading = 0;
    car.Roll = kPi / 2;
    car.Pitch = kPi / 2;
    car.Position = MakeVector(10, 20, 30);
    UpdateCarFrames(car);
    TransformPoint(MakeVector(1, 0, 0), car.World, p);
    // Builds the expected point from separate rotations. The order shows: roll takes (1, 0, 0)
    // onto the y axis and pitch then takes it onto the z axis, whereas pitch first would leave it
    // on x and roll would end on y.
    TD3DMatrix roll, pitch;
    MakeRotationZ(roll, kPi / 2);
    MakeRotationX(pitch, kPi / 2);
    TD3DVector q;
    TransformPoint(MakeVector(1, 0, 0), roll, q);
    TransformPoint(q, pitch, q);
    ExpectVector(p, q.x + 10, q.y + 20, q.z + 30);
}

// The expected limits fit 140 - |steer| * speed / 2. At pi/6 and 140 that is 140 - 36.65 = 103.35;
// at speed -40 the term changes sign and gives 150.47; at 400 it would be 35.3, so the floor of 40
// applies.
TEST(CarTilt, FlatGroundLimitsBySteeringOnlyAndNeverBelow40) {
    TerrainNormal = MakeVector(0, 1, 0);
    FrameDelta = 0.02;
    const struct {
        float steer, speed, max;
    } cases[] = {
        {kPi / 6, 140, 103.3481f}, {0, 80, 140}, {-kPi / 6, 140, 103.3481f}, {kPi / 6, 400, 40},
        {kPi / 6, -40, 150.472f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        Cars[1] = TCar{};
        // A slanted direction of travel, so the zero tilt comes from the flat ground and not from
        // moving along an axis.
        Cars[1].Velocity = MakeVector(3, 0, 4);
        Cars[1].Steer = c.steer;
        Cars[1].Speed = c.speed;
        UpdateTiltTargets();
        EXPECT_NEAR(TiltTarget.x, 0, 1e-6);
        EXPECT_NEAR(TiltTarget.z, 0, 1e-6);
        EXPECT_NEAR(MaxSpeed, c.max, 1e-3);
    }
}

TEST(CarTilt, ReversingUphillPitchesLikeDrivingUphill) {
    // A slope rising towards +z.
    TerrainNormal = MakeVector(0, 1, -0.5f);
    FrameDelta = 0.02;
    Cars[1] = TCar{};
    Cars[1].Speed = 50;
    Cars[1].Velocity = MakeVector(0, 0, 1);
    UpdateTiltTargets();
    // Kept in a local because the second UpdateTiltTargets overwrites TiltTarget.
    const float forward = TiltTarget.x;
    EXPECT_LT(forward, -0.3f);  // uphill: negative, and the limit drops
    EXPECT_LT(MaxSpeed, 140);
    // Speed and velocity change sign together while the heading stays 0: the car still faces up
    // the slope but rolls back down.
    Cars[1].Speed = -50;
    Cars[1].Velocity = MakeVector(0, 0, -1);
    UpdateTiltTargets();
    EXPECT_NEAR(TiltTarget.x, forward, 1e-6);
    // Heading 0: the left-hand side is -x, level on this slope.
    EXPECT_NEAR(TiltTarget.z, 0, 1e-6);
}

TEST(CarGates, SidesAgainstTheCrossingPlane) {
    DefineWorldShapes();
    for (TGate& g : Gates) {
        g.World = IdentityMatrix;
    }
    MakeRotationY(Gates[1].World, kPi / 2);
    for (TCar& c : Cars) {
        c = TCar{};
    }
    // Slot 1 has player id 0 here and still gets its sides computed; slot 3, also with id 0, is
    // skipped.
    Cars[1].Position = MakeVector(0, 0, -100);
    Cars[2].PlayerID = 5;
    Cars[2].Position = MakeVector(40, 0, 0);
    Cars[3].Position = MakeVector(0, 0, 100);  // no player: left alone
    // A marker that a computed value could not match: at z = 100 the side would be negative.
    Cars[3].GateSide[0] = 7;
    UpdateGateSides();
    EXPECT_GT(Cars[1].GateSide[0], 0);  // the gate's -z side
    EXPECT_EQ(Cars[2].GateSide[0], 0);  // on the plane
    EXPECT_EQ(Cars[3].GateSide[0], 7);
    // Gate 1 turned a quarter: its -z side lies towards +x.
    EXPECT_NEAR(Cars[1].GateSide[1], 0, 10);  // of about 6e7 per 100 units
    // The quarter turn carries the gate's +z to +x, so x = 40 lies on its +z side, which has the
    // negative sign.
    EXPECT_LT(Cars[2].GateSide[1], 0);
}

class CarModelTest : public ::testing::Test {
  protected:
    // The order matters: the form supplies DX, StartAll makes the device active, and only then is
    // the engine initialised, which the model in InitCar needs.
    void SetUp() override {
        Form = std::make_unique<race_host::TRaceForm>(640, 480);
        Form->DX->StartAll();
        ASSERT_TRUE(Form->DX->Active());
        EngineInit(Form->DX);
    }
    void TearDown() override {
        // The model goes first, while the form and the engine it was created under still exist;
        // the engine's link to DX is cleared last.
        delete Car.Model;
        Form.reset();
        EngineInit(nullptr);
    }
    std::unique_ptr<race_host::TRaceForm> Form;
    TCar Car;
};

TEST_F(CarModelTest, InitCarResetsTheRecordAndTurnsEveryWheelFrame) {
    // Fills the fields with values other than the expected ones, so a field that InitCar forgets
    // to reset would show.
    Car.PlayerID = 9;
    Car.Speed = 5;
    Car.Heading = 1;
    Car.GatesPassed = 4;
    Car.Finished = Car.InUse = true;
    Car.GateSide[2] = 3;
    InitCar(Car);
    ASSERT_NE(Car.Model, nullptr);
    EXPECT_EQ(Car.PlayerID, 0u);
    EXPECT_EQ(Car.Speed, 0.0f);
    EXPECT_EQ(Car.GatesPassed, 0);
    EXPECT_FALSE(Car.Finished);
    EXPECT_FALSE(Car.InUse);
    EXPECT_TRUE(Car.FramesDirty);
    EXPECT_EQ(Car.GateSide[2], 0.0f);
    EXPECT_EQ(std::memcmp(&Car.World, &IdentityMatrix, sizeof(TD3DMatrix)), 0);
    ExpectVector(Car.CollisionPoints[2], 70, 0, 110);
    ExpectVector(Car.CollisionPoints[4], -70, 125, -100);
    ExpectVector(Car.CollisionPoints[11], 0, 125, 110);

    for (const char* name : kWheelFrames) {
        SCOPED_TRACE(name);
        TCD3DFileObject* frame = Car.Model->FindNode(name);
        ASSERT_NE(frame, nullptr);
        const TD3DMatrix& m = *frame->MatrixPtr();
        // Only its own translation, turned a quarter about y: +x goes to -z.
        EXPECT_NEAR(m._11, 0, 1e-6);
        EXPECT_NEAR(m._13, -1, 1e-6);
        EXPECT_NEAR(m._22, 1, 1e-6);
        EXPECT_NEAR(m._31, 1, 1e-6);
        EXPECT_NEAR(m._33, 0, 1e-6);
    }

    // Steering turns only the front wheels.
    Car.Steer = 0.5f;
    UpdateCarFrames(Car);
    // The steering angle adds to the quarter turn already present: cos(0.5 + pi/2) is about
    // -0.479. The rear wheel stays at cos(pi/2) = 0.
    EXPECT_NEAR(Car.Model->FindNode("x3ds_rad2kap1")->MatrixPtr()->_11, std::cos(0.5f + kPi / 2),
                1e-6);
    EXPECT_NEAR(Car.Model->FindNode("x3ds_rad3")->MatrixPtr()->_11, 0, 1e-6);
}

TEST_F(CarModelTest, CarOutsideTheViewIsNeitherDrawnNorRebuilt) {
    InitCar(Car);
    TD3DMatrix view, projection;
    MakeLookAtMatrix(view, MakeVector(0, 100, 0), MakeVector(0, 100, 1000), MakeVector(0, 1, 0));
    MakeRaceProjection(projection);
    Engine->D3DDeviceObject->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    Engine->D3DDeviceObject->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    Car.Position = MakeVector(0, 0, -3000);  // behind the eye
    // A new heading would change the matrix if it were rebuilt, so an unchanged World proves that
    // DrawCar returned before updating the frames.
    Car.Heading = 1;
    const TD3DMatrix before = Car.World;
    DrawCar(Car);
    EXPECT_EQ(std::memcmp(&Car.World, &before, sizeof(TD3DMatrix)), 0);
    Car.Position = MakeVector(0, 0, 3000);
    DrawCar(Car);
    // _43 is the z translation; it shows that the same call does rebuild the matrix once the car
    // is in front of the eye.
    EXPECT_NEAR(Car.World._43, 3000, 1e-3);
}

}  // namespace
