// LoadLibrary / GetProcAddress / FreeLibrary over the libraries this program
// carries within itself. Only "DDRAW.DLL" (any case, with or without a path or
// the ".DLL") is known; its exports are "DirectDrawCreateEx",
// "DirectDrawEnumerateExA", "DirectDrawEnumerateEx" and
// "DirectDrawCreateClipper", each with the signature of the function of that
// name in platform/ddraw/ddraw.h.
#pragma once

#include "platform/win/windef.h"

using FARPROC = void (*)();

// nullptr for an unknown library. Every load counts; FreeLibrary undoes one.
HMODULE LoadLibrary(const char* fileName);
HMODULE LoadLibraryA(const char* fileName);
// nullptr for an unknown module or export name (names are case-sensitive).
FARPROC GetProcAddress(HMODULE module, const char* procName);
// FALSE for a module that is not loaded.
BOOL FreeLibrary(HMODULE module);
