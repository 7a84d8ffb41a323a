// What a module built by this project (a shared object named like a DLL, such
// as "xaudio.dll") gets from the program that loads it. Such a module links
// nothing of platform/: everything it needs from the host, it reaches through
// the one table handed to its entry point, so that it never pulls in SDL or a
// second copy of the platform's state. This header is all it includes.
#pragma once

#include "platform/win/windef.h"

using FARPROC = void (*)();

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Filled by the host; a module must check size before reading fields added
// after the first version.
struct ModuleImports {
    DWORD size = 0;  // sizeof(ModuleImports) in the host
    DWORD version = 0;
    HMODULE (*LoadLibrary)(const char* fileName) = nullptr;
    FARPROC (*GetProcAddress)(HMODULE module, const char* procName) = nullptr;
    BOOL (*FreeLibrary)(HMODULE module) = nullptr;
    DWORD (*GetLastError)() = nullptr;
    void (*SetLastError)(DWORD code) = nullptr;
    // A host function registered with RegisterHostProc, or nullptr.
    FARPROC (*HostProc)(const char* name) = nullptr;
};
constexpr DWORD kModuleImportsVersion = 1;

// The entry point such a module exports under kModuleEntryName (extern "C").
// Called with DLL_PROCESS_ATTACH on its first load (FALSE makes the load fail)
// and DLL_PROCESS_DETACH before its last FreeLibrary unloads it; the table
// stays valid in between.
using ModuleEntry = BOOL (*)(HMODULE self, DWORD reason, const ModuleImports* imports);
constexpr const char* kModuleEntryName = "VelmoraModuleMain";
