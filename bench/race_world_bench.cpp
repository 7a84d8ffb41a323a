// The race world through the layer and the software device, headless, from
// the generated data files: one whole frame (world, six cars, head-up display)
// at 640 x 480 and 1920 x 1080 on both devices (0: software, 1: the
// hardware-flagged one with all cores), and the world set-up with a warm and
// with a cold "quadtree.dat".
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dxlayer/D3DEngine.h"
#include "game/cars.h"
#include "game/render.h"
#include "game/spiel.h"
#include "platform/win/timing.h"
#include "tests/game/race_host.h"

namespace {

const bool kHeadless = [] {
    setenv("VELMORA_HEADLESS", "1", 1);
    backend::SetHeadlessScreenSize(2560, 1440);
    Application->Initialize();
    return true;
}();

std::unique_ptr<race_host::TRaceForm> StartRace(int w, int h, int device) {
    auto form = std::make_unique<race_host::TRaceForm>(w, h, device);
    form->DX->StartAll();
    RaceLinks.OwnPlayerID = [] { return 101u; };
    RaceLinks.PlayerName = [](uint32_t id) { return "Spieler" + std::to_string(id - 100); };
    RaceLinks.PlayerCount = [] { return 6; };
    for (int i = 0; i < 5; ++i) {
        GateOrder[i] = i;
    }
    return form;
}

void PlaceCarsAndCamera() {
    for (int k = 1; k <= 6; ++k) {
        TCar& car = Cars[k];
        car.PlayerID = static_cast<uint32_t>(100 + k);
        const float x = -1600 + 200.0f * (k - 1), z = -2000;
        car.Position = MakeVector(x, HeightAt(x, z), z);
        car.Heading = 0.6f;
    }
    StartClock = 5;
    UpdateCarFrames(Cars[1]);
    TransformPoint(MakeVector(0, 300, -770), Cars[1].World, CamEye);
    MakeLookAtMatrix(ViewMatrix, CamEye, Cars[1].Position, MakeVector(0, 1, 0));
    Engine->D3DDeviceObject->SetTransform(D3DTRANSFORMSTATE_VIEW, &ViewMatrix);
}

void BM_RaceFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto form = StartRace(w, h, static_cast<int>(state.range(2)));
    if (!form->DX->Active()) {
        state.SkipWithError("DirectX did not start");
        return;
    }
    BuildWorld();
    PlaceCarsAndCamera();
    for (auto _ : state) {
        RenderScene();
        DrawHud();  // its device context waits for every earlier draw
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    form.reset();
    EngineInit(nullptr);
}
BENCHMARK(BM_RaceFrame)
    ->ArgNames({"w", "h", "device"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Warm: the cache from the previous set-up is read. Cold: it is removed
// before each set-up, which then searches and writes it.
void BM_BuildWorld(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    auto form = StartRace(640, 480, 1);
    if (!form->DX->Active()) {
        state.SkipWithError("DirectX did not start");
        return;
    }
    BuildWorld();
    const std::filesystem::path cache = form->Folder / "quadtree.dat";
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            std::filesystem::remove(cache);
            state.ResumeTiming();
        }
        BuildWorld();
    }
    form.reset();
    EngineInit(nullptr);
}
BENCHMARK(BM_BuildWorld)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
