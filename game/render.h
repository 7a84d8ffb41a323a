// Unit render: one 3D frame of the race into the DirectX component's render
// surface: background, sky, water, terrain, cars with shadows, trees, gates,
// the direction arrow and the head-up display's images.
#pragma once

#include "game/race_state.h"

// Nothing at all while the DirectX component is not active. Repeats the
// device-bound set-up first when DirectX was restarted since it
// (RestoreWorldDevice).
void RenderScene();
void DrawTrees();
void DrawGates();
// The arrow's orientation at From pointing at To, before its half turn.
void BuildArrowMatrix(const TD3DVector& From, const TD3DVector& To, TD3DMatrix& M);
