// Unit move: one racing frame of the car driven on this machine (Cars[1]):
// input, steering, speed, heading, wheel spin, the move over the terrain, the
// world bound and the tilt; then the host's collision step, the gate sides,
// the chase camera and the car's state sent to the others.
#pragma once

#include "game/race_state.h"

// Runs once per racing frame, before the scene is drawn. Reads the input
// through RaceLinks.ReadInput and FrameDelta as the frame's seconds; on the
// host with CollisionActive it runs HostCollisionStep, which may move this
// and the other cars and send position fixes.
void MoveLocalCar();
// CamTarget from Cars[1].World (the matrix of the car's last drawing), the
// eye eased towards it at a rate of 2 per second (frames over 0.1 s count as
// 0.1 s), ViewMatrix looking at the car, and the device's view transform.
void UpdateChaseCamera();

// A stand-in for the keyboard, for tests and scripted races (assign it to
// RaceLinks.ReadInput): steers Cars[1] towards ArrowTarget with throttle,
// easing off in tight turns, and straight on while the target lies inside its
// tightest turn. When the car is stopped dead by a push-back it backs away
// (or, stopped while backing, drives off forwards), turning, for a moment
// before it drives on. Its state is the
// car's last speed and that moment; ResetArrowAutopilot clears both.
TDXInputStates ArrowAutopilot();
void ResetArrowAutopilot();
