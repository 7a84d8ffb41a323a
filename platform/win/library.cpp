/*
 * Loads modules by name and hands out their procedures in the style of the Win32 loader, over
 * dlopen and dlsym. A name is matched first against the modules registered in-process, and only
 * then looked up as a file on disk. Both kinds sit in one table keyed by handle and counted by
 * loads, and a procedure can be fetched only while that count is above zero. One lock guards the
 * table, while the last error code and its message are kept per thread. File modules may export an
 * entry point, which is called on attach and detach and receives a table of host functions.
 */
#include "platform/win/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/win/files.h"
#include "platform/win/module.h"

namespace win_library {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::string lastMessage;

struct Module {
    bool builtin = false;
    // For files this is the key that LoadFile compares, so two spellings of one path share an
    // entry.
    std::string name;  // builtins: the registered file name; files: the real path
    std::map<std::string, FARPROC> exports;
    void* library = nullptr;  // dlopen's handle
    ModuleEntry entry = nullptr;
    // A builtin stays in the table at 0, unloaded but registered; a file module is erased when it
    // drops to 0.
    int loads = 0;
};

// Recursive: a module's entry point may load further modules.
struct Table {
    std::recursive_mutex lock;
    std::map<HMODULE, Module> modules;
    std::map<std::string, FARPROC> hostProcs;
    uintptr_t nextHandle = 0x10000;
};

// Built on first use, so a registration that runs during static initialisation still finds a
// constructed table.
Table& TheTable() {
    static Table table;
    return table;
}

// Handles are never reused, so a stale one cannot reach a later module.
HMODULE NewHandle(Table& t) {
    // Steps before use, so the first handle is 0x10010 and none is null.
    t.nextHandle += 0x10;
    return reinterpret_cast<HMODULE>(t.nextHandle);
}

void Fail(DWORD code, std::string message) {
    lastError = code;
    lastMessage = std::move(message);
}

void Succeed() {
    lastError = ERROR_SUCCESS;
    lastMessage.clear();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks at the last path component only: the dot in "mods.d/foo" does not count, so ".dll" is
// still added there.
bool HasExtension(const std::string& fileName) {
    const std::string base = BaseName(fileName);
    return base.find('.') != std::string::npos;
}

// "DDRAW.DLL", "ddraw", "C:\WINDOWS\SYSTEM\DDraw.dll" all name "DDRAW.DLL".
bool NamesBuiltin(const std::string& fileName, const std::string& registered) {
    std::string base = BaseName(fileName);
    if (!HasExtension(base)) {
        base += ".dll";
    }
    return base_ascii::SameText(base, registered);
}

// The caller holds t.lock. The pointer stays valid while other modules come and go, because
// std::map does not move its nodes.
Module* FindBuiltin(Table& t, const std::string& fileName, HMODULE* handle) {
    for (auto& [h, m] : t.modules) {
        if (m.builtin && NamesBuiltin(fileName, m.name)) {
            *handle = h;
            return &m;
        }
    }
    return nullptr;
}

// Where Windows looks for a DLL named without a folder: beside the program,
// then the current folder. "" when there is no such file.
std::string FindFile(const std::string& fileName) {
    std::string name = fileName;
    if (!HasExtension(name)) {
        name += ".dll";
    }
    std::vector<std::string> candidates;
    // A separator or a drive prefix such as "C:" means the caller chose the place, so the
    // program's folder is not tried.
    if (name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':')) {
        candidates.push_back(name);
    } else {
        candidates.push_back(ExecutableDir() + name);
        candidates.push_back(name);
    }
    for (const std::string& candidate : candidates) {
        const std::string resolved = ResolvePath(candidate);
        if (PathIsFile(resolved)) {
            char real[PATH_MAX];
            // realpath removes links and "..", giving one spelling per file; if it fails, the
            // resolved path serves instead.
            return realpath(resolved.c_str(), real) ? std::string(real) : resolved;
        }
    }
    return {};
}

// Handed to modules through Imports. An unknown name gives nullptr and leaves the last error
// alone.
FARPROC HostProc(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const auto it = t.hostProcs.find(name);
    return it == t.hostProcs.end() ? nullptr : it->second;
}

// Filled once and static, so a module may keep the pointer after its entry point returns.
const ModuleImports* Imports() {
    static const ModuleImports imports = [] {
        ModuleImports i;
        i.size = sizeof(ModuleImports);
        i.version = kModuleImportsVersion;
        i.LoadLibrary = &::LoadLibrary;
        i.GetProcAddress = &::GetProcAddress;
        i.FreeLibrary = &::FreeLibrary;
        i.GetLastError = &::GetLastError;
        i.SetLastError = &::SetLastError;
        i.HostProc = &HostProc;
        return i;
    }();
    return &imports;
}

template <class F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// Runs under the caller's lock. A file already loaded only gains a count; its entry point is not
// called again.
HMODULE LoadFile(Table& t, const std::string& fileName) {
    const std::string path = FindFile(fileName);
    if (path.empty()) {
        Fail(ERROR_MOD_NOT_FOUND, "no module named \"" + fileName + "\"");
        return nullptr;
    }
    for (auto& [h, m] : t.modules) {
        if (!m.builtin && m.name == path) {
            ++m.loads;
            Succeed();
            return h;
        }
    }
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the module's symbols from resolving those of later ones.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        Fail(ERROR_BAD_EXE_FORMAT, why ? why : path + " is not a module");
        return nullptr;
    }
    const HMODULE handle = NewHandle(t);
    // The record is complete before the entry point runs, so calls made from there already find
    // the handle with one load. Modules loaded meanwhile do not invalidate m.
    Module& m = t.modules[handle];
    m.name = path;
    m.library = library;
    m.loads = 1;
    m.entry = Symbol<ModuleEntry>(library, kModuleEntryName);
    // A module without the entry symbol loads without this call. One that returns false is dropped
    // with no detach call.
    if (m.entry && !m.entry(handle, DLL_PROCESS_ATTACH, Imports())) {
        t.modules.erase(handle);
        dlclose(library);
        Fail(ERROR_DLL_INIT_FAILED, path + " refused to start");
        return nullptr;
    }
    Succeed();
    return handle;
}

}  // namespace

}  // namespace win_library

