// The runtime library: rounding, the random generator, Format and the string,
// GUID, file-name and date helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/system.h"
#include "platform/vcl/sysutils.h"

// Ties go to the even neighbour, so 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2 again.
// 0.49999999999999994 is the largest double below one half: adding 0.5 to it already yields 1.0,
// so a Round built as floor(x + 0.5) would return 1 here instead of 0.
TEST(SystemTest, RoundIsTiesToEvenAndTruncGoesTowardZero) {
    struct Case {
        double x;
        int64_t round;
        int64_t trunc;
    };
    const Case cases[] = {
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-0.5, 0, 0},
        {-1.5, -2, -1},
        {-2.5, -2, -2},
        {0.49999999999999994, 0, 0},
        {1.4, 1, 1},
        {1.6, 2, 1},
        {-1.6, -2, -1},
        {-1.4, -1, -1},
        {1e10 + 0.5, 10000000000, 10000000000},
        {-7.0, -7, -7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Round(c.x), c.round) << c.x;
        EXPECT_EQ(Trunc(c.x), c.trunc) << c.x;
    }
}

TEST(SystemTest, RandomFollowsTheClassicGenerator) {
    // seed := seed * $08088405 + 1, worked out by hand from seed 0:
    // 1, 134775814, 3698175007, 870078620, 1172187917.
    RandSeed = 0;
    // The expected values follow from advancing the seed first and then taking (seed * range) >>
    // 32. The first call moves the seed to 1, and 1 * 100 is far below 2^32, so it gives 0. The
    // second has 134775814 * 100 / 4294967296 = 3.13, so it gives 3. The calls share RandSeed and
    // must stay in this order.
    EXPECT_EQ(Random(100), 0);
    EXPECT_EQ(RandSeed, 1u);
    EXPECT_EQ(Random(100), 3);
    EXPECT_EQ(RandSeed, 134775814u);
    // A seed above 2^31 must be taken unsigned: 3698175007 * 10^6 >> 32.
    EXPECT_EQ(Random(1000000), 861048);
    EXPECT_EQ(Random(100), 20);
    EXPECT_EQ(Random(1000000), 272921);
    EXPECT_EQ(RandSeed, 1172187917u);

    RandSeed = 123456789;
    // Without a range the result is the advanced seed divided by 2^32, which keeps it at or above
    // 0 and below 1.
    EXPECT_DOUBLE_EQ(Random(), 2335298922.0 / 4294967296.0);
    EXPECT_DOUBLE_EQ(Random(), 1699992339.0 / 4294967296.0);

    // A non-positive range gives 0 but still moves the generator on.
    RandSeed = 0;
    // Starting from 0, one step gives 1 and two steps give 134775814, so the final seed shows that
    // both calls advanced it.
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
    EXPECT_EQ(RandSeed, 134775814u);
}

// Local milliseconds since midnight, read independently of Randomize.
uint32_t MillisecondsOfDay() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    // The largest ordinary value, 23:59:59.999, is 86399999 and fits an int, so the sum cannot
    // overflow before the cast. Nanoseconds are cut down to whole milliseconds: 18:00:00.2509
    // gives 64800250.
    return static_cast<uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                                 ts.tv_nsec / 1000000);
}

TEST(SystemTest, RandomizeSeedsFromTheTimeOfDay) {
    // The seed is the local time of day in milliseconds, taken between the
    // two readings (or across midnight, when they wrap).
    for (int run = 0; run < 3; ++run) {
        // This value is well above 86400000, so a Randomize that left the seed untouched would
        // fail the range check below.
        RandSeed = 0xDEADBEEF;
        const uint32_t before = MillisecondsOfDay();
        Randomize();
        const uint32_t after = MillisecondsOfDay();
        EXPECT_LT(RandSeed, 86400000u);
        if (before <= after) {
            EXPECT_GE(RandSeed, before);
            EXPECT_LE(RandSeed, after);
        } else {
            // With before = 86399990 and after = 5, a seed of 86399995 or of 2 is right, while one
            // in the middle of the day is not.
            EXPECT_TRUE(RandSeed >= before || RandSeed <= after) << RandSeed;
        }
        // The pause lets the clock move on by some milliseconds, so the next run is checked
        // against a different time of day.
        usleep(3000);
    }
}

