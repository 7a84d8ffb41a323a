// The local car's frame with an injected input snapshot, frame time and
// terrain: speed rules, steering and self-centring, the world bound, wheel
// spin, terrain following and tilt, the host's step and the chase camera.
#include "game/move.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dxlayer/D3DEngine.h"
#include "game/cars.h"
#include "game/spiel.h"
#include "platform/vcl/graphics.h"

namespace {

constexpr float kPi = 3.14159265358979f;

constexpr TDXInputStates kNone = 0;
constexpr TDXInputStates kUp = InputStates(isUp);
constexpr TDXInputStates kDown = InputStates(isDown);
constexpr TDXInputStates kLeft = InputStates(isLeft);
constexpr TDXInputStates kRight = InputStates(isRight);

void ExpectVector(const TD3DVector& v, float x, float y, float z, float tol = 1e-3f) {
    EXPECT_NEAR(v.x, x, tol) << "x";
    EXPECT_NEAR(v.y, y, tol) << "y";
    EXPECT_NEAR(v.z, z, tol) << "z";
}

struct Message {
    std::string text;  // "fix" for a position fix
    uint32_t to = 0;
};

class MoveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "move_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
        BuildTerrain([](int, int) { return 20; });  // flat at height 100

        RaceLinks = TRaceLinks{};
        RaceLinks.ReadInput = [this] {
            ++Reads;
            return Keys;
        };
        RaceLinks.Hosting = [this] { return Hosting; };
        RaceLinks.OwnPlayerID = [] { return 7u; };
        RaceSenders = TRaceSenders{};
        RaceSenders.SendText = [this](const std::string& text, int32_t, uint32_t to, bool) {
            Sent.push_back({text, to});
        };
        RaceSenders.SendPositionFix = [this](const TD3DVector&, bool, uint32_t to) {
            Sent.push_back({"fix", to});
        };
        RaceSenders.SendCarState = [this] { ++CarStates; };

        DefineWorldShapes();
        // Gates and trees far away unless a test places them.
        for (int j = 0; j < kGateCount; ++j) {
            PlaceGate(j, MakeVector(-9000 + 1500.0f * j, 0, 9000), 0);
        }
        for (TTree& t : Trees) {
            t.Position = MakeVector(0, -50000, 0);
        }
        for (int i = 0; i < 5; ++i) {
            GateOrder[i] = i;
        }
        for (TCar& c : Cars) {
            c = TCar{};
        }
        Cars[1].PlayerID = 7;
        Cars[1].World = IdentityMatrix;
        Cars[1].Position = MakeVector(0, 100, 0);
        TiltTarget = MakeVector(0, 0, 0);
        MaxSpeed = 100;
        StartLock = false;
        CollisionActive = false;
        GameTime = 0;
        FrameDelta = 0.02;
        CamEye = MakeVector(0, 1000, -1000);
        CamTarget = MakeVector(0, 0, 0);
    }
    void TearDown() override {
        RaceLinks = TRaceLinks{};
        RaceSenders = TRaceSenders{};
        std::filesystem::remove_all(Dir);
    }

    // The game's terrain from a height map whose pixel (x, y) has grey level
    // raw(x, y): bitmap columns along +x, rows along +z, 5 units per level.
    void BuildTerrain(const std::function<int(int, int)>& raw) {
        std::vector<uint32_t> pixels(256 * 256);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const auto g = static_cast<uint32_t>(raw(x, y));
                pixels[static_cast<size_t>(y) * 256 + x] = (g << 16) | (g << 8) | g;
            }
        }
        TBitmap bitmap;
        bitmap.SetImage(256, 256, 24, std::move(pixels));
        const std::string path = (Dir / "height.bmp").string();
        bitmap.SaveToFile(path);
        Terrain.FileName = path;
        Terrain.StepX = Terrain.StepY = 4;
        Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
        Terrain.HeightScale = 5.0f;
        Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
        Terrain.Origin = MakeVector(-12800, 0, -12800);
        BuildHeightTerrain(Terrain);
        FillTerrainGrid();
    }
    static void PlaceGate(int j, const TD3DVector& at, float angle) {
        Gates[j].Position = at;
        Gates[j].Angle = angle;
        TD3DMatrix r, t;
        MakeRotationY(r, angle);
        MakeTranslation(at, t);
        MultiplyMatrices(t, r, Gates[j].World);
    }
    // One frame, then the car's World as the scene rebuilds it when it draws.
    void Frame(TDXInputStates keys, double dt) {
        Keys = keys;
        FrameDelta = dt;
        MoveLocalCar();
        UpdateCarFrames(Cars[1]);
    }

    std::filesystem::path Dir;
    TDXInputStates Keys = 0;
    int Reads = 0;
    bool Hosting = false;
    std::vector<Message> Sent;
    int CarStates = 0;
};

