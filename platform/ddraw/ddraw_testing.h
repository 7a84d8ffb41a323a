// Test hooks of the software DirectDraw: make named calls fail, count calls,
// and look at the state the objects leave behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw.h"

namespace ddraw_testing {

// Makes calls of `method` fail with `result`: the first `skip` calls succeed
// as usual, the next `times` calls (-1: all later ones) fail without any
// effect (out pointers nil). Several rules may stand at once, also for the
// same method (each counts the calls from the moment it was set).
// Method names are those of the interfaces ("CreateSurface", "SetColorKey",
// "Lock", "Blt", "GetDC", "SetCooperativeLevel", "SetDisplayMode",
// "AddAttachedSurface", "GetAttachedSurface", "CreateClipper", "CreatePalette",
// "SetClipper", "SetHWnd", "GetDisplayMode", "EnumDisplayModes", "GetCaps",
// "GetSurfaceDesc", "RestoreDisplayMode", "QueryInterface", ...) and of the
// entry points ("DirectDrawCreateEx", "DirectDrawEnumerateEx",
// "DirectDrawCreateClipper"). A name of two interfaces (GetCaps) counts both.
void FailCall(const std::string& method, HRESULT result, int skip = 0, int times = 1);
// Removes every rule and clears the call counts.
void Reset();
// Calls of `method` since the last Reset (failed ones included).
int CallCount(const std::string& method);

// DirectDraw objects, surfaces, clippers and palettes alive now.
int LiveObjects();
int LiveSurfaces();

// The cooperative level and display mode of the most recently made live
// DirectDraw object (level 0, mode 0 x 0 when none was set).
DWORD CooperativeLevel();
void DisplayMode(int& width, int& height, int& bitsPerPixel);

// The primary surface's pixels as 0x00RRGGBB, top row first; empty when no
// primary surface exists.
std::vector<uint32_t> ReadPrimary(int& width, int& height);

}  // namespace ddraw_testing