TEST(FormatTest, FormatsLikeThePascalRuntime) {
    struct Case {
        std::string expected;
        std::string actual;
    };
    // Every Format call runs while this array is built, so an unexpected exception ends the test
    // before any row is compared. Precision means different things by type: minimum digits for %d
    // (the sign is extra), maximum characters for %s, decimals for %f, and significant digits for
    // %e, where .3 turns -0.000123 into -1.23E-004. A star takes its width from the arguments, so
    // {5, 42, 3, 7} prints 42 in five columns and 7 in three.
    const Case cases[] = {
        {"42", Format("%d", {42})},
        {"[   42|42   ]", Format("[%5d|%-5d]", {42, 42})},
        {"-0042", Format("%.4d", {-42})},
        {"-9223372036854775808", Format("%d", {static_cast<long long>(INT64_MIN)})},
        {"FF 00FF 1A2B", Format("%x %.4x %X", {255, 255, 0x1a2b})},
        {"FFFFFFFF", Format("%x", {-1})},
        {"4294967295", Format("%u", {-1})},
        {"abc|ab|   abc|abc   |", Format("%s|%.2s|%6s|%-6s|", {"abc", "abc", "abc", "abc"})},
        {"1.50", Format("%f", {1.5})},
        {"0.667", Format("%.3f", {2.0 / 3.0})},
        // Half away from zero on the decimal digits.
        {"0.3 -1.3 3 0.13", Format("%.1f %.1f %.0f %.2f", {0.25, -1.25, 2.5, 0.125})},
        {"   3.14", Format("%7.2f", {3.14159})},
        {"1.23450000000000E+003", Format("%e", {1234.5})},
        {"-1.23E-004", Format("%.3e", {-0.000123})},
        {"0.5 1E20 0.0001", Format("%g %g %g", {0.5, 1e20, 0.0001})},
        {"1,234,567.89 999.00", Format("%n %n", {1234567.891, 999.0})},
        {"100% done", Format("%d%% done", {100})},
        // An index moves the argument pointer; later specifiers go on from it.
        {"b a b", Format("%1:s %0:s %s", {"a", "b"})},
        {"   42|7  ", Format("%*d|%-*d", {5, 42, 3, 7})},
        {"W:640 H:480", Format(" W:%d H:%d", {640, 480}).substr(1)},
        {"no args", Format("no args", {})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(FormatTest, MismatchedOrMissingArgumentsRaise) {
    // Each call is wrapped in a lambda so that it throws inside the try block below and not while
    // the list is built. The format is repeated as text because the message must quote it. Numbers
    // are not converted between kinds: 1.5 fails for %d and the integer 1 fails for %f. Indexes
    // count from 0, so %2:d is out of range for two arguments.
    const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
        {"%d", [] { return Format("%d", {1.5}); }},
        {"%x", [] { return Format("%x", {"text"}); }},
        {"%s", [] { return Format("%s", {1}); }},
        {"%f", [] { return Format("%f", {1}); }},
        {"%d %d", [] { return Format("%d %d", {1}); }},
        {"%2:d", [] { return Format("%2:d", {1, 2}); }},
        {"%k", [] { return Format("%k", {1}); }},
        {"50%", [] { return Format("50%", {1}); }},
        {"%5.", [] { return Format("%5.", {1}); }},
    };
    for (const auto& [fmt, call] : cases) {
        try {
            call();
            // This records a failure without throwing, so the remaining formats are still tried.
            ADD_FAILURE() << "no exception for " << fmt;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, "Format '" + fmt + "' invalid or incompatible with argument");
        }
    }
}

TEST(ConvertTest, IntegerText) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-123), "-123");
    // The magnitude of INT64_MIN does not fit an int64_t, so a conversion that simply negated the
    // value would overflow.
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    // The second argument is a minimum: five significant digits are kept although only two were
    // asked for.
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
    EXPECT_EQ(IntToHex(0xFFFFFFFFFFFFFFFFull, 1), "FFFFFFFFFFFFFFFF");

    // Hexadecimal text may fill all 32 bits and is then read as signed, so $FFFFFFFF is -1, while
    // decimal text must lie within the int32_t range. Leading zeros do not mean octal.
    const std::pair<std::string, int32_t> good[] = {
        {"42", 42},
        {"  42  ", 42},
        {"\t-17\r\n", -17},
        {"+5", 5},
        {"$FF", 255},
        {"$ff", 255},
        {"0x10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"007", 7},
    };
    for (const auto& [text, value] : good) {
        EXPECT_EQ(StrToInt(text), value) << text;
    }
    // The numeric limits are missed by one on each side, $100000000 needs a 33rd bit, and the last
    // entry is too large even for 64 bits.
    const std::string bad[] = {
        "abc",        "",    "   ", "12a", "1 2", "2147483648",          "-2147483649",
        "$100000000", "--1", "$",   "+",   "1.5", "99999999999999999999"};
    for (const std::string& text : bad) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const EConvertError& e) {
            // The message quotes the text exactly as passed, so the entry of three blanks appears
            // untrimmed between the quotes.
            EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
        }
        EXPECT_EQ(StrToIntDef(text, -99), -99) << text;
    }
    EXPECT_EQ(StrToIntDef(" 12 ", 0), 12);
}

