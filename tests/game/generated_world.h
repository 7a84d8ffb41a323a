// The device-free part of the race world from the generated data files of a
// run folder: terrain and lookup grid, shapes, trees and gates; and car
// records as the set-up leaves them, without their models. For the lap test
// and the race-step benchmark.
#pragma once

#include <string>

#include "dxlayer/D3DEngine.h"
#include "game/spiel.h"
#include "platform/vcl/graphics.h"

namespace generated_world {

inline void Load(const std::string& runDir, const int (&order)[5]) {
    ExeDir = runDir + "/";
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
    for (int i = 0; i < 5; ++i) {
        GateOrder[i] = order[i];
    }
    for (TCar& c : Cars) {
        c = TCar{};
    }
    PlaceGates();
}

// Slot k on the start line (x = 200 (k - 1) - 1600, z = -2000), facing +z,
// with the car's collision points.
inline void PlaceOnStartLine(int k, uint32_t id) {
    static const float kPoints[12][3] = {{-70, 0, -100}, {70, 0, -100},    {70, 0, 110},
                                         {-70, 0, 110},  {-70, 125, -100}, {70, 125, -100},
                                         {70, 125, 110}, {-70, 125, 110},  {0, 0, -100},
                                         {0, 0, 110},    {0, 125, -100},   {0, 125, 110}};
    TCar& car = Cars[k];
    car.PlayerID = id;
    const float x = 200.0f * (k - 1) - 1600;
    car.Position = car.LastGoodPosition = MakeVector(x, HeightAt(x, -2000), -2000);
    car.World = IdentityMatrix;
    for (int i = 0; i < 12; ++i) {
        car.CollisionPoints[i] = MakeVector(kPoints[i][0], kPoints[i][1], kPoints[i][2]);
    }
}

}  // namespace generated_world
