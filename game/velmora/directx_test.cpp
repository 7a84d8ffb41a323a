// The DirectX 7 test of the program's start.
#include "game/velmora.h"
#include "platform/win/library.h"

namespace {
using TDirectDrawCreateEx = HRESULT (*)(GUID*, void**, REFIID, IUnknown*);
}

bool DirectX7Present(IDirectDraw7*& Test) {
    Test = nullptr;
    HMODULE library = LoadLibrary("DDRAW.DLL");
    if (library == nullptr) {
        return false;
    }
    auto create =
        reinterpret_cast<TDirectDrawCreateEx>(GetProcAddress(library, "DirectDrawCreateEx"));
    // A missing entry is caught before it would be called. Both failures leave the same way: Test
    // goes back to null, whatever the failed call wrote, and the library is freed.
    if (create == nullptr ||
        FAILED(create(nullptr, reinterpret_cast<void**>(&Test), IID_IDirectDraw7, nullptr))) {
        Test = nullptr;
        FreeLibrary(library);
        return false;
    }
    return true;
}
