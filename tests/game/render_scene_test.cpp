// The race world drawn headless through the software device from the
// generated data files: six cars, a chase camera, one frame with the head-up
// display, against golden PNG images (tests/fixtures/scene/). Each run also
// writes the pictures to the test's folder (scene_<name>.png) for looking at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "dxlayer/D3DEngine.h"
#include "game/bsp.h"
#include "game/cars.h"
#include "game/render.h"
#include "game/spiel.h"
#include "platform/win/timing.h"
#include "tests/game/race_host.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"

namespace fs = std::filesystem;

namespace {

const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

constexpr float kPi = 3.14159265358979f;

// The chase camera fully settled behind Cars[1].
void SettleCamera() {
    UpdateCarFrames(Cars[1]);
    TD3DVector eye;
    TransformPoint(MakeVector(0, 300, -770), Cars[1].World, eye);
    const float ground = HeightAt(eye.x, eye.z);
    if (eye.y < ground) {
        eye.y = ground + 100;
    }
    CamTarget = CamEye = eye;
    MakeLookAtMatrix(ViewMatrix, CamEye, Cars[1].Position, MakeVector(0, 1, 0));
    Engine->D3DDeviceObject->SetTransform(D3DTRANSFORMSTATE_VIEW, &ViewMatrix);
}

// Six cars on the start line, the local one in the middle, a few turned and
// steering, the wheels part-way round.
void PlaceCars(float Heading) {
    for (int k = 1; k <= 6; ++k) {
        TCar& car = Cars[k];
        car.PlayerID = static_cast<uint32_t>(100 + k);
        const float x = -1600 + 200.0f * ((k + 2) % 6);
        const float z = -2000 + (k % 2) * 260.0f;
        car.Position = MakeVector(x, HeightAt(x, z), z);
        car.Heading = Heading + 0.08f * (k - 3);
        car.Steer = (k % 3 - 1) * 0.45f;
        car.WheelSpin = 0.7f * k;
        car.GatesPassed = (k * 7) % 12;
        car.Speed = k == 1 ? -37.5f : 0.0f;
    }
}

class SceneTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Sky and water depend on the tick count: give them one.
        SetClockSource([] { return uint64_t{1234567} * 1000; });
    }
    static void TearDownTestSuite() { SetClockSource(nullptr); }

    void StartRace(int w, int h) {
        Form = std::make_unique<race_host::TRaceForm>(w, h);
        Form->DX->StartAll();
        ASSERT_TRUE(Form->DX->Active());
        RaceLinks.OwnPlayerID = [] { return 101u; };
        RaceLinks.PlayerName = [](uint32_t id) { return "Spieler" + std::to_string(id - 100); };
        RaceLinks.PlayerCount = [] { return 6; };
        for (int i = 0; i < 5; ++i) {
            GateOrder[i] = (i + 2) % 5;
        }
        StartClock = -2;
        WinnerID = 0;
        EndClock = -1;
        GameTime = 0;
        BuildWorld();
    }
    void TearDown() override {
        Form.reset();
        EngineInit(nullptr);
    }

    void DrawFrame() {
        RenderScene();
        DrawHud();
    }
    void Expect(const std::string& name) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        ASSERT_TRUE(Form->ReadRGB(rgb, w, h));
        race_host::WritePNG("scene_" + name + ".png", w, h, rgb);
        const std::string golden = golden_image::FixturePath("scene/" + name + ".png");
        if (golden_image::Updating()) {
            ASSERT_TRUE(race_host::WritePNG(golden, w, h, rgb));
            return;
        }
        std::vector<uint8_t> want;
        int gw = 0, gh = 0;
        ASSERT_TRUE(race_host::ReadPNG(golden, gw, gh, want)) << golden;
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        int bad = 0, worst = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            int d = 0;
            for (int c = 0; c < 3; ++c) {
                d = std::max(d, std::abs(rgb[i + c] - want[i + c]));
            }
            worst = std::max(worst, d);
            bad += d > 6;
        }
        // A few pixels on edges may move with the rasteriser's rounding.
        EXPECT_LE(bad, w * h / 2000)
            << name << ": worst " << worst << "; drawn: scene_" << name << ".png";
    }

    std::unique_ptr<race_host::TRaceForm> Form;
};

TEST_F(SceneTest, ChaseViewOnTheStartLine) {
    StartRace(640, 480);
    PlaceCars(0.6f);
    StartClock = -2;
    WinnerID = 0;
    GameTime = 0;
    SettleCamera();
    DrawFrame();
    Expect("start_640");
}

