#include "platform/win/library.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/ascii.h"
#include "platform/ddraw/ddraw.h"

namespace {

// The one library there is; its handle is the address of this marker.
int ddrawModule = 0;

std::mutex loadMutex;
int ddrawLoads = 0;

HMODULE DDrawHandle() {
    return reinterpret_cast<HMODULE>(&ddrawModule);
}

// "DDRAW.DLL", "ddraw", "C:\WINDOWS\SYSTEM\DDraw.dll" all name it.
bool NamesDDraw(const char* fileName) {
    std::string name(fileName);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    return base_ascii::SameText(name, "DDRAW.DLL") || base_ascii::SameText(name, "DDRAW");
}

template <class F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

}  // namespace

HMODULE LoadLibrary(const char* fileName) {
    if (!fileName || !NamesDDraw(fileName)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    ++ddrawLoads;
    return DDrawHandle();
}

HMODULE LoadLibraryA(const char* fileName) {
    return LoadLibrary(fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module != DDrawHandle() || !procName) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        if (ddrawLoads == 0) {
            return nullptr;
        }
    }
    if (std::strcmp(procName, "DirectDrawCreateEx") == 0) {
        return AsProc(&DirectDrawCreateEx);
    }
    if (std::strcmp(procName, "DirectDrawEnumerateExA") == 0 ||
        std::strcmp(procName, "DirectDrawEnumerateEx") == 0) {
        return AsProc(&DirectDrawEnumerateEx);
    }
    if (std::strcmp(procName, "DirectDrawCreateClipper") == 0) {
        return AsProc(&DirectDrawCreateClipper);
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (module != DDrawHandle()) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    if (ddrawLoads == 0) {
        return 0;
    }
    --ddrawLoads;
    return 1;
}
