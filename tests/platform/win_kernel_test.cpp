// The kernel part of the Win32 stand-in: path resolution, the module's name,
// the resource table and the clocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/module.h"
#include "platform/win/resources.h"
#include "platform/win/timing.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers check for that
// before comparing.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the file is on disk when the call
// returns. The folder has to exist already.
void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// A scratch tree with names in mixed case:
//   Images/Tree1.BMP   Both/a.txt   Both/A.TXT
class ResolvePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora_files_XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and it
        // holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/Images");
        fs::create_directories(root_ + "/Both");
        Touch(root_ + "/Images/Tree1.BMP");
        Touch(root_ + "/Both/a.txt");
        // The two names differ only in case, so the scratch folder has to be on a case-sensitive
        // file system; elsewhere this would overwrite a.txt.
        Touch(root_ + "/Both/A.TXT");
    }
    void TearDown() override {
        // A test may have moved into the scratch tree, so the old working directory comes back
        // before the tree is removed.
        fs::current_path(saved_cwd_);
        fs::remove_all(root_);
    }

    std::string root_;
    // Set when the fixture is constructed, before SetUp and the test body can change the
    // directory.
    fs::path saved_cwd_ = fs::current_path();
};

TEST_F(ResolvePathTest, AbsoluteNames) {
    // Backslashes become slashes and repeated separators collapse into one, while "." and ".."
    // stay in the result as written. Case is corrected one component at a time, so
    // "/images\..\IMAGES" becomes "/Images/../Images".
    struct Case {
        const char* name;      // appended to the scratch root
        const char* resolved;  // appended to the scratch root
    } const cases[] = {
        {"/images\\tree1.bmp", "/Images/Tree1.BMP"},
        {"/IMAGES/TREE1.bmp", "/Images/Tree1.BMP"},
        {"/\\images\\\\tree1.bmp", "/Images/Tree1.BMP"},
        {"/Images/Tree1.BMP", "/Images/Tree1.BMP"},
        {"/Images\\\\Tree1.BMP", "/Images/Tree1.BMP"},
        {"/images\\", "/Images/"},
        {"/images\\..\\IMAGES\\.\\tree1.bmp", "/Images/../Images/./Tree1.BMP"},
        // An exact match wins over an entry that differs only in case.
        {"/both\\a.txt", "/Both/a.txt"},
        {"/both\\A.TXT", "/Both/A.TXT"},
        // The folder exists in another case, the file does not: only the folder is resolved.
        {"/images\\Tree2.bmp", "/Images/Tree2.bmp"},
        // Nothing below a missing folder is looked up.
        {"/missing\\Images\\tree1.bmp", "/missing/Images/tree1.bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolvePath(root_ + c.name), root_ + c.resolved) << c.name;
    }
    // A drive letter stands for the root.
    EXPECT_EQ(ResolvePath("C:" + root_ + "\\images\\tree1.bmp"), root_ + "/Images/Tree1.BMP");
    EXPECT_EQ(ResolvePath(""), "");
}

TEST_F(ResolvePathTest, RelativeNamesStayRelative) {
    fs::current_path(root_);
    // The last component of the scratch folder lets one case step out with ".." and come back in
    // by name, so a lookup that goes above the working directory is covered too.
    const std::string dir = fs::path(root_).filename().string();
    struct Case {
        std::string name;
        std::string resolved;
    } const cases[] = {
        {"images\\tree1.bmp", "Images/Tree1.BMP"},
        {"./images/TREE1.bmp", "./Images/Tree1.BMP"},
        {"..\\" + dir + "\\IMAGES\\tree1.bmp", "../" + dir + "/Images/Tree1.BMP"},
        {"newdir\\file.txt", "newdir/file.txt"},
    };
    // In the last case nothing exists, so only the separators change and the name can still be
    // used to create the file.
    for (const Case& c : cases) {
        EXPECT_EQ(ResolvePath(c.name), c.resolved) << c.name;
    }
}

TEST_F(ResolvePathTest, FileAndDirectoryTests) {
    struct Case {
        const char* name;
        bool file;
        bool directory;
    } const cases[] = {
        {"/images\\tree1.bmp", true, false}, {"/IMAGES", false, true},
        {"/images\\", false, true},          {"/images\\tree2.bmp", false, false},
        {"/nothing", false, false},
    };
    // A name is a file, a directory or neither. Both tests must ignore case themselves, a trailing
    // backslash still names a directory, and a missing entry is false for both.
    for (const Case& c : cases) {
        EXPECT_EQ(PathIsFile(root_ + c.name), c.file) << c.name;
        EXPECT_EQ(PathIsDirectory(root_ + c.name), c.directory) << c.name;
    }
    EXPECT_FALSE(PathIsFile(""));
    EXPECT_FALSE(PathIsDirectory(""));
}

TEST(ModuleTest, ExecutableNameAndDir) {
    EXPECT_NE(HInstance, nullptr);
    const std::string name = ExecutableName();
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.front(), '/');
    // The name of the test binary is written out here and below, so renaming the build target
    // breaks this test.
    EXPECT_EQ(fs::path(name).filename(), "platform_win_kernel_test");
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir + "platform_win_kernel_test", name);
}

