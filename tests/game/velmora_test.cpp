// The program's DirectX 7 test against the platform's DirectDraw module, and
// against that module with its entry missing or failing.
#include "game/velmora.h"

#include <gtest/gtest.h>

#include "platform/win/library.h"
#include "tests/support/headless.h"

namespace {

// Calls DirectX7Present with the real DirectDraw entry, then with replacement exports registered
// under the same module name, then with the real entry again. Success must hand out an object that
// the caller releases; failure must return false and leave the pointer null.
const bool kHeadless = test_support::UseHeadless();

template <class F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

HRESULT FailingCreate(GUID*, void** out, REFIID, IUnknown*) {
    *out = nullptr;
    return DDERR_NODIRECTDRAWSUPPORT;
}

TEST(DirectX7TestTest, FindsTheObjectOrReportsWhatIsMissing) {
    ASSERT_TRUE(kHeadless);
    IDirectDraw7* test = nullptr;
    ASSERT_TRUE(DirectX7Present(test));
    ASSERT_NE(test, nullptr);
    test->Release();

    struct Case {
        const char* name;
        std::initializer_list<ModuleExport> exports;
    };
    const Case cases[] = {
        {"entry missing", {{"DirectDrawEnumerateEx", AsProc(&DirectDrawEnumerateEx)}}},
        {"creation fails", {{"DirectDrawCreateEx", AsProc(&FailingCreate)}}},
    };
    for (const Case& c : cases) {
        RegisterBuiltinModule("DDRAW.DLL", c.exports);
        // Starting from a non-null value shows that a failed call clears the pointer itself;
        // otherwise 1 would still be there.
        test = reinterpret_cast<IDirectDraw7*>(1);
        EXPECT_FALSE(DirectX7Present(test)) << c.name;
        EXPECT_EQ(test, nullptr) << c.name;
    }
    // The registrations in the loop outlive it, so the working entry has to go back in before
    // success can be expected again.
    RegisterBuiltinModule("DDRAW.DLL", {{"DirectDrawCreateEx", AsProc(&DirectDrawCreateEx)}});
    EXPECT_TRUE(DirectX7Present(test));
    test->Release();
}

}  // namespace
