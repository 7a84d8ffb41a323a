// The arrow-following input source drives the host's car round the generated
// world (terrain, trees, gates and posts) through all five gates in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
// build up speed; the driver must still back away instead of pressing on.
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
        EXPECT_TRUE(ArrowAutopilot() & InputStates(isDown));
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

}  // namespace
