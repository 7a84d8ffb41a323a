// A module as the project builds them: a shared object that links nothing of
// platform/ and reaches the host only through the table its entry point gets.
#include "platform/win/module_imports.h"

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const ModuleImports* host = nullptr;
using AddProc = int (*)(int, int);
using NoteProc = void (*)();
AddProc hostAdd = nullptr;

}  // namespace

TEST_MODULE_EXPORT BOOL VelmoraModuleMain(HMODULE, DWORD reason, const ModuleImports* imports) {
    if (reason == DLL_PROCESS_DETACH) {
        if (auto detached = reinterpret_cast<NoteProc>(host->HostProc("test.detached"))) {
            detached();
        }
        host = nullptr;
        return 1;
    }
    if (imports == nullptr || imports->size < sizeof(ModuleImports) ||
        imports->version < kModuleImportsVersion) {
        return 0;
    }
    hostAdd = reinterpret_cast<AddProc>(imports->HostProc("test.add"));
    if (hostAdd == nullptr) {
        return 0;  // a module refuses to start without what it needs
    }
    host = imports;
    return 1;
}

TEST_MODULE_EXPORT int ModuleAdd(int a, int b) {
    return hostAdd(a, b);
}

// 1 when the host's own DirectDraw is reachable through the table.
TEST_MODULE_EXPORT int ModuleFindsDirectDraw() {
    const HMODULE ddraw = host->LoadLibrary("DDRAW.DLL");
    if (ddraw == nullptr) {
        return 0;
    }
    const bool found = host->GetProcAddress(ddraw, "DirectDrawCreateEx") != nullptr;
    host->FreeLibrary(ddraw);
    return found ? 1 : 0;
}
