// LoadLibrary over the module table: built-in modules, shared objects found
// without regard to case, counted references, the reason of each failure, and
// a module of our own that reaches the host only through its import table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/library.h"
#include "platform/win/module.h"

namespace {

template <class F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

int Seven() {
    return 7;
}

int Add(int a, int b) {
    return a + b;
}

int detachCount = 0;
void NoteDetached() {
    ++detachCount;
}

TEST(LibraryTest, BuiltinModulesAnswerToAnySpellingAndCountTheirLoads) {
    RegisterBuiltinModule("VELTEST.DLL", {{"Seven", AsProc(&Seven)}});
    const HMODULE lib = LoadLibrary("veltest");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(LoadLibrary("C:\\Program Files\\Velmora\\VelTest.dll"), lib);
    EXPECT_EQ(LoadLibraryA("VELTEST.DLL"), lib);

    auto seven = reinterpret_cast<int (*)()>(GetProcAddress(lib, "Seven"));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct Miss {
        const char* name;
        DWORD error;
    };
    for (const Miss& m : {Miss{"seven", ERROR_PROC_NOT_FOUND}, Miss{"Eight", ERROR_PROC_NOT_FOUND},
                          Miss{reinterpret_cast<const char*>(5), ERROR_PROC_NOT_FOUND},
                          Miss{nullptr, ERROR_PROC_NOT_FOUND}}) {
        EXPECT_EQ(GetProcAddress(lib, m.name), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(FreeLibrary(lib));
    }
    EXPECT_FALSE(FreeLibrary(lib));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(lib, "Seven"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Built in, it stays known: a new load gives the same handle again.
    EXPECT_EQ(LoadLibrary("veltest.dll"), lib);
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(LibraryTest, FailuresReturnNilWithTheReason) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora_library_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Plain.dll") << "not a shared object\n";
    std::ofstream(dir / "Empty.dll");

    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"no_such_module.dll", ERROR_MOD_NOT_FOUND},
        {(dir / "missing.dll").string(), ERROR_MOD_NOT_FOUND},
        {(dir / "PLAIN.DLL").string(), ERROR_BAD_EXE_FORMAT},
        {(dir / "empty").string(), ERROR_BAD_EXE_FORMAT},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibrary(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_FALSE(LastLoadLibraryMessage().empty()) << c.name;
    }
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "Seven"), nullptr);
    std::filesystem::remove_all(dir);
}

TEST(LibraryTest, AModuleOfOursGetsTheHostThroughItsImportTable) {
    // Without the host function it needs, the module refuses to start.
    EXPECT_EQ(LoadLibrary("test_module"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);

    RegisterHostProc("test.add", AsProc(&Add));
    RegisterHostProc("test.detached", AsProc(&NoteDetached));
    // Found beside the program by its bare name, without regard to case.
    const HMODULE lib = LoadLibrary("TEST_MODULE");
    ASSERT_NE(lib, nullptr) << LastLoadLibraryMessage();
    const std::string beside = ExecutableDir() + "test_module.DLL";
    EXPECT_EQ(LoadLibrary(beside.c_str()), lib);

    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(lib, "ModuleAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    auto findsDDraw = reinterpret_cast<int (*)()>(GetProcAddress(lib, "ModuleFindsDirectDraw"));
    ASSERT_NE(findsDDraw, nullptr);
    EXPECT_EQ(findsDDraw(), 1);
    EXPECT_EQ(GetProcAddress(lib, "VelmoraModuleMain") != nullptr, true);
    EXPECT_EQ(GetProcAddress(lib, "Hidden"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_EQ(detachCount, 0);
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_EQ(detachCount, 1);
    // Unloaded: the handle is gone for good, a new load makes a new one.
    EXPECT_EQ(GetProcAddress(lib, "ModuleAdd"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(lib));
    const HMODULE again = LoadLibrary("test_module.dll");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, lib);
    EXPECT_TRUE(FreeLibrary(again));
}

}  // namespace