TEST_F(MoveTest, SpeedRulesOfOneFrame) {
    const struct {
        const char* name;
        float speed;
        TDXInputStates keys;
        double dt;
        bool lock, finished;
        float maxSpeed, want;
    } cases[] = {
        {"coasting within 5 dt ends at 0.001", 3, kNone, 1.0, false, false, 100, 0.001f},
        {"coasting forward", 10, kNone, 0.1, false, false, 100, 7.5f},
        {"coasting backward", -10, kNone, 0.1, false, false, 100, -7.5f},
        {"throttle", 50, kUp, 0.1, false, false, 100, 53.5f},
        {"over the limit the net change is (35 - 150) dt", 99, kUp, 0.1, false, false, 100, 87.5f},
        {"the limit brakes while coasting too", 120, kNone, 0.1, false, false, 100, 102.5f},
        {"brake", 10, kDown, 0.1, false, false, 100, 3},
        {"reverse is limited to -40", -39, kDown, 0.1, false, false, 100, -40},
        {"up wins over down", 0, kUp | kDown, 0.1, false, false, 100, 3.5f},
        {"start lock: no throttle", 0, kUp, 0.1, true, false, 100, 0},
        {"start lock: no coasting", 5, kNone, 0.1, true, false, 100, 5},
        {"finished: brakes, ignores the throttle", 100, kUp, 0.1, false, true, 100, 93},
        {"finished: brakes under the start lock too", 50, kNone, 0.1, true, true, 100, 43},
        {"finished: standing or reversing gives 0.001", -5, kDown, 0.1, false, true, 100, 0.001f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cars[1].Speed = c.speed;
        Cars[1].Finished = c.finished;
        StartLock = c.lock;
        MaxSpeed = c.maxSpeed;
        GameTime = 5;
        Frame(c.keys, c.dt);
        EXPECT_NEAR(Cars[1].Speed, c.want, 1e-4);
        EXPECT_FLOAT_EQ(GameTime, c.lock ? 5.0f : static_cast<float>(5 + c.dt)) << "race time";
    }
    EXPECT_EQ(Reads, static_cast<int>(std::size(cases))) << "one reading of the input per frame";
}

TEST_F(MoveTest, SpeedOverManyFrames) {
    // From standing, down reaches -40 after about 0.57 s and stays there.
    Cars[1].Speed = 0;
    int frames = 0;
    while (Cars[1].Speed > -40 && frames < 1000) {
        Frame(kDown, 0.01);
        ++frames;
    }
    EXPECT_EQ(frames, 58);
    for (int i = 0; i < 50; ++i) {
        Frame(kDown, 0.01);
        ASSERT_EQ(Cars[1].Speed, -40.0f);
    }

    // Up on flat ground: the limit (140 when driving straight) holds the speed
    // in a narrow band around it.
    Cars[1].Speed = 0;
    for (int i = 0; i < 500; ++i) {
        Frame(kUp, 0.02);
    }
    EXPECT_FLOAT_EQ(MaxSpeed, 140);
    for (int i = 0; i < 100; ++i) {
        Frame(kUp, 0.02);
        ASSERT_GT(Cars[1].Speed, 140 - 150 * 0.02f);
        ASSERT_LE(Cars[1].Speed, 140 + 35 * 0.02f + 1e-4f);
    }

    // After the finish a car at 100 comes to 0.001 in about 1.43 s.
    Cars[1].Speed = 100;
    Cars[1].Finished = true;
    frames = 0;
    while (Cars[1].Speed != 0.001f && frames < 1000) {
        Frame(kUp, 0.01);
        ++frames;
    }
    EXPECT_EQ(frames, 144);
}

TEST_F(MoveTest, SteeringSelfCentringAndHeading) {
    const float limit = kPi / 6;
    const struct {
        const char* name;
        float steer;
        TDXInputStates keys;
        double dt;
        float want;
    } cases[] = {
        {"right", 0, kRight, 0.1, 0.2f},
        {"left", 0, kLeft, 0.1, -0.2f},
        {"right wins over left", 0.1f, kLeft | kRight, 0.1, 0.3f},
        {"centres from the right", 0.3f, kNone, 0.05, 0.2f},
        {"centres from the left", -0.3f, kNone, 0.05, -0.2f},
        {"within dt of the middle becomes exactly 0", 0.01f, kNone, 0.02, 0},
        {"at -dt exactly", -0.02f, kNone, 0.02, 0},
        {"clamped right", 0.5f, kRight, 0.1, limit},
        {"clamped left", -0.5f, kLeft, 0.1, -limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cars[1].Steer = c.steer;
        Cars[1].Speed = 0;
        StartLock = true;  // steering works during the start lock
        Cars[1].Heading = 1;
        Frame(c.keys, c.dt);
        EXPECT_NEAR(Cars[1].Steer, c.want, 1e-6);
        EXPECT_EQ(Cars[1].Heading, 1.0f) << "a car at exactly 0 does not turn";
        ExpectVector(Cars[1].Position, 0, 100, 0);
    }

    // Moving, the heading turns by Steer x Speed x dt x 0.03 with this frame's steer.
    StartLock = false;
    Cars[1].Steer = 0.2f;
    Cars[1].Speed = 50;
    Cars[1].Heading = 0;
    Frame(kRight | kUp, 0.1);
    EXPECT_NEAR(Cars[1].Steer, 0.4f, 1e-6);
    EXPECT_NEAR(Cars[1].Heading, 0.4f * 53.5f * 0.1f * 0.03f, 1e-6);
}

TEST_F(MoveTest, MovesAlongTheHeadingOverTheTerrain) {
    // A slope rising towards +x: 5 world units per 100.
    BuildTerrain([](int x, int) { return x; });
    Cars[1].Position = MakeVector(0, 0, 0);
    Cars[1].Heading = kPi / 2;
    Cars[1].Speed = 50;
    MaxSpeed = 200;
    Frame(kUp, 0.1);
    // 53.5 x 10 x 0.1 units towards +x, on the ground there.
    ExpectVector(Cars[1].Position, 53.5f, HeightAt(53.5f, 0), 0, 2e-3f);
    ExpectVector(Cars[1].Velocity, 53.5f, Cars[1].Position.y, 0, 2e-3f);
    EXPECT_NEAR(Cars[1].Position.y, 640 + 2.675f, 0.01f);

    // Uphill: a negative pitch target, eased towards at 6 per second.
    const float target = -std::atan(0.05f);
    EXPECT_NEAR(TiltTarget.x, target, 1e-4);
    EXPECT_NEAR(Cars[1].Pitch, target * 0.6f, 1e-4);
    EXPECT_NEAR(TiltTarget.z, 0, 1e-4);
    // Facing +z on the same slope, the car's left is downhill: it rolls.
    Cars[1].Heading = 0;
    Cars[1].Pitch = 0;
    Frame(kUp, 0.1);
    EXPECT_NEAR(TiltTarget.x, 0, 1e-3);
    EXPECT_NEAR(std::fabs(TiltTarget.z), std::atan(0.05f), 1e-3);
    EXPECT_NEAR(Cars[1].Roll, TiltTarget.z * 0.6f, 1e-4);

    // Standing exactly still: no displacement, so the tilt targets are kept.
    TiltTarget = MakeVector(0.2f, 0, 0.1f);
    StartLock = true;
    Cars[1].Speed = 0;
    Cars[1].Pitch = Cars[1].Roll = 0;
    Frame(kNone, 0.1);
    ExpectVector(TiltTarget, 0.2f, 0, 0.1f, 0);
    EXPECT_NEAR(Cars[1].Pitch, 0.12f, 1e-6);
    EXPECT_NEAR(Cars[1].Roll, 0.06f, 1e-6);
}

TEST_F(MoveTest, WorldBoundIsTestedBeforeTheMove) {
    StartLock = true;  // the speed stays 10: 10 units a frame at dt 0.1
    const struct {
        const char* name;
        float x, z, heading;
        float wantX, wantZ;
    } cases[] = {
        {"exactly on the bound is not clamped", 12400, 0, kPi / 2, 12410, 0},
        {"beyond +x: back on the bound, no move along x", 12401, 0, kPi / 2, 12400, 0},
        {"beyond -x", -12500, 0, -kPi / 2, -12400, 0},
        {"beyond +z", 0, 12400.5f, 0, 0, 12400},
        {"beyond -z, still moving along x", 30, -13000, 3 * kPi / 4, 37.0711f, -12400},
        {"beyond both", 12401, -12401, kPi / 4, 12400, -12400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cars[1].Position = MakeVector(c.x, 0, c.z);
        Cars[1].Heading = c.heading;
        Cars[1].Speed = 10;
        Frame(kNone, 0.1);
        EXPECT_NEAR(Cars[1].Position.x, c.wantX, 1e-2);
        EXPECT_NEAR(Cars[1].Position.z, c.wantZ, 1e-2);
    }
    // Pushing outward alternates between the bound and one frame beyond it.
    Cars[1].Position = MakeVector(12395, 0, 0);
    Cars[1].Heading = kPi / 2;
    std::vector<float> xs;
    for (int i = 0; i < 4; ++i) {
        Frame(kNone, 0.1);
        xs.push_back(Cars[1].Position.x);
    }
    EXPECT_NEAR(xs[0], 12405, 1e-2);
    EXPECT_EQ(xs[1], 12400.0f);
    EXPECT_NEAR(xs[2], 12410, 1e-2);
    EXPECT_EQ(xs[3], 12400.0f);
}

TEST_F(MoveTest, WheelSpinStaysWithinOneTurn) {
    const struct {
        float spin, speed, want;
    } cases[] = {
        {6.2f, 100, 6.2f + 4 - 2 * kPi},     // forward past 2 pi
        {0.1f, -40, 0.1f - 1.6f + 2 * kPi},  // backward past 0
        {1, 0, 1},
    };
    StartLock = true;  // keeps the speed as set
    for (const auto& c : cases) {
        Cars[1].WheelSpin = c.spin;
        Cars[1].Speed = c.speed;
        Frame(kNone, 0.1);
        EXPECT_NEAR(Cars[1].WheelSpin, c.want, 1e-5) << c.spin << " at " << c.speed;
    }
    // Any speed whose change per frame is under a turn.
    Cars[1].WheelSpin = 0;
    for (int i = 0; i < 2000; ++i) {
        Cars[1].Speed = static_cast<float>((i * 7919) % 300 - 150);
        Frame(kNone, 0.05);
        ASSERT_GE(Cars[1].WheelSpin, 0.0f);
        ASSERT_LT(Cars[1].WheelSpin, 2 * kPi);
    }
}

TEST_F(MoveTest, HostStepOnlyOnTheHostWithCollisionsActiveThenGateSidesAndState) {
    const struct {
        bool hosting, active;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hosting) + std::to_string(c.active));
        Hosting = c.hosting;
        CollisionActive = c.active;
        Cars[1].Position = MakeVector(0, 100, 0);
        Cars[1].LastGoodPosition = MakeVector(0, 0, 0);
        Cars[1].Speed = 10;
        CarStates = 0;
        Frame(kNone, 0.1);
        const bool ran = Cars[1].LastGoodPosition.z != 0;  // the host step records it
        EXPECT_EQ(ran, c.hosting && c.active);
        EXPECT_EQ(CarStates, 1);
    }

    // On the host, driving through the next gate is credited once, compared
    // with the previous frame's side, and the others are told.
    Hosting = true;
    CollisionActive = true;
    GateOrder[0] = 3;
    PlaceGate(3, MakeVector(0, 100, 600), 0);
    Cars[1].Position = MakeVector(0, 100, 0);
    Cars[1].Heading = 0;
    Cars[1].Speed = 100;
    Cars[1].NextGate = 0;
    MaxSpeed = 200;
    Sent.clear();
    for (int i = 0; i < 20; ++i) {
        Frame(kUp, 0.05);
    }
    EXPECT_GT(Cars[1].Position.z, 1000);
    EXPECT_EQ(Cars[1].NextGate, 1);
    EXPECT_EQ(Cars[1].GatesPassed, 1);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].text, "updatemygoal");
    EXPECT_EQ(Sent[0].to, 0u);
    EXPECT_LT(Cars[1].GateSide[3], 0) << "refreshed after the step, on the +z side now";
}

