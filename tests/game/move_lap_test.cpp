// The arrow-following input source drives the host's car round the generated
// world (terrain, trees, gates and posts) through all five gates in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/cars.h"
#include "game/move.h"
#include "tests/game/generated_world.h"

namespace {

TEST(ArrowAutopilot, DrivesALapThroughTheFiveGatesInOrder) {
    generated_world::Load(VELMORA_RUN_DIR, {2, 0, 4, 1, 3});
    generated_world::PlaceOnStartLine(1, 1);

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
    StartLock = false;
    CollisionActive = true;
    MaxSpeed = 100;
    FrameDelta = 1.0 / 30;

    TCar& car = Cars[1];
    int frames = 0;
    const int limit = 30 * 240;
    while (car.GatesPassed < 5 && frames < limit) {
        MoveLocalCar();
        UpdateCarFrames(car);  // as the scene does when it draws the car
        ++frames;
    }
    RaceLinks = TRaceLinks{};
    RaceSenders = TRaceSenders{};
    EXPECT_EQ(car.GatesPassed, 5) << "after " << frames / 30 << " s, at " << car.Position.x << ", "
                                  << car.Position.z << ", next gate " << car.NextGate;
    EXPECT_EQ(car.NextGate, 0);
    EXPECT_EQ(sent, 5);
    std::printf("lap in %.1f s of race time\n", frames / 30.0);
}

// A car resting against a tree gets a push-back every frame before it can
// build up speed; the driver must still back away instead of pressing on. A
// car stopped while backing has the obstacle behind it: backing again would
// meet it for ever, so it drives off forwards.
TEST(ArrowAutopilot, BacksAwayFromAStopAtAnySpeed) {
    ResetArrowAutopilot();
    StartLock = false;
    FrameDelta = 1.0 / 30;
    TCar& car = Cars[1];
    car.Position = TD3DVector{0, 0, 0};
    car.Heading = 0;
    ArrowTarget = TD3DVector{0, 0, 1000};
    for (float before : {50.0f, 1.2f, -0.5f}) {
        SCOPED_TRACE(before);
        ResetArrowAutopilot();
        car.Speed = before;
        EXPECT_EQ(ArrowAutopilot(), InputStates(isUp));
        car.Speed = 0;  // pushed back
        const TDXInputStates keys = ArrowAutopilot();
        EXPECT_EQ((keys & InputStates(isDown)) != 0, before > 0);
        EXPECT_EQ((keys & InputStates(isUp)) != 0, before < 0);
    }
    // Stopped again within the frame it drove off in: the speed is 0 each time.
    ResetArrowAutopilot();
    car.Speed = 0;
    EXPECT_EQ(ArrowAutopilot(), InputStates(isUp));
    EXPECT_TRUE(ArrowAutopilot() & InputStates(isDown));
    // Standing in the start lock and the first frame after it are no stop.
    ResetArrowAutopilot();
    StartLock = true;
    EXPECT_EQ(ArrowAutopilot(), InputStates(isUp));
    StartLock = false;
    EXPECT_EQ(ArrowAutopilot(), InputStates(isUp));
}

// The tightest turn has a fixed radius, so a target close beside the car lies
// inside it and steering towards it circles it for ever; the driver goes
// straight on until the target can be reached.
TEST(ArrowAutopilot, DrivesStraightOnWhileTheTargetIsInsideItsTightestTurn) {
    StartLock = false;
    FrameDelta = 1.0 / 30;
    TCar& car = Cars[1];
    car.Position = TD3DVector{0, 0, 0};
    car.Heading = 0;
    car.GatesPassed = 0;
    const struct {
        TD3DVector target;
        TDXInputStates keys;
    } cases[] = {
        {{300, 0, 0}, InputStates(isUp)},
        {{-500, 0, 200}, InputStates(isUp)},
        {{300, 0, 3000}, InputStates(isUp) | InputStates(isRight)},
        {{-3000, 0, 100}, InputStates(isLeft)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.x);
        ResetArrowAutopilot();
        ArrowTarget = c.target;
        car.Speed = 60;
        EXPECT_EQ(ArrowAutopilot(), c.keys);
    }
}

// Stopped again and again short of the next gate (a slope it cannot climb),
// the driver must not repeat one way round for ever: each stop drives off
// sideways longer, turning to one side twice before the other, until a gate.
TEST(ArrowAutopilot, GoesFurtherRoundAfterEachStopUntilAGate) {
    StartLock = false;
    FrameDelta = 1.0 / 30;
    TCar& car = Cars[1];
    car.Position = TD3DVector{0, 0, 0};
    car.Heading = 0;
    car.GatesPassed = 0;
    ArrowTarget = TD3DVector{0, 0, 1000};
    ResetArrowAutopilot();
    // Frames of backing and of driving off, and the side the backing steers to.
    auto stop = [&](int& backing, int& sideways) {
        car.Speed = 10;
        ArrowAutopilot();
        car.Speed = 0;
        backing = sideways = 0;
        int side = 0;
        for (TDXInputStates keys = ArrowAutopilot(); keys != InputStates(isUp);
             keys = ArrowAutopilot()) {
            car.Speed = 10;  // moving again: no new stop
            if (keys & InputStates(isDown)) {
                ++backing;
                side = (keys & InputStates(isRight)) ? 1 : -1;
            } else {
                ++sideways;
            }
        }
        return side;
    };
    // Frame counts may be one more: the seconds are counted down in float steps.
    int backing = 0, sideways = 0;
    const int first = stop(backing, sideways);
    EXPECT_NEAR(backing, 30, 1);
    EXPECT_NEAR(sideways, 30, 1);
    EXPECT_EQ(stop(backing, sideways), first);
    EXPECT_NEAR(sideways, 45, 1);
    EXPECT_EQ(stop(backing, sideways), -first);
    EXPECT_NEAR(sideways, 60, 1);
    // A gate passed starts over.
    car.GatesPassed = 1;
    stop(backing, sideways);
    EXPECT_NEAR(sideways, 30, 1);
    car.GatesPassed = 0;
}

// Every gate order from start slots on the line, at several frame times: a
// car that makes no gate for 300 s of race time is stuck for good, and a race
// of one stuck car never ends. VELMORA_LAP_SWEEP=1 drives all six slots.
struct LapResult {
    bool done = false;
    double seconds = 0;
    TD3DVector at{};
    int gates = 0;
};

LapResult DriveLap(const int (&order)[5], int slot, double frame) {
    generated_world::Load(VELMORA_RUN_DIR, order);
    generated_world::PlaceOnStartLine(slot, 1);
    if (slot != 1) {
        Cars[1] = Cars[slot];
        Cars[slot] = TCar{};
    }
    RaceSenders = TRaceSenders{};
    RaceSenders.SendText = [](const std::string&, int32_t, uint32_t, bool) {};
    RaceLinks = TRaceLinks{};
    RaceLinks.Hosting = [] { return true; };
    RaceLinks.ReadInput = ArrowAutopilot;
    ResetArrowAutopilot();
    StartLock = false;
    CollisionActive = true;
    MaxSpeed = 100;
    FrameDelta = frame;
    TCar& car = Cars[1];
    const int limit = static_cast<int>(300 / frame);
    int frames = 0;
    while (car.GatesPassed < 5 && frames < limit) {
        MoveLocalCar();
        UpdateCarFrames(car);
        ++frames;
    }
    RaceLinks = TRaceLinks{};
    RaceSenders = TRaceSenders{};
    return {car.GatesPassed == 5, frames * frame, car.Position, car.GatesPassed};
}

TEST(ArrowAutopilot, FinishesTheLapOfEveryGateOrder) {
    std::vector<int> slots = {1, 4};
    std::vector<double> frames = {1.0 / 30, 1.0 / 60, 1.0 / 15};
    if (std::getenv("VELMORA_LAP_SWEEP")) {
        slots = {1, 2, 3, 4, 5, 6};
    }
    int order[5] = {0, 1, 2, 3, 4};
    int stuck = 0, laps = 0;
    double total = 0, worst = 0;
    do {
        for (int slot : slots) {
            for (double frame : frames) {
                const LapResult r = DriveLap(order, slot, frame);
                ++laps;
                total += r.seconds;
                worst = std::max(worst, r.seconds);
                if (!r.done) {
                    ++stuck;
                    ADD_FAILURE() << "order " << order[0] << order[1] << order[2] << order[3]
                                  << order[4] << " slot " << slot << " frame 1/"
                                  << static_cast<int>(1 / frame + 0.5) << ": " << r.gates
                                  << " gates, at " << r.at.x << ", " << r.at.z;
                }
            }
        }
    } while (std::next_permutation(order, order + 5));
    std::printf("%d of %d laps stuck; mean lap %.1f s, slowest %.1f s\n", stuck, laps, total / laps,
                worst);
}

}  // namespace