TEST(ConvertTest, FloatToStrIsShortestWithFifteenDigits) {
    // Rounding to fifteen significant digits hides binary noise: 0.1 + 0.2 is stored as
    // 0.30000000000000004 and prints as 0.3. A fifteen-digit integer is still written out, but
    // 1E15 switches to the exponent form, as does 0.00001 at the small end.
    const std::pair<double, std::string> cases[] = {
        {0.0, "0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FloatToStr(value), text) << value;
    }
}

TEST(StringTest, TrimCaseAndCompare) {
    EXPECT_EQ(Trim(" \t\x01 a b \r\n"), "a b");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    EXPECT_EQ(Trim("   "), "");
    // Bytes of UTF-8 text are above ' ' although char is signed.
    EXPECT_EQ(Trim(" \xC3\xA4 "), "\xC3\xA4");
    // Only ASCII letters change case; the two UTF-8 bytes pass through unaltered.
    EXPECT_EQ(UpperCase("abc-XYZ_\xC3\xA4"), "ABC-XYZ_\xC3\xA4");
    EXPECT_EQ(LowerCase("ABC-xyz"), "abc-xyz");

    EXPECT_EQ(CompareText("Hello", "hELLO"), 0);
    // A plain byte comparison would put 'a' (97) after 'A' (65) and give a positive result, so the
    // negative sign proves that case is folded before ordering.
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    EXPECT_GT(CompareText("a", ""), 0);
    EXPECT_LT(CompareText("ab", "abc"), 0);
    EXPECT_TRUE(SameText("Spiel.BMP", "spiel.bmp"));
    EXPECT_FALSE(SameText("a", "b"));
}

TEST(GuidTest, TextRoundTripAndErrors) {
    GUID g;
    g.Data1 = 0x0123ABCD;
    g.Data2 = 0x4567;
    g.Data3 = 0x89EF;
    // The text splits these eight bytes unevenly: the first two form the fourth group, 0123, and
    // the other six form the last one.
    const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::copy(std::begin(tail), std::end(tail), g.Data4);
    const std::string text = GUIDToString(g);
    EXPECT_EQ(text, "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_TRUE(IsEqualGUID(StringToGUID(text), g));
    EXPECT_TRUE(IsEqualGUID(StringToGUID("{0123abcd-4567-89ef-0123-456789abcdef}"), g));

    GUID other = g;
    // Flipping the lowest bit of the final byte, EF to EE, checks that the comparison reaches the
    // end of the structure.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(other, g));

    const std::string bad[] = {
        "", "0123ABCD-4567-89EF-0123-456789ABCDEF", "{0123ABCD-4567-89EF-0123-456789ABCDEG}",
        "{0123ABCD-4567-89EF-0123-456789ABCDE}", "{0123ABCD+4567-89EF-0123-456789ABCDEF}"};
    for (const std::string& s : bad) {
        EXPECT_THROW(StringToGUID(s), EConvertError) << s;
    }

    GUID a;
    GUID b;
    // These are assertions because the checks after them read a and b, which hold nothing
    // meaningful if creation failed.
    ASSERT_EQ(CreateGUID(a), S_OK);
    ASSERT_EQ(CreateGUID(b), S_OK);
    EXPECT_FALSE(IsEqualGUID(a, b));
    EXPECT_EQ(a.Data3 >> 12, 4);         // version 4: random
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);  // RFC 4122 variant
    EXPECT_TRUE(IsEqualGUID(StringToGUID(GUIDToString(a)), a));
}

TEST(FileNameTest, PartsOfAName) {
    struct Case {
        std::string name;
        std::string path;
        std::string file;
        std::string ext;
    };
    // The path runs up to and including the last backslash, slash or colon, and the file name is
    // the rest, so in each row path + file gives the name back. The extension starts at the last
    // dot after that separator: the dot in sub.d does not count, and .hidden is wholly extension.
    const Case cases[] = {
        {"C:\\Spiel\\Daten\\auto.x", "C:\\Spiel\\Daten\\", "auto.x", ".x"},
        {"daten/sub.d/heightmap", "daten/sub.d/", "heightmap", ""},
        {"mixed\\dir/file.tar.gz", "mixed\\dir/", "file.tar.gz", ".gz"},
        {"noext", "", "noext", ""},
        {"dir\\", "dir\\", "", ""},
        {"C:file.bmp", "C:", "file.bmp", ".bmp"},
        {".hidden", "", ".hidden", ".hidden"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    }
    EXPECT_EQ(ChangeFileExt("bilder\\sky.bmp", ".jpg"), "bilder\\sky.jpg");
    EXPECT_EQ(ChangeFileExt("bilder.d\\sky", ".jpg"), "bilder.d\\sky.jpg");
    EXPECT_EQ(ChangeFileExt("a.b.c", ""), "a.b");
    // The added delimiter follows the style already in the name, a slash for /tmp/spiel and a
    // backslash for C:\Spiel. A name ending in either one is left alone, and an empty name gets a
    // backslash.
    EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\Spiel"), "C:\\Spiel\\");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/spiel"), "/tmp/spiel/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("spiel/"), "spiel/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("spiel\\"), "spiel\\");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "\\");
}