TEST_F(MoveTest, ChaseCamera) {
    // First frame: World is still the identity, so the target is car space
    // (0, 300, -770) in world space while the eye already looks at the car.
    StartLock = true;
    Cars[1].Position = MakeVector(2000, 100, 3000);
    Keys = kNone;
    FrameDelta = 0.05;
    MoveLocalCar();
    ExpectVector(CamTarget, 0, 300, -770);
    ExpectVector(CamEye, 0, 1000 - 700 * 0.1f, -1000 + 230 * 0.1f);
    TD3DVector seen;
    TransformPoint(Cars[1].Position, ViewMatrix, seen);
    EXPECT_NEAR(seen.x, 0, 1e-2);
    EXPECT_NEAR(seen.y, 0, 1e-2);
    EXPECT_NEAR(seen.z, VectorLength(VectorSubtract(Cars[1].Position, CamEye)), 0.5f);

    // From then on it follows the car, one drawing behind; a frame over 0.1 s
    // counts as 0.1 s.
    Cars[1].Heading = kPi / 2;
    UpdateCarFrames(Cars[1]);
    CamEye = MakeVector(0, 1000, -1000);
    FrameDelta = 1.0;
    UpdateChaseCamera();
    ExpectVector(CamTarget, 2000 - 770, 400, 3000);
    ExpectVector(CamEye, 0.2f * 1230, 1000 - 0.2f * 600, -1000 + 0.2f * 4000);

    // A target under the ground goes 100 above it; one above keeps its height.
    BuildTerrain([](int, int) { return 200; });  // height 1000
    Cars[1].Position = MakeVector(0, 600, 0);
    Cars[1].Heading = 0;
    UpdateCarFrames(Cars[1]);
    UpdateChaseCamera();
    ExpectVector(CamTarget, 0, 1100, -770);
    Cars[1].Position = MakeVector(0, 701, 0);
    UpdateCarFrames(Cars[1]);
    UpdateChaseCamera();
    ExpectVector(CamTarget, 0, 1001, -770);

    // During the start lock, standing, the eye still eases in to the car.
    BuildTerrain([](int, int) { return 20; });
    Cars[1].Position = MakeVector(500, 100, 500);
    UpdateCarFrames(Cars[1]);
    CamEye = MakeVector(0, 1000, -1000);
    Cars[1].Speed = 0;
    for (int i = 0; i < 200; ++i) {
        Frame(kNone, 0.05);
    }
    ExpectVector(CamEye, 500, 400, 500 - 770, 0.1f);
}

}  // namespace
