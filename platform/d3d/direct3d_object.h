// The door from the software DirectDraw to Direct3D: DirectDraw's
// QueryInterface(IID_IDirect3D7) hands out what this makes.
#pragma once

#include "platform/ddraw/ddraw.h"

// A new IDirect3D7 object for directDraw (which it keeps a reference to) in
// *out. E_POINTER for a nil out, E_INVALIDARG for a nil directDraw.
HRESULT CreateDirect3DObject(IDirectDraw7* directDraw, void** out);