using namespace win_library;

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}

std::string LastLoadLibraryMessage() {
    return lastMessage;
}

// Registering a name again replaces its exports but keeps the handle and load count, so handles
// already given out see the new set.
bool RegisterBuiltinModule(const char* fileName, std::initializer_list<ModuleExport> exports) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    HMODULE handle = nullptr;
    Module* m = FindBuiltin(t, fileName, &handle);
    if (m == nullptr) {
        m = &t.modules[NewHandle(t)];
        m->builtin = true;
        m->name = fileName;
    }
    m->exports.clear();
    for (const ModuleExport& e : exports) {
        m->exports[e.name] = e.proc;
    }
    return true;
}

bool RegisterHostProc(const char* name, FARPROC proc) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    t.hostProcs[name] = proc;
    return true;
}

HMODULE LoadLibrary(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        Fail(ERROR_INVALID_PARAMETER, "no module name");
        return nullptr;
    }
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    HMODULE handle = nullptr;
    // Builtins win even over a full path: "C:\GAME\DDRAW.DLL" gets a registered "DDRAW.DLL",
    // whatever is on disk.
    if (Module* m = FindBuiltin(t, fileName, &handle)) {
        ++m->loads;
        Succeed();
        return handle;
    }
    return LoadFile(t, fileName);
}

HMODULE LoadLibraryA(const char* fileName) {
    return LoadLibrary(fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const auto it = t.modules.find(module);
    // A builtin that is registered but not loaded, or was freed as often as loaded, is refused
    // like an unknown handle.
    if (it == t.modules.end() || it->second.loads == 0) {
        Fail(ERROR_INVALID_HANDLE, "module not loaded");
        return nullptr;
    }
    // Values below 64 KiB are ordinals, not names.
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        Fail(ERROR_PROC_NOT_FOUND, "ordinals are not supported");
        return nullptr;
    }
    const Module& m = it->second;
    FARPROC proc = nullptr;
    if (m.builtin) {
        const auto e = m.exports.find(procName);
        proc = e == m.exports.end() ? nullptr : e->second;
    } else {
        proc = Symbol<FARPROC>(m.library, procName);
    }
    if (proc == nullptr) {
        Fail(ERROR_PROC_NOT_FOUND, std::string("no export named \"") + procName + "\"");
        return nullptr;
    }
    Succeed();
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const auto it = t.modules.find(module);
    if (it == t.modules.end() || it->second.loads == 0) {
        Fail(ERROR_INVALID_HANDLE, "module not loaded");
        return 0;
    }
    Module& m = it->second;
    // With two loads, the first call only lowers the count to 1 and the second unloads. Builtins
    // keep their record, so a later load returns the same handle.
    if (--m.loads == 0 && !m.builtin) {
        if (m.entry) {
            // Detach runs while the code is still mapped and the record still exists, but with the
            // count at 0, so the module can no longer look up its own exports by handle.
            m.entry(module, DLL_PROCESS_DETACH, Imports());
        }
        // Copied out first, because erasing the record destroys m.
        void* library = m.library;
        t.modules.erase(it);
        dlclose(library);
    }
    Succeed();
    return 1;
}
