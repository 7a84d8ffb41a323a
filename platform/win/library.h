// LoadLibrary / GetProcAddress / FreeLibrary. A name is first looked up among
// the modules this program carries within itself (each sub-API registers its
// own, as DirectDraw does "DDRAW.DLL"); otherwise it is a shared object on
// disk, found as Windows would find the DLL (beside the program, then in the
// current folder; a name with a folder as given), names matched without
// regard to case. A failure returns nil and leaves the reason in GetLastError.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/win/module_imports.h"
#include "platform/win/windef.h"

// The reasons a call here leaves in GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

// Per thread, as on the platform.
DWORD GetLastError();
void SetLastError(DWORD code);

struct ModuleExport {
    const char* name;
    FARPROC proc;
};
// Registers a built-in module under its file name ("DDRAW.DLL"): LoadLibrary
// then finds it by that name in any case, with or without a folder or the
// ".DLL". Returns true, so that a sub-API can register from a static
// initialiser. A second registration of a name replaces the exports.
bool RegisterBuiltinModule(const char* fileName, std::initializer_list<ModuleExport> exports);
// A host function handed to loaded modules through ModuleImports::HostProc.
bool RegisterHostProc(const char* name, FARPROC proc);

// Every load counts; FreeLibrary undoes one, and the last one unloads a module
// from disk (the handle is then no longer valid). Loading the same file under
// another spelling gives the same handle. Failures: ERROR_MOD_NOT_FOUND (no such
// module), ERROR_BAD_EXE_FORMAT (a file that is not a shared object, or one
// whose own dependencies are missing), ERROR_DLL_INIT_FAILED (its entry point
// refused), ERROR_INVALID_PARAMETER (nil name).
HMODULE LoadLibrary(const char* fileName);
HMODULE LoadLibraryA(const char* fileName);
// Export names are case-sensitive; ordinals are not supported. nil with
// ERROR_INVALID_HANDLE for a module not loaded, ERROR_PROC_NOT_FOUND for a
// missing name.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// FALSE (ERROR_INVALID_HANDLE) for a module that is not loaded.
BOOL FreeLibrary(HMODULE module);

// The loader's own words for the last failure on this thread (dlopen's message
// for a file that would not load), for logs; empty after a success.
std::string LastLoadLibraryMessage();