TEST(ModuleTest, GetModuleFileNameTruncatesLikeWin32) {
    const std::string name = ExecutableName();
    const DWORD length = static_cast<DWORD>(name.size());
    // The size includes the terminating zero. With length + 1 the name just fits; with a size of 5
    // the buffer gets 4 characters and a zero, and the return value 5, equal to the size, signals
    // the cut.
    struct Case {
        DWORD size;
        DWORD returned;
        std::string text;
    } const cases[] = {
        {length + 10, length, name},
        {length + 1, length, name},
        {length, length, name.substr(0, length - 1)},
        {5, 5, name.substr(0, 4)},
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        // One byte more than the call is told about, so a terminator written one place too far
        // overwrites the '#'.
        std::vector<char> buffer(c.size + 1, '#');
        EXPECT_EQ(GetModuleFileName(nullptr, buffer.data(), c.size), c.returned) << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer of " << c.size;
    }
    char buffer[4] = {'#', '#', '#', '#'};
    // With size 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(GetModuleFileName(HInstance, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], '#');
    // A local object's address serves as a module handle that is neither null nor the program's
    // own.
    HINSTANCE__ other{};
    EXPECT_EQ(GetModuleFileName(&other, buffer, sizeof buffer), 0u);
}

TEST(ResourceTest, FoundByTypeAndNameInAnyCase) {
    const std::string fixtures = VELMORA_FIXTURES;
    // Null and HInstance both mean the program's own module, and the cases use each of them. A
    // resource name need not match its file: "tree1" is bytes.bin.
    struct Case {
        HMODULE module;
        const char* type;
        const char* name;
        std::string file;
    } const cases[] = {
        {nullptr, "IMAGE", "tree1", fixtures + "/resources/bytes.bin"},
        {HInstance, "image", "TREE1", fixtures + "/resources/bytes.bin"},
        {nullptr, "XFILE", "sub\\model", fixtures + "/resources/model.x"},
        {HInstance, "xFile", "SUB\\Model", fixtures + "/resources/model.x"},
        {nullptr, "IMAGE", "Top", std::string(VELMORA_TESTDATA) + "/x/top.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        const std::vector<uint8_t> expected = ReadFile(c.file);
        ASSERT_FALSE(expected.empty());
        const HRSRC res = FindResource(c.module, c.name, c.type);
        ASSERT_NE(res, nullptr);
        // Checked with ASSERT because the comparison below reads expected.size() bytes from the
        // resource; a shorter one would be read past its end.
        ASSERT_EQ(SizeofResource(c.module, res), expected.size());
        const HGLOBAL data = LoadResource(c.module, res);
        ASSERT_NE(data, nullptr);
        const auto* bytes = static_cast<const uint8_t*>(LockResource(data));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);
        // Zero is the success value of FreeResource.
        EXPECT_EQ(FreeResource(data), 0);
    }

    // An empty file is a resource of size 0 that still locks to a pointer.
    const HRSRC empty = FindResource(nullptr, "empty", "WAVE");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
    EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);
}

