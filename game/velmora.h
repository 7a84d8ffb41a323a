// Unit velmora: the program's entry (MainBlock, in velmora/main.cpp) and the
// DirectX 7 test it starts with.
#pragma once

#include "platform/ddraw/ddraw.h"

// Loads "DDRAW.DLL" and creates an IDirectDraw7 through its DirectDrawCreateEx.
// True with the object in Test (the library stays loaded); false when the
// library, the entry or the object cannot be had, with the library freed and
// Test nil.
bool DirectX7Present(IDirectDraw7*& Test);