TEST(FileNameTest, DiskQueriesGoThroughPathResolution) {
    std::string tmpl = testing::TempDir() + "vcl_sysutils_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and tmpl
    // holds the real directory name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/Data.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the queries start.
    std::ofstream(file) << "x";

    EXPECT_TRUE(FileExists(file));
    // The file was created as Data.txt; finding it through a backslash and capitals shows that
    // separators and case are resolved against the real directory.
    EXPECT_TRUE(FileExists(dir + "\\DATA.TXT"));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_FALSE(FileExists(dir + "/missing.txt"));

    // A directory must be refused here, and the deletion on the next line still depends on it
    // being there.
    EXPECT_FALSE(DeleteFile(dir));
    EXPECT_TRUE(DeleteFile(dir + "\\data.TXT"));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));
    std::filesystem::remove_all(dir);
}

TEST(DateTest, DateTimeText) {
    EXPECT_EQ(DateTimeToStr(0.0), "30.12.1899 00:00:00");
    // The whole part counts days from 30.12.1899 and the fraction is the share of a day, so .75 in
    // the next line is 18:00.
    EXPECT_EQ(DateTimeToStr(36526.0), "01.01.2000 00:00:00");
    EXPECT_EQ(DateTimeToStr(45000.75), "15.03.2023 18:00:00");
    // Before day 0 the date counts toward zero and the time is the absolute fraction.
    EXPECT_EQ(DateTimeToStr(-1.25), "29.12.1899 06:00:00");
    // 23:59:59.6 is not rounded up into the next day.
    EXPECT_EQ(DateTimeToStr(36526.0 + 86399.6 / 86400.0), "01.01.2000 23:59:59");

    const time_t before = time(nullptr);
    const TDateTime now = Now();
    const time_t after = time(nullptr) + 1;
    // The minute as the C library writes it, at either end of the call.
    std::vector<std::string> minutes;
    // The clock may pass into a new minute during the call to Now, so the text at either end is
    // accepted.
    for (const time_t t : {before, after}) {
        tm local{};
        localtime_r(&t, &local);
        char text[32] = {};
        std::strftime(text, sizeof(text), "%d.%m.%Y %H:%M", &local);
        minutes.push_back(text);
    }
    // Sixteen characters cover "dd.mm.yyyy hh:mm" and leave the seconds out.
    const std::string shown = DateTimeToStr(now).substr(0, 16);
    EXPECT_TRUE(shown == minutes[0] || shown == minutes[1]) << shown;
    tm local{};
    localtime_r(&before, &local);
    // tm_gmtoff shifts the UTC count to local seconds, and 25569 is the number of days from
    // 30.12.1899 to 01.01.1970. The check below allows five seconds, expressed as a fraction of a
    // day.
    const double localDays = static_cast<double>(before + local.tm_gmtoff) / 86400.0 + 25569.0;
    EXPECT_NEAR(now, localDays, 5.0 / 86400.0);
}