TEST(ResourceTest, NothingForWrongTypeNameOrModule) {
    HINSTANCE__ otherModule{};
    HMODULE other = &otherModule;
    // "tree" and "tree12" rule out matching by prefix in either direction, as "IMAGES" does for
    // the type. "model" without its folder and "sub\top" with a wrong one show that the folder is
    // part of the name.
    struct Case {
        HMODULE module;
        const char* type;
        const char* name;
    } const cases[] = {
        {nullptr, "WAVE", "tree1"},     {nullptr, "IMAGE", "tree"},  {nullptr, "IMAGE", "tree12"},
        {nullptr, "IMAGES", "tree1"},   {nullptr, "XFILE", "model"}, {other, "IMAGE", "tree1"},
        {nullptr, "IMAGE", "sub\\top"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindResource(c.module, c.name, c.type), nullptr) << c.type << " " << c.name;
    }
    EXPECT_EQ(FindResource(nullptr, nullptr, "IMAGE"), nullptr);

    // A handle found in the own module is not valid for another one, and a
    // made-up handle is refused.
    const HRSRC res = FindResource(nullptr, "tree1", "IMAGE");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(LoadResource(other, res), nullptr);
    EXPECT_EQ(SizeofResource(other, res), 0u);
    // The address of some other object must be refused as a resource handle without being read as
    // one.
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&otherModule)), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

class ClockTest : public ::testing::Test {
  protected:
    // An empty source brings the real clock back. The source is shared by the whole process and
    // may refer to a test's local variable, so it must not stay in place for the next test.
    void TearDown() override { SetClockSource({}); }
};

TEST_F(ClockTest, ReplacedSourceDrivesAllClocksAndTickCountWraps) {
    // The tick count is the microseconds divided by 1000, kept to 32 bits. This start is 2^32 - 5
    // milliseconds, hence 4294967291 below.
    uint64_t now = (uint64_t{1} << 32) * 1000 - 5000;  // 5 ms before the tick count wraps
    SetClockSource([&now] { return now; });

    const DWORD before = GetTickCount();
    EXPECT_EQ(before, 4294967291u);
    EXPECT_EQ(timeGetTime(), before);
    int64_t count = 0;
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    // The performance counter returns the full microsecond value and does not wrap with the tick
    // count.
    EXPECT_EQ(count, static_cast<int64_t>(now));

    // Partial milliseconds are dropped: 4999 is one microsecond short of the wrap and still reads
    // 4294967295, and 6999 is 1999 past it and reads 1.
    const struct {
        uint64_t micros;  // added to the start
        DWORD tick;
    } steps[] = {{4999, 4294967295u}, {5000, 0u}, {6999, 1u}, {15000, 10u}};
    const uint64_t start = now;
    for (const auto& step : steps) {
        // The source holds now by reference, so assigning to it moves all the clocks at once.
        now = start + step.micros;
        EXPECT_EQ(GetTickCount(), step.tick) << step.micros;
        EXPECT_EQ(timeGetTime(), step.tick) << step.micros;
    }
    // 10 - 4294967291 in 32-bit unsigned arithmetic is 15, the true time passed. Signed or wider
    // arithmetic would give a huge negative number.
    EXPECT_EQ(GetTickCount() - before, 15u);  // unsigned difference across the wrap
}

TEST_F(ClockTest, RealClockIsMonotonicMicroseconds) {
    int64_t frequency = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000);

    // A fixed source is set and then removed, so a first reading above 7 shows that the real clock
    // is back.
    SetClockSource([] { return uint64_t{7}; });
    SetClockSource({});
    int64_t first = 0;
    int64_t second = 0;
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    const DWORD tick = GetTickCount();
    usleep(2000);
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GT(first, 7);
    // usleep waits at least the time asked for, so only a lower bound can be checked; a busy
    // machine may take much longer.
    EXPECT_GE(second - first, 2000);
    // The tick count was read between the two counter readings, from the same source.
    const DWORD sinceFirst = tick - static_cast<DWORD>(first / 1000);
    // Both readings are cut to whole milliseconds before subtracting, as the tick count is. A tick
    // taken from before the first reading would wrap to a huge unsigned value and fail here.
    EXPECT_LE(sinceFirst, static_cast<DWORD>(second / 1000 - first / 1000));
}

}  // namespace
