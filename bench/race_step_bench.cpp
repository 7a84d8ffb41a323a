// The host's per-frame car work on the generated world, six cars on the start
// line (every neighbour within the car-against-car range): the collision and
// gate step alone, and the local car's whole frame driven by the arrow
// autopilot. Both report the heap allocations per frame (meant to be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "game/move.h"
#include "game/u_collisiondetection.h"
#include "tests/game/generated_world.h"

namespace {

std::atomic<long> Allocations{0};

void SetUpRace() {
    generated_world::Load(VELMORA_RUN_DIR, {0, 1, 2, 3, 4});
    for (int k = 1; k <= 6; ++k) {
        generated_world::PlaceOnStartLine(k, static_cast<uint32_t>(100 + k));
        Cars[k].Velocity = MakeVector(0, 0, 5);
    }
    RaceSenders = TRaceSenders{};
    RaceSenders.SendText = [](const std::string&, int32_t, uint32_t, bool) {};
    RaceSenders.SendPositionFix = [](const TD3DVector&, bool, uint32_t) {};
    RaceLinks = TRaceLinks{};
    RaceLinks.Hosting = [] { return true; };
    RaceLinks.ReadInput = ArrowAutopilot;
    ResetArrowAutopilot();
    StartLock = false;
    CollisionActive = true;
    FrameDelta = 1.0 / 60;
}

void BM_HostCollisionStep(benchmark::State& state) {
    SetUpRace();
    const long before = Allocations.load();
    for (auto _ : state) {
        HostCollisionStep();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(Allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HostCollisionStep);

void BM_MoveLocalCar(benchmark::State& state) {
    SetUpRace();
    const long before = Allocations.load();
    for (auto _ : state) {
        MoveLocalCar();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(Allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MoveLocalCar);

}  // namespace

void* operator new(std::size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
