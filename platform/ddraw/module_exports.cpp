// "DDRAW.DLL" for LoadLibrary. The part is linked whole so that this runs in
// every program.
#include "platform/ddraw/ddraw.h"
#include "platform/win/library.h"

namespace {

template <class F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

const bool registered = RegisterBuiltinModule(
    "DDRAW.DLL", {{"DirectDrawCreateEx", AsProc(&DirectDrawCreateEx)},
                  {"DirectDrawEnumerateExA", AsProc(&DirectDrawEnumerateEx)},
                  {"DirectDrawEnumerateEx", AsProc(&DirectDrawEnumerateEx)},
                  {"DirectDrawCreateClipper", AsProc(&DirectDrawCreateClipper)}});

}  // namespace
