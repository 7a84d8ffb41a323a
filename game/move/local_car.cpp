// Unit move: the local car's frame.
#include <cmath>

#include "game/cars.h"
#include "game/move.h"
#include "game/spiel.h"
#include "game/u_collisiondetection.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSteerLimit = kPi / 6;
constexpr float kWorldBound = 12400;

float Single(double v) {
    return static_cast<float>(v);
}

// Along one axis: a car beyond the bound is put back on it and does not move
// along that axis this frame. Tested on the position before the move, so a
// car that crosses it is only caught in the next frame.
void HoldInsideBound(float& Position, float& Velocity) {
    if (std::fabs(Position) > kWorldBound) {
        Velocity = 0;
        Position = Position < 0 ? -kWorldBound : kWorldBound;
    }
}

}  // namespace

void MoveLocalCar() {
    TCar& car = Cars[1];
    const double dt = FrameDelta;

    const TDXInputStates input = LinkedReadInput();
    const bool up = StateIn(isUp, input);
    const bool down = StateIn(isDown, input);
    const bool left = StateIn(isLeft, input);
    const bool right = StateIn(isRight, input);

    if (!StartLock) {
        GameTime = Single(GameTime + dt);
    }

    // Each step is stored as the record's Single, as the car's fields are.
    float& steer = car.Steer;
    if (right) {
        steer = Single(steer + 2 * dt);
    } else if (left) {
        steer = Single(steer - 2 * dt);
    } else if (steer < -dt) {
        steer = Single(steer + 2 * dt);
    } else if (steer > dt) {
        steer = Single(steer - 2 * dt);
    } else {
        steer = 0;
    }
    if (steer > kSteerLimit) {
        steer = Single(kSteerLimit);
    } else if (steer < -kSteerLimit) {
        steer = Single(-kSteerLimit);
    }

    if (!StartLock && !car.Finished) {
        float& speed = car.Speed;
        if (up) {
            speed = Single(speed + 35 * dt);
        } else if (down) {
            speed = Single(speed - 70 * dt);
        } else if (speed > 5 * dt) {
            speed = Single(speed - 25 * dt);
        } else if (speed < -5 * dt) {
            speed = Single(speed + 25 * dt);
        } else {
            // Never exactly 0: a coasting car keeps a direction (its Velocity
            // stays non-zero for the tilt and for a push-back).
            speed = 0.001f;
        }
        // The limit brakes rather than clamps.
        if (speed > MaxSpeed) {
            speed = Single(speed - 150 * dt);
        }
        if (speed < -40) {
            speed = -40;
        }
    }
    if (car.Finished) {
        car.Speed = car.Speed > 0 ? Single(car.Speed - 70 * dt) : 0.001f;
    }

    if (car.Speed != 0) {
        car.Heading = Single(car.Heading + car.Steer * car.Speed * dt * 0.03);
    }
    // 2 pi is no Single, so a stored spin never equals it.
    float& spin = car.WheelSpin;
    spin = Single(spin + car.Speed * dt * 0.4);
    if (spin > 2 * kPi) {
        spin = Single(spin - 2 * kPi);
    }
    if (spin < 0) {
        spin = Single(spin + 2 * kPi);
    }

    const auto dx = static_cast<float>(std::sin(car.Heading) * car.Speed * dt * 10);
    const auto dz = static_cast<float>(std::cos(car.Heading) * car.Speed * dt * 10);
    const float h = HeightAt(car.Position.x + dx, car.Position.z + dz);
    car.Velocity = MakeVector(dx, 0, dz);
    // Relies on Velocity.y being 0 and on TerrainNormal from the lookup above.
    if (dx != 0 || dz != 0) {
        UpdateTiltTargets();
    }
    // No suspension: the car follows the terrain exactly.
    car.Velocity.y = h - car.Position.y;
    HoldInsideBound(car.Position.x, car.Velocity.x);
    HoldInsideBound(car.Position.z, car.Velocity.z);
    car.Position = VectorAdd(car.Position, car.Velocity);

    car.Pitch = Single(car.Pitch + (TiltTarget.x - car.Pitch) * dt * 6);
    car.Roll = Single(car.Roll + (TiltTarget.z - car.Roll) * dt * 6);

    if (LinkedHosting() && CollisionActive) {
        HostCollisionStep();
    }
    UpdateGateSides();
    UpdateChaseCamera();
    LinkedSendCarState();
}