TEST_F(SceneTest, RacingTowardsAGateWithTheWinnerLine) {
    StartRace(800, 600);
    PlaceCars(0.6f);
    // The local car in front of gate 0, looking through it.
    TCar& car = Cars[1];
    const TGate& gate = Gates[0];
    car.Heading = gate.Angle;
    car.Position = MakeVector(gate.Position.x - 1400 * std::sin(gate.Angle), 0,
                              gate.Position.z - 1400 * std::cos(gate.Angle));
    car.Position.y = HeightAt(car.Position.x, car.Position.z);
    car.Steer = 0.3f;
    car.Speed = 96.4f;
    StartClock = 7;
    GameTime = 83.4f;
    WinnerID = 103;
    EndClock = 3.6f;
    SettleCamera();
    DrawFrame();
    Expect("gate_800");
}

TEST_F(SceneTest, DirectXRestartDuringTheRaceGivesTheSamePicture) {
    StartRace(640, 480);
    PlaceCars(-2.4f);
    // The local car near the east coast, facing the sea and the sky.
    Cars[1].Position = MakeVector(10400, 0, 1500);
    Cars[1].Position.y = HeightAt(10400, 1500);
    Cars[1].Heading = kPi / 2 - 0.3f;
    StartClock = 5;
    SettleCamera();
    DrawFrame();
    std::vector<uint8_t> before, after;
    int w = 0, h = 0;
    ASSERT_TRUE(Form->ReadRGB(before, w, h));
    Expect("coast_640");

    // What a resize or regained focus does: stop and start again.
    Form->DX->StopAll();
    Form->DX->StartAll();
    ASSERT_TRUE(Form->DX->Active());
    EXPECT_TRUE(WorldDeviceLost());
    Engine->D3DDeviceObject->SetTransform(D3DTRANSFORMSTATE_VIEW, &ViewMatrix);
    DrawFrame();
    EXPECT_FALSE(WorldDeviceLost());
    ASSERT_TRUE(Form->ReadRGB(after, w, h));
    int differing = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        differing += before[i] != after[i];
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(SceneTest, WhatIsOutOfViewOrNotInTheRaceIsLeftAlone) {
    StartRace(640, 480);
    PlaceCars(0.6f);
    SettleCamera();
    // Trees and a gate far behind the camera keep their matrices.
    const TD3DVector behind =
        VectorAdd(CamEye, VectorScale(VectorSubtract(CamEye, Cars[1].Position), 20));
    Trees[0].Position = MakeVector(behind.x, 0, behind.z);
    Trees[0].World._41 = 12345;
    Gates[4].Position = MakeVector(behind.x, 0, behind.z);
    Gates[4].World._41 = 12345;
    RaceLinks.PlayerCount = [] { return 1; };
    Cars[2].World._41 = 777;  // not drawn, so not rebuilt
    DrawFrame();
    EXPECT_EQ(Trees[0].World._41, 12345);
    EXPECT_EQ(Gates[4].World._41, 12345);
    EXPECT_EQ(Cars[2].World._41, 777);
    EXPECT_NE(Cars[1].World._41, 777);
    EXPECT_EQ(HudOffsetX, 0);

    // With DirectX stopped a frame touches nothing.
    Form->DX->StopAll();
    const TD3DLVertex water = WaterQuad[0];
    HudOffsetX = 5;
    SetClockSource([] { return uint64_t{999} * 1000; });
    RenderScene();
    SetClockSource([] { return uint64_t{1234567} * 1000; });
    EXPECT_EQ(WaterQuad[0].x, water.x);
    EXPECT_EQ(HudOffsetX, 5);
}

TEST(ArrowMatrix, LevelTargetGivesARotationAboutYAndTheMove) {
    TD3DMatrix m;
    BuildArrowMatrix(MakeVector(100, 50, 0), MakeVector(100 + 300, 50, 400), m);
    const float c = 0.6f, s = 0.8f;  // d = (0.6, 0, 0.8)
    EXPECT_NEAR(m._31, -c, 1e-6);
    EXPECT_NEAR(m._33, -s, 1e-6);
    // Row 1 is -r with r = u x d = (0.8, 0, -0.6): with row 3 a turn about y
    // (cos = -0.8, sin = -0.6).
    EXPECT_NEAR(m._11, -s, 1e-6);
    EXPECT_NEAR(m._13, c, 1e-6);
    EXPECT_EQ(m._22, 1.0f);
    EXPECT_EQ(m._12, 0.0f);
    EXPECT_EQ(m._32, 0.0f);
    EXPECT_EQ(m._41, 100.0f);
    EXPECT_EQ(m._42, 50.0f);
    EXPECT_EQ(m._44, 1.0f);
    // A higher target shears: row 2 stays the world's up.
    BuildArrowMatrix(MakeVector(0, 0, 0), MakeVector(0, 100, 100), m);
    EXPECT_EQ(m._22, 1.0f);
    EXPECT_NEAR(m._32, -std::sqrt(0.5f), 1e-6);
}

}  // namespace
