// The running program as a module: its file name and its instance handle.
#pragma once

#include <string>

#include "platform/win/windef.h"

// The handle of the executable's own module (the value every resource lookup of
// the layer passes).
extern HINSTANCE HInstance;

// Absolute path of the running executable (from /proc/self/exe), with "/" separators.
std::string ExecutableName();
// Its folder with a trailing "/".
std::string ExecutableDir();

// GetModuleFileName for the executable's own module (module nullptr or HInstance).
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);
