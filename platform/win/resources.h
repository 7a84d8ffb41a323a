// The executable's resource table: data compiled into the program, found by type
// and name ("IMAGE", "WAVE", "XFILE" and the file name without its extension).
// Names and types compare without regard to case, as Windows resource names do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/windef.h"

// One entry of the table. The build generates these (cmake/resources.cmake,
// velmora_embed_resources) and registers them before main runs.
struct EmbeddedResource {
    const char* Type;
    const char* Name;
    const uint8_t* Data;
    size_t Size;
};

// Adds entries to the table; used by the generated registration code.
struct ResourceRegistrar {
    ResourceRegistrar(const EmbeddedResource* entries, size_t count);
};

// Win32 lookup. Only the executable's own module (nullptr or HInstance) has
// resources; another module finds none. The handles stay valid for the life of
// the process; FreeResource does nothing.
HRSRC FindResource(HMODULE module, const char* name, const char* type);
HGLOBAL LoadResource(HMODULE module, HRSRC res);
void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC res);
BOOL FreeResource(HGLOBAL data);
