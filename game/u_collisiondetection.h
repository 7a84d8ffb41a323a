// Unit u_collisiondetection: the host's authority over a race. Once a frame
// the host decides for every car when it passes its next gate and when it
// hits a tree, a gate post or another car, and corrects the players by
// messages (RaceSenders); clients never run it.
#pragma once

#include "game/race_state.h"

// True when P lies strictly inside the box of corners Box[0..7] (the corner
// order of the car's collision points; 8..11 are ignored). A point on a face
// is outside. The box may be turned.
bool PointInBox(const TD3DVector& P, const TD3DVector Box[12]);

// The host's step, run inside MoveLocalCar after the host's own car moved and
// before the gate sides are refreshed (so GateSide holds the previous frame's
// values): gate passing with "updatemygoal" / "nexttor", trees, gate posts,
// last good positions, car against car. A fix to the host's own player is
// applied inside its send. Keeps nothing between calls; allocates nothing.
void HostCollisionStep();
