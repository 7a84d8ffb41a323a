// The arrow-following input source drives the host's car round the generated
// world (terrain, trees, gates and posts) through all five gates in order.
#include <gtest/gtest.h>

#include <string>

#include "dxlayer/D3DEngine.h"
#include "game/cars.h"
#include "game/move.h"
#include "game/spiel.h"
#include "platform/vcl/graphics.h"

namespace {

TEST(ArrowAutopilot, DrivesALapThroughTheFiveGatesInOrder) {
    ExeDir = std::string(VELMORA_RUN_DIR) + "/";
    Terrain.FileName = ExeDir + "images\\height.bmp";
    Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
    Terrain.StepX = Terrain.StepY = 4;
    Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
    Terrain.HeightScale = 5.0f;
    Terrain.Origin = MakeVector(-12800, 0, -12800);
    BuildHeightTerrain(Terrain);
    FillTerrainGrid();
    DefineWorldShapes();
    {
        TBitmap map;
        map.LoadFromFile(ExeDir + "images\\treemap.bmp");
        PlaceTrees(map);
    }
    const int order[5] = {2, 0, 4, 1, 3};
    for (int i = 0; i < 5; ++i) {
        GateOrder[i] = order[i];
    }
    for (TCar& c : Cars) {
        c = TCar{};
    }
    PlaceGates();

    int sent = 0;
    RaceSenders = TRaceSenders{};
    RaceSenders.SendText = [&](const std::string& text, int32_t, uint32_t to, bool) {
        EXPECT_EQ(text, "updatemygoal");
        EXPECT_EQ(to, 0u);
        ++sent;
    };
    RaceLinks = TRaceLinks{};
    RaceLinks.Hosting = [] { return true; };
    RaceLinks.ReadInput = ArrowAutopilot;
    ResetArrowAutopilot();

    TCar& car = Cars[1];
    car.PlayerID = 1;
    car.World = IdentityMatrix;
    const float startX = -1600;
    car.Position = MakeVector(startX, HeightAt(startX, -2000), -2000);
    for (int k = 1; k <= 6; ++k) {
        const float x = -1600 + 200.0f * (k - 1);
        TD3DVector p = MakeVector(x, HeightAt(x, -2000), -2000);
        Cars[k].Position = Cars[k].LastGoodPosition = p;
    }
    // Collision points as the car record's set-up gives them.
    const float points[12][3] = {{-70, 0, -100},   {70, 0, -100},   {70, 0, 110},   {-70, 0, 110},
                                 {-70, 125, -100}, {70, 125, -100}, {70, 125, 110}, {-70, 125, 110},
                                 {0, 0, -100},     {0, 0, 110},     {0, 125, -100}, {0, 125, 110}};
    for (int i = 0; i < 12; ++i) {
        car.CollisionPoints[i] = MakeVector(points[i][0], points[i][1], points[i][2]);
    }
    StartLock = false;
    CollisionActive = true;
    MaxSpeed = 100;
    FrameDelta = 1.0 / 30;

    int frames = 0;
    const int limit = 30 * 240;
    while (car.GatesPassed < 5 && frames < limit) {
        MoveLocalCar();
        UpdateCarFrames(car);
        ++frames;
    }
    RaceLinks = TRaceLinks{};
    RaceSenders = TRaceSenders{};
    EXPECT_EQ(car.GatesPassed, 5) << "after " << frames / 30 << " s, at " << car.Position.x << ", "
                                  << car.Position.z << ", next gate " << car.NextGate;
    EXPECT_EQ(car.NextGate, 0);
    EXPECT_EQ(sent, 5);
    RecordProperty("lap_seconds", std::to_string(frames / 30.0));
    std::printf("lap in %.1f s of race time\n", frames / 30.0);
}

}  // namespace
