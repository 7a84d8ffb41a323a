// Unit cars: one car's geometry: its model and wheel animation, its world
// matrix, its collision points, its shadow on the terrain, the local car's
// tilt targets and speed limit, and every car's side of each gate. The car
// records themselves are shared state (game/race_state.h).
#pragma once

#include "game/race_state.h"

// Resets the slot and gives it a new "auto1.x" model started on Engine. A
// model of an earlier race is left alone (its textures' names are shared
// with the new models). The model's start may raise.
void InitCar(TCar& Car);
// The twelve wheel-frame matrices of the model, then World.
void UpdateCarFrames(TCar& Car);
// Frustum test on the car's box, then the model and its shadow.
void DrawCar(TCar& Car);
// TiltTarget and MaxSpeed from the terrain under Cars[1] (TerrainNormal of
// the latest HeightAt).
void UpdateTiltTargets();
// GateSide of every active car against each gate's crossing plane.
void UpdateGateSides();
