// Unit move: the arrow-following input source.
#include <cmath>

#include "game/move.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The car's tightest turn (full lock, any speed) with some room to spare.
constexpr double kTurnRadius = 1.15 * 10 / (0.03 * kPi / 6);

float LastSpeed = 0;
// The last frame's answer pressed a pedal outside the start lock.
bool Pressed = false;
// Seconds left of backing away, then of driving off sideways.
double BackingLeft = 0;
double SidestepLeft = 0;
// Every second stop turns away to the other side.
bool TurnRight = true;
// Stops since the last gate: each drives off sideways longer, so that a slope
// or post in the way is not met the same way for ever.
int Stops = 0;
int LastGates = 0;
// Seconds pinned (pushed back every frame without moving) while turning to
// the current side, and how long before the other side is tried.
constexpr double kFirstPinTurn = 6;
double PinnedFor = 0;
double PinTurnFor = kFirstPinTurn;

TDXInputStates SteerTowardsTheArrow();

}  // namespace

void ResetArrowAutopilot() {
    LastSpeed = 0;
    Pressed = false;
    BackingLeft = 0;
    SidestepLeft = 0;
    TurnRight = true;
    Stops = 0;
    LastGates = 0;
    PinnedFor = 0;
    PinTurnFor = kFirstPinTurn;
}

TDXInputStates ArrowAutopilot() {
    const TDXInputStates keys = SteerTowardsTheArrow();
    Pressed = !StartLock && (keys & (InputStates(isUp) | InputStates(isDown))) != 0;
    return keys;
}

namespace {

TDXInputStates SteerTowardsTheArrow() {
    const TCar& car = Cars[1];
    if (car.GatesPassed != LastGates) {
        LastGates = car.GatesPassed;
        Stops = 0;
        PinnedFor = 0;
        PinTurnFor = kFirstPinTurn;
    }
    // Only a push-back (or a fix that stops the car) leaves a speed of exactly
    // 0 once the car was moving or driven; coasting ends at 0.001. A car
    // resting against a tree is stopped within the frame it drives off in, so
    // a pedal pressed last frame counts as moving.
    if (!StartLock && car.Speed == 0 && LastSpeed == 0 && Pressed) {
        // Pinned: only the slow turn of the heading can free it, and turning
        // to and fro gets nowhere. It keeps turning one way, then the other
        // for twice as long, and so on.
        PinnedFor += FrameDelta;
        if (PinnedFor > PinTurnFor) {
            TurnRight = !TurnRight;
            PinnedFor = 0;
            PinTurnFor *= 2;
        }
        if (BackingLeft <= 0 && SidestepLeft <= 0) {
            BackingLeft = 1.0;
        }
    } else if (!StartLock && car.Speed == 0 && (LastSpeed != 0 || Pressed)) {
        ++Stops;
        // Stopped while backing: what stopped it is behind, so it drives off
        // forwards at once rather than backing into it again and again.
        BackingLeft = LastSpeed < 0 ? 0 : 1.0;
        SidestepLeft = 1.0 + 0.5 * ((Stops - 1) % 6);
        if (Stops % 2 == 1) {
            TurnRight = !TurnRight;
        }
    }
    LastSpeed = car.Speed;
    // Backing with the wheels to one side swings the nose to the other, and
    // driving off with the wheels that way keeps turning.
    const TDXInputStates away = InputStates(TurnRight ? isLeft : isRight);
    if (BackingLeft > 0) {
        BackingLeft -= FrameDelta;
        return InputStates(isDown) | InputStates(TurnRight ? isRight : isLeft);
    }
    if (SidestepLeft > 0) {
        SidestepLeft -= FrameDelta;
        return InputStates(isUp) | away;
    }

    const TD3DVector target = ArrowTarget;
    const double want = std::atan2(target.x - car.Position.x, target.z - car.Position.z);
    double off = std::remainder(want - car.Heading, 2 * kPi);
    if (!std::isfinite(off)) {
        off = 0;
    }
    TDXInputStates keys = 0;
    // The tightest turn has a fixed radius whatever the speed. A target inside
    // that circle beside the car is never reached by turning towards it: the
    // car would circle it for ever. Straight on takes the car out of it.
    const double dist = std::hypot(target.x - car.Position.x, target.z - car.Position.z);
    if (dist < 2 * kTurnRadius * std::fabs(std::sin(off))) {
        return InputStates(isUp);
    }
    // A growing heading turns right (towards +x when facing +z).
    if (off > 0.05) {
        keys |= InputStates(isRight);
    } else if (off < -0.05) {
        keys |= InputStates(isLeft);
    }
    if (std::fabs(off) < 1.0 || car.Speed < 40) {
        keys |= InputStates(isUp);
    }
    return keys;
}

}  // namespace
