// Test hook of the software Direct3D: make named calls fail, as
// ddraw_testing does for DirectDraw, so that a caller's handling of a failed
// device or viewport can be tried.
#pragma once

#include <string>

#include "platform/d3d/d3d.h"

namespace d3d_testing {

// Makes calls of `method` ("CreateDevice", "SetViewport") fail with
// `result`: the first `skip` calls succeed, the next `times` (-1: all later
// ones) fail without any effect (out pointers nil). Several rules may stand
// at once; each counts the calls from the moment it was set.
void FailCall(const std::string& method, HRESULT result, int skip = 0, int times = 1);
// Removes every rule and clears the call counts.
void Reset();
// Calls of `method` since the last Reset (failed ones included).
int CallCount(const std::string& method);

}  // namespace d3d_testing

namespace d3d_device {

// For the stand-in's own call sites: counts the call; true (result set) when
// a rule makes it fail.
bool InjectedFailure(const char* method, HRESULT& result);

}  // namespace d3d_device
