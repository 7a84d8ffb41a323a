// Bitmaps and JPEG pictures: decoding against ImageMagick's reference decodes,
// BMP files built here for each depth, header and compression, files that lie,
// the canvas, and writing bitmaps back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/jpeg.h"
#include "platform/vcl/sysutils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the whole file. A file that cannot be opened gives an empty vector and no error, so
// callers have to check the size or content before they index it.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Image(const std::string& name) {
    return std::string(VELMORA_TESTDATA) + "/images/" + name;
}

// Feeds bytes to a picture through a memory stream. An empty vector leaves the stream empty, which
// is how the zero-byte cases are made.
void LoadBytes(TGraphic& graphic, const Bytes& bytes) {
    TMemoryStream stream;
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Writing leaves the position at the end, and loading starts at the current position.
    stream.SetPosition(0);
    graphic.LoadFromStream(stream);
}

// Appends the low n bytes of v, lowest first, as BMP fields are stored: 0x102030 with n = 3 adds
// 30, 20, 10. n must not be above 4, the size of v.
void Put(Bytes& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A BMP file as the test describes it; the pixel data is given as stored.
struct BmpSpec {
    // Also selects the layout: 12 means the old core header, other values the 40-byte fields
    // followed by zeros or masks. The defaults describe a plain 24-bit file, so a test names just
    // the fields it is about.
    uint32_t headerSize = 40;
    int32_t width = 0;
    // Negative for a file whose rows are stored from the top down.
    int32_t height = 0;
    uint16_t bits = 24;
    // 0 is uncompressed, 1 is RLE8, 2 is RLE4 and 3 is bit fields.
    uint32_t compression = 0;
    // Written as given and not derived from the palette, so a test can claim more entries than the
    // file has. 0 means the full table for the depth.
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks = {};    // after a 40-byte header, else inside the header
    std::vector<uint32_t> palette = {};  // 0xRRGGBB
    Bytes data = {};
    int32_t offsetShift = 0;  // added to the true bits offset
};

// Header, masks and colour table are gathered in info first, because the file header in front has
// to state where the pixel data begins. Nothing is checked, since the tests for malformed files
// need contradictory specs to be written as they stand.
Bytes BuildBmp(const BmpSpec& s) {
    Bytes info;
    Put(info, s.headerSize, 4);
    // A core header has 16-bit sizes and no room for compression, colour count or masks; those
    // fields of the spec have no effect here.
    if (s.headerSize == 12) {
        Put(info, static_cast<uint32_t>(s.width), 2);
        Put(info, static_cast<uint32_t>(s.height), 2);
        Put(info, 1, 2);
        Put(info, s.bits, 2);
    } else {
        Put(info, static_cast<uint32_t>(s.width), 4);
        Put(info, static_cast<uint32_t>(s.height), 4);
        Put(info, 1, 2);
        Put(info, s.bits, 2);
        Put(info, s.compression, 4);
        Put(info, static_cast<uint32_t>(s.data.size()), 4);
        Put(info, 2835, 4);
        Put(info, 2835, 4);
        Put(info, s.colorsUsed, 4);
        Put(info, 0, 4);
        // Longer headers hold the masks inside, right after the first 40 bytes.
        if (s.headerSize > 40) {
            for (uint32_t m : s.masks) {
                Put(info, m, 4);
            }
        }
        // Fills the rest of a longer header with zeros. It has to stand between the two mask
        // loops: after the second one, it would cut off masks that follow a 40-byte header.
        info.resize(s.headerSize, 0);
        if (s.headerSize == 40) {
            for (uint32_t m : s.masks) {
                Put(info, m, 4);
            }
        }
    }
    for (uint32_t c : s.palette) {
        Put(info, c, 3);  // blue, green, red
        // Entries are four bytes with a reserved last one, except in a core header, where they are
        // three.
        if (s.headerSize != 12) {
            info.push_back(0);
        }
    }
    Bytes file = {'B', 'M'};
    // The true start of the pixel data: 14 + 40 = 54 for a 24-bit file without masks, and 14 + 40
    // + 16 = 70 with four palette entries.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size());
    Put(file, static_cast<uint32_t>(offset + s.data.size()), 4);
    Put(file, 0, 4);
    // Only the stored offset is shifted; the data stays where it is. The sum is made in 64 bits so
    // that a negative shift works.
    Put(file, static_cast<uint32_t>(static_cast<int64_t>(offset) + s.offsetShift), 4);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.data.begin(), s.data.end());
    return file;
}

// Red is i, green is 255 - i and blue is 7 * i in its low byte, so each index from 0 to 255 has
// its own colour: Pal(3) is 0x03FC15. Pal(0) is pure green, so an index of 0 cannot be mistaken
// for black.
uint32_t Pal(int i) {
    return (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(255 - i) << 8) |
           static_cast<uint32_t>((7 * i) & 255);
}
std::vector<uint32_t> Palette(int n) {
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(Pal(i));
    }
    return p;
}

// Turns a stored pixel into a TColor, which has red in the low byte, and drops the alpha: 0x0C0B0A
// becomes 0x0A0B0C.
TColor AsColor(uint32_t argb) {
    return RGB(static_cast<BYTE>(argb >> 16), static_cast<BYTE>(argb >> 8),
               static_cast<BYTE>(argb));
}

// 24-bit, 3 x 2, bottom-up, rows padded from 9 to 12 bytes.
const Bytes k24Data = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,  //
                       10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
// The same picture with the top row first. The file stores the bottom row first and each pixel as
// blue, green, red, so the bytes 10, 11, 12 of its second row give the first pixel, 0x0C0B0A.
const std::vector<uint32_t> k24Pixels = {0x0C0B0A, 0x0F0E0D, 0x121110,
                                         0x030201, 0x060504, 0x090807};

// A directory that lasts as long as the object. It is removed with its contents even when a failed
// assertion leaves the test early. The process id in the name keeps test processes that run at the
// same time apart.
class TempDir {
  public:
    TempDir()
        : FPath(std::filesystem::temp_directory_path() /
                ("velmora_graphics_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(FPath);
    }
    ~TempDir() { std::filesystem::remove_all(FPath); }
    // Only builds the path; the file itself is not created.
    std::string File(const std::string& name) const { return (FPath / name).string(); }

  private:
    std::filesystem::path FPath;
};

}  // namespace

// Every third-party image, and the grey and CMYK fixtures, decode as ImageMagick decodes them.
TEST(GraphicsTest, TestImagesMatchTheReferenceDecodes) {
    struct Case {
        std::string file;  // the picture; its decode is <file>.rgba beside it or in reference/
        int width;
        int height;
        int bits;
    };
    const std::string fixtures = std::string(VELMORA_FIXTURES) + "/bmp/";
    const Case cases[] = {
        {Image("faerie2.bmp"), 220, 193, 8},        {Image("white.bmp"), 1, 1, 24},
        {Image("wal67ar_small.jpg"), 250, 250, 24}, {Image("SpiderTex.jpg"), 249, 250, 24},
        {Image("engineflare1.jpg"), 128, 128, 24},  {fixtures + "gray.jpg", 18, 16, 24},
        {fixtures + "cmyk.jpg", 18, 16, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TBitmap bitmap;
        if (c.file.ends_with(".jpg")) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(c.file);
            // Both kinds of picture end up in a TBitmap, so one comparison through the canvas
            // serves them all.
            bitmap.Assign(&jpeg);
        } else {
            bitmap.LoadFromFile(c.file);
        }
        ASSERT_EQ(bitmap.Width(), c.width);
        ASSERT_EQ(bitmap.Height(), c.height);
        EXPECT_EQ(bitmap.BitsPerPixel(), c.bits);
        const std::string base = std::filesystem::path(c.file).filename().string();
        const Bytes ref =
            c.file.starts_with(fixtures)
                ? ReadFile(c.file + ".rgba")
                : ReadFile(std::string(VELMORA_FIXTURES) + "/reference/" + base + ".rgba");
        // Four bytes a pixel, top row first. A missing reference file reads as empty and stops
        // here, before the loops index it.
        ASSERT_EQ(ref.size(), static_cast<size_t>(c.width) * c.height * 4);
        // Keeps the largest difference in any colour channel, so a wrong decode gives one failure
        // for the picture instead of one for each pixel. The reference's alpha byte is not
        // compared.
        int worst = 0;
        TCanvas* canvas = bitmap.Canvas();
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const uint8_t* want = &ref[(static_cast<size_t>(y) * c.width + x) * 4];
                const TColor got = canvas->Pixel(x, y);
                worst = std::max({worst, std::abs(GetRValue(got) - want[0]),
                                  std::abs(GetGValue(got) - want[1]),
                                  std::abs(GetBValue(got) - want[2])});
            }
        }
        EXPECT_EQ(worst, 0);
    }
}

TEST(GraphicsTest, PalettisedFileKeepsDepthTableAndIndices) {
    TBitmap bitmap;
    bitmap.LoadFromFile(Image("faerie2.bmp"));
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(bitmap.ColorTable().size(), 256u);
    // One index for each pixel, without the padding that rows have in the file.
    ASSERT_EQ(bitmap.Indices().size(), bitmap.Pixels().size());
    for (size_t i = 0; i < bitmap.Pixels().size(); ++i) {
        // The bitmap holds its picture twice, as indices and as colours. The two have to agree for
        // every pixel.
        const RGBQUAD& q = bitmap.ColorTable()[bitmap.Indices()[i]];
        ASSERT_EQ(bitmap.Pixels()[i], (uint32_t{q.rgbRed} << 16) | (q.rgbGreen << 8) | q.rgbBlue);
    }
}

// Each case gives the pixel data byte for byte and the picture it must decode to. The table size
// is checked as well, because a palettised bitmap keeps its colour table.
TEST(GraphicsTest, SyntheticBmpsDecodeEveryDepthHeaderAndCompression) {
    struct Case {
        const char* name;
        BmpSpec spec;
        TPixelFormat format;
        std::vector<uint32_t> pixels;  // top row first, 0xAARRGGBB
        // Stays 0 for the depths without a colour table.
        size_t tableSize = 0;
    };
    // In the 1-bit case 0xA0 starts with the bits 101, the bottom row, and 0x60 with 011, the top
    // row. Narrow channels are widened to the full range: a 5-bit 15 becomes 0x7B and a 6-bit 32
    // becomes 0x82. An index beyond the table extends it with black, so index 9 leaves ten
    // entries. A 4-bit file that declares three colours keeps three and not sixteen.
    std::vector<Case> cases = {
        {"1 bit, rows padded",
         {.width = 3,
          .height = 2,
          .bits = 1,
          .palette = {0x102030, 0xA0B0C0},
          .data = {0xA0, 0, 0, 0, 0x60, 0, 0, 0}},
         TPixelFormat::pf1bit,
         {0x102030, 0xA0B0C0, 0xA0B0C0, 0xA0B0C0, 0x102030, 0xA0B0C0},
         2},
        {"4 bit, 3 colours used",
         {.width = 3,
          .height = 2,
          .bits = 4,
          .colorsUsed = 3,
          .palette = {0x000000, 0xFF0000, 0x0000FF},
          .data = {0x21, 0x00, 0, 0, 0x02, 0x10, 0, 0}},
         TPixelFormat::pf4bit,
         {0x000000, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000, 0x000000},
         3},
        {"8 bit, OS/2 core header with RGB triples",
         {.headerSize = 12,
          .width = 2,
          .height = 2,
          .bits = 8,
          .palette = Palette(256),
          .data = {3, 200, 0, 0, 255, 0, 0, 0}},
         TPixelFormat::pf8bit,
         {Pal(255), Pal(0), Pal(3), Pal(200)},
         256},
        {"8 bit, top-down",
         {.width = 2,
          .height = -2,
          .bits = 8,
          .palette = Palette(256),
          .data = {5, 6, 0, 0, 7, 8, 0, 0}},
         TPixelFormat::pf8bit,
         {Pal(5), Pal(6), Pal(7), Pal(8)},
         256},
        {"8 bit, index past the colour table reads black",
         {.width = 2,
          .height = 1,
          .bits = 8,
          .colorsUsed = 2,
          .palette = {0x112233, 0x445566},
          .data = {1, 9, 0, 0}},
         TPixelFormat::pf8bit,
         {0x445566, 0x000000},
         10},
        {"16 bit 5-5-5",
         {.width = 3, .height = 1, .bits = 16, .data = {0x00, 0x7C, 0x1F, 0x00, 0xEF, 0x3D, 0, 0}},
         TPixelFormat::pf15bit,
         {0xFF0000, 0x0000FF, 0x7B7B7B}},
        {"16 bit 5-6-5 bit fields",
         {.width = 3,
          .height = 1,
          .bits = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .data = {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x04, 0, 0}},
         TPixelFormat::pf16bit,
         {0xFF0000, 0x00FF00, 0x008284}},
        {"32 bit, no alpha",
         {.width = 2, .height = 1, .bits = 32, .data = {1, 2, 3, 0x80, 4, 5, 6, 0xFF}},
         TPixelFormat::pf32bit,
         {0x030201, 0x060504}},
        {"32 bit, V4 bit fields with alpha",
         {.headerSize = 108,
          .width = 2,
          .height = 1,
          .bits = 32,
          .compression = 3,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .data = {1, 2, 3, 0x80, 4, 5, 6, 0xFF}},
         TPixelFormat::pf32bit,
         {0x80030201, 0xFF060504}},
        {"32 bit, V5 uncompressed with an alpha mask",
         {.headerSize = 124,
          .width = 2,
          .height = 1,
          .bits = 32,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .data = {1, 2, 3, 0x80, 4, 5, 6, 0xFF}},
         TPixelFormat::pf32bit,
         {0x80030201, 0xFF060504}},
        {"32 bit, bit fields in another order",
         {.width = 2,
          .height = 1,
          .bits = 32,
          .compression = 3,
          .masks = {0x0000FF, 0x00FF00, 0xFF0000},
          .data = {1, 2, 3, 0x80, 4, 5, 6, 0xFF}},
         TPixelFormat::pf32bit,
         {0x010203, 0x040506}},
        {"RLE8: runs, end of line, absolute run, delta, clipped run, end of bitmap",
         {.width = 4,
          .height = 3,
          .bits = 8,
          .compression = 1,
          .palette = Palette(256),
          .data = {2, 5, 0, 0,                      // bottom row: 5 5, end of line
                   0, 3, 7, 8, 9, 0,  1, 10, 0, 0,  // absolute 7 8 9 (padded), then 10
                   0, 2, 1, 0, 5, 11, 0, 1}},       // delta right 1, five 11s clipped at 4
         TPixelFormat::pf8bit,
         {Pal(0), Pal(11), Pal(11), Pal(11), Pal(7), Pal(8), Pal(9), Pal(10), Pal(5), Pal(5),
          Pal(0), Pal(0)},
         256},
        {"RLE8: delta upwards skips pixels, which stay index 0",
         {.width = 3,
          .height = 3,
          .bits = 8,
          .compression = 1,
          .palette = Palette(256),
          .data = {1, 4, 0, 2, 1, 2, 1, 6, 0, 1}},
         TPixelFormat::pf8bit,
         {Pal(0), Pal(0), Pal(6), Pal(0), Pal(0), Pal(0), Pal(4), Pal(0), Pal(0)},
         256},
        {"RLE4: alternating runs and an odd absolute run",
         {.width = 6,
          .height = 2,
          .bits = 4,
          .compression = 2,
          .palette = Palette(16),
          .data = {3, 0x12, 0, 0,                       // bottom row: 1 2 1
                   0, 5, 0x34, 0x56, 0x70, 0, 1, 0x88,  // 3 4 5 6 7 (padded), then 8
                   0, 1}},
         TPixelFormat::pf4bit,
         {Pal(3), Pal(4), Pal(5), Pal(6), Pal(7), Pal(8), Pal(1), Pal(2), Pal(1), Pal(0), Pal(0),
          Pal(0)},
         16},
    };
    // 24 bits under every header size the reader knows.
    for (uint32_t headerSize : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        // The pixels are the same each time; what changes is the header's length and layout, and
        // with it the place where the data begins.
        cases.push_back({"24 bit",
                         {.headerSize = headerSize, .width = 3, .height = 2, .data = k24Data},
                         TPixelFormat::pf24bit,
                         k24Pixels});
    }
    for (const Case& c : cases) {
        // The seven 24-bit cases share a name, so the header size is needed to tell them apart.
        SCOPED_TRACE(std::string(c.name) + ", header " + std::to_string(c.spec.headerSize));
        TBitmap bitmap;
        LoadBytes(bitmap, BuildBmp(c.spec));
        ASSERT_EQ(bitmap.Width(), c.spec.width);
        // A top-down file reports a positive height; the sign only says how its rows are stored.
        ASSERT_EQ(bitmap.Height(), std::abs(c.spec.height));
        EXPECT_EQ(bitmap.BitsPerPixel(), c.spec.bits);
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        EXPECT_EQ(bitmap.ColorTable().size(), c.tableSize);
        EXPECT_EQ(bitmap.Pixels(), c.pixels);
        for (int y = 0; y < bitmap.Height(); ++y) {
            for (int x = 0; x < bitmap.Width(); ++x) {
                // Reads the same pixels a second way. The canvas gives plain colours, so the alpha
                // of a pixel such as 0x80030201 is dropped from the expected value.
                EXPECT_EQ(bitmap.Canvas()->Pixel(x, y), AsColor(c.pixels[y * bitmap.Width() + x]))
                    << x << "," << y;
            }
        }
    }
}

// A picture starts where the stream stands, not at the stream's start.
TEST(GraphicsTest, LoadsFromTheStreamPosition) {
    // The bits offset in the file counts from its first byte. With 4 bytes in front, the data at
    // offset 54 is found at stream position 58.
    const Bytes bmp = BuildBmp({.width = 3, .height = 2, .data = k24Data});
    TMemoryStream stream;
    stream.WriteBuffer("junk", 4);
    stream.WriteBuffer(bmp.data(), static_cast<int32_t>(bmp.size()));
    stream.SetPosition(4);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Pixels(), k24Pixels);
}

TEST(GraphicsTest, MalformedFilesRaiseInvalidGraphic) {
    // A valid file of 78 bytes: 14 + 40 for the headers, 16 for four palette entries and 8 for two
    // padded rows. The cases below damage it.
    const BmpSpec good8 = {.width = 2,
                           .height = 2,
                           .bits = 8,
                           .colorsUsed = 4,
                           .palette = Palette(4),
                           .data = {0, 1, 0, 0, 2, 3, 0, 0}};
    // Applies a change to a copy of the good spec, so that a case states just what is wrong with
    // it.
    auto with = [&](auto change) {
        BmpSpec s = good8;
        change(s);
        return BuildBmp(s);
    };
    Bytes wrongMagic = BuildBmp(good8);
    wrongMagic[1] = 'A';
    const Bytes whole = BuildBmp(good8);
    const Bytes jpeg = ReadFile(Image("wal67ar_small.jpg"));
    Bytes lyingSof = jpeg;
    Bytes hugeSof = jpeg;
    // Looks for the start-of-frame marker, FF C0. The bound keeps i + 8, the last byte changed
    // below, inside the file.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // SOF0: length(2) precision(1) height(2) width(2)
            lyingSof[i + 5] = 0x07;                  // height 250 -> 0x07FA
            // 0x4E20 is 20000, above the limit of 16384. The 0x07FA rows of the other copy are
            // 2042, within the limit, so that one has to fail later, when the data runs out.
            hugeSof[i + 5] = hugeSof[i + 7] = 0x4E;  // 20000 x 20000
            hugeSof[i + 6] = hugeSof[i + 8] = 0x20;
            break;
        }
    }
    // Without the marker both copies would be the unchanged picture, and their cases would test
    // nothing.
    ASSERT_NE(lyingSof, jpeg);

    struct Case {
        const char* name;
        const char* why;  // part of the message
        Bytes bytes;
        bool isJpeg = false;
    };
    // Each case expects a certain message, because a file could also be refused for another
    // reason. With 256 colours the table alone needs 1024 bytes in a file of 78, so it passes the
    // end. A shift of -8 moves the offset from 70 to 62, while the table runs to 70.
    const Case cases[] = {
        {"zero bytes", "truncated file header", {}},
        {"truncated file header", "truncated file header",
         Bytes(whole.begin(), whole.begin() + 10)},
        {"truncated info header", "truncated info header",
         Bytes(whole.begin(), whole.begin() + 30)},
        {"wrong magic", "not a BMP file", wrongMagic},
        {"unknown header size", "unsupported header size 44",
         with([](BmpSpec& s) { s.headerSize = 44; })},
        {"truncated pixels", "truncated pixel data", Bytes(whole.begin(), whole.end() - 5)},
        {"width 100000", "larger than 16384", with([](BmpSpec& s) { s.width = 100000; })},
        {"height -20000", "larger than 16384", with([](BmpSpec& s) { s.height = -20000; })},
        {"zero width", "invalid width 0", with([](BmpSpec& s) { s.width = 0; })},
        {"negative width", "invalid width -2", with([](BmpSpec& s) { s.width = -2; })},
        {"zero height", "invalid height 0", with([](BmpSpec& s) { s.height = 0; })},
        {"palette larger than the file", "colour table past the end of the file",
         with([](BmpSpec& s) { s.colorsUsed = 256; })},
        {"palette past the bits offset", "colour table runs into the pixel data",
         with([](BmpSpec& s) { s.offsetShift = -8; })},
        {"bits offset inside the header", "bits offset inside the header", with([](BmpSpec& s) {
             // Without a palette the data begins at 54, and the shift of -20 puts the offset at
             // 34, inside the header. A colour table left in place could be reported first.
             s.palette.clear();
             s.bits = 24;
             s.colorsUsed = 0;
             s.offsetShift = -20;
         })},
        {"bits offset past the end", "bits offset past the end",
         with([](BmpSpec& s) { s.offsetShift = 1000; })},
        {"bit count 7", "unsupported bit count 7", with([](BmpSpec& s) { s.bits = 7; })},
        {"bit count 16 in a core header", "unsupported bit count 16",
         BuildBmp({.headerSize = 12, .width = 2, .height = 1, .bits = 16, .data = {0, 0, 0, 0}})},
        {"JPEG compression", "unsupported compression 4",
         with([](BmpSpec& s) { s.compression = 4; })},
        {"RLE8 at 4 bits", "unsupported compression 1", with([](BmpSpec& s) {
             s.bits = 4;
             s.compression = 1;
         })},
        {"bit fields at 8 bits", "unsupported compression 3",
         with([](BmpSpec& s) { s.compression = 3; })},
        {"truncated bit field masks", "truncated bit field masks",
         BuildBmp({.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800}})},
        {"gapped bit field mask", "not contiguous",
         BuildBmp({.width = 1,
                   .height = 1,
                   .bits = 16,
                   .compression = 3,
                   .masks = {0xF00F, 0x07E0, 0x0010},
                   .data = {0, 0, 0, 0}})},
        {"RLE absolute run past the end", "RLE run past the end", with([](BmpSpec& s) {
             s.compression = 1;
             // A zero followed by 10 announces ten literal pixels, but only three bytes come after
             // it.
             s.data = {0, 10, 1, 2, 3};
         })},
        {"RLE delta past the end", "truncated RLE delta", with([](BmpSpec& s) {
             s.compression = 1;
             // A delta is 0, 2 and two distances, right and up; the second one is absent.
             s.data = {0, 2, 1};
         })},
        {"zero bytes (JPEG)", "empty file", {}, true},
        {"truncated JPEG", "Premature end of JPEG file",
         Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), true},
        {"JPEG whose frame claims more rows than it has", "premature end of data segment", lyingSof,
         true},
        {"JPEG of 20000 x 20000", "larger than 16384", hugeSof, true},
        {"a BMP as JPEG", "Not a JPEG file", whole, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        // A known one-pixel picture, to see afterwards whether a failed load has touched it.
        bitmap.SetImage(1, 1, 24, {0x123456});
        TJPEGImage jpegImage;
        // JPEG cases load into jpegImage and leave the bitmap alone, so the pixel check at the end
        // of the loop bears on the BMP cases.
        TGraphic& graphic = c.isJpeg ? static_cast<TGraphic&>(jpegImage) : bitmap;
        try {
            LoadBytes(graphic, c.bytes);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(e.Message.find(c.why), std::string::npos) << e.Message;
        }
        // A failed load leaves the picture as it was.
        EXPECT_EQ(bitmap.Pixels(), std::vector<uint32_t>{0x123456});
    }
}

TEST(GraphicsTest, ErrorMessagesSayWhatIsWrong) {
    const Bytes whole = BuildBmp({.width = 3, .height = 2, .data = k24Data});
    TBitmap bitmap;
    try {
        // The file ends with 24 bytes of pixel data; 11 of them are left.
        LoadBytes(bitmap, Bytes(whole.begin(), whole.end() - 13));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Bitmap image is not valid (truncated pixel data)");
    }
    TJPEGImage jpeg;
    const Bytes data = ReadFile(Image("SpiderTex.jpg"));
    try {
        // The headers are followed by only part of the picture's data. Just a piece of the message
        // is compared here, because the rest may differ.
        LoadBytes(jpeg, Bytes(data.begin(), data.begin() + 2000));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(e.Message.find("Premature end of JPEG file"), std::string::npos) << e.Message;
    }
}

TEST(GraphicsTest, MissingFileRaisesFileOpenError) {
    TBitmap bitmap;
    // A file that cannot be opened is a different error from one that is not a valid picture.
    EXPECT_THROW(bitmap.LoadFromFile(Image("no_such_picture.bmp")), EFOpenError);
}

TEST(GraphicsTest, CanvasReadsWritesAndClips) {
    TBitmap bitmap;
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(bitmap.Empty());
    bitmap.SetSize(3, 2);
    TCanvas* canvas = bitmap.Canvas();
    // The canvas belongs to the bitmap and stays the same object, so the pointer is still used
    // after the size changes below.
    EXPECT_EQ(canvas, bitmap.Canvas());
    canvas->SetPixel(2, 1, clRed);
    canvas->SetPixel(0, 0, RGB(1, 2, 3));
    canvas->SetPixel(3, 0, clWhite);  // outside: nothing
    canvas->SetPixel(-1, 0, clWhite);
    EXPECT_EQ(canvas->Pixel(2, 1), clRed);
    EXPECT_EQ(canvas->Pixel(0, 0), RGB(1, 2, 3));
    // The canvas takes a TColor, with red in the low byte, and the bitmap stores 0xRRGGBB.
    EXPECT_EQ(bitmap.Pixels()[0], 0x010203u);
    EXPECT_EQ(canvas->Pixel(1, 0), clBlack);
    // The high bit marks a system colour and the low byte is its number. The real colour is looked
    // up when the pixel is written, so reading gives RGB values back.
    canvas->SetPixel(1, 1, static_cast<TColor>(0x8000000F));  // clBtnFace
    EXPECT_EQ(canvas->Pixel(1, 1), RGB(212, 208, 200));
    // Valid points are 0 to 2 across and 0 to 1 down. Reading just outside on each side, or far
    // away, gives clInvalid.
    for (auto [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {1000000, 1000000}}) {
        EXPECT_EQ(canvas->Pixel(x, y), clInvalid) << x << "," << y;
    }

    // Growing keeps what stays inside and fills black; shrinking crops.
    bitmap.SetWidth(4);
    EXPECT_EQ(canvas->Pixel(2, 1), clRed);
    EXPECT_EQ(canvas->Pixel(3, 1), clBlack);
    bitmap.SetHeight(1);
    EXPECT_EQ(canvas->Pixel(0, 0), RGB(1, 2, 3));
    // Row 1 is gone after the crop, so a point that was red before is now outside.
    EXPECT_EQ(canvas->Pixel(2, 1), clInvalid);
}

TEST(GraphicsTest, DrawCopiesClippedOntoTheBitmap) {
    TBitmap source;
    // The top row is 11, 22 and the bottom row 33, 44 in red, so each pixel can be recognised
    // after the copy.
    source.SetImage(2, 2, 24, {0x110000, 0x220000, 0x330000, 0x440000});
    TBitmap dest;
    dest.SetSize(3, 3);
    dest.Canvas()->Draw(-1, 2, source);  // only source (1, 0) lands, at (0, 2)
    EXPECT_EQ(dest.Pixels(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0x220000, 0, 0}));
    // Only the left column of the source fits into the last column of the destination.
    dest.Canvas()->Draw(2, 0, source);
    EXPECT_EQ(dest.Canvas()->Pixel(2, 0), AsColor(0x110000));
    EXPECT_EQ(dest.Canvas()->Pixel(2, 1), AsColor(0x330000));

    // A palettised bitmap takes its nearest entries.
    TBitmap paletted;
    // An RGBQUAD lists blue first, so the second entry is red 200, or 0xC8. The pixel list is left
    // empty and the picture is given by its indices.
    paletted.SetImage(2, 1, 8, {}, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{0, 0, 200, 0}}, {0, 0});
    TBitmap darkAndRed;
    darkAndRed.SetImage(2, 1, 24, {0x000010, 0xB00000});
    // 0x000010 is closest to black, and 0xB00000 is 24 away from the red entry but 176 from black.
    // The table itself stays as it is, so the pixel reads back as 0xC80000.
    paletted.Canvas()->Draw(0, 0, darkAndRed);
    EXPECT_EQ(paletted.Indices(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(paletted.Pixels(), (std::vector<uint32_t>{0, 0xC80000}));
    paletted.Canvas()->SetPixel(0, 0, RGB(190, 10, 10));
    EXPECT_EQ(paletted.Indices()[0], 1);

    TJPEGImage jpeg;
    jpeg.LoadFromFile(Image("engineflare1.jpg"));
    TBitmap big;
    big.SetSize(200, 200);
    big.Canvas()->Draw(10, 20, jpeg);
    // The picture is 128 wide and was drawn at (10, 20), so its pixel (64, 64) is at index 64 *
    // 128 + 64 and lands on (74, 84).
    EXPECT_EQ(big.Canvas()->Pixel(10 + 64, 20 + 64), AsColor(jpeg.Pixels()[64 * 128 + 64]));
    // Just left of the drawn picture, so still the black of a new bitmap.
    EXPECT_EQ(big.Canvas()->Pixel(9, 20), clBlack);
}

TEST(GraphicsTest, AssignCopiesBitmapsAndJpegs) {
    TBitmap original;
    original.LoadFromFile(Image("faerie2.bmp"));
    const HBITMAP handle = original.Handle();
    TBitmap copy;
    copy.Assign(&original);
    EXPECT_EQ(copy.BitsPerPixel(), 8);
    EXPECT_EQ(copy.Indices(), original.Indices());
    // A copy has its own handle, so the two can be used and destroyed separately.
    EXPECT_NE(copy.Handle(), handle);
    const uint32_t first = original.Pixels()[0];
    // Flipping the colour bits is sure to change the pixel, so the check below would notice pixels
    // shared between the two bitmaps.
    copy.Pixels()[0] = first ^ 0xFFFFFF;
    EXPECT_EQ(original.Pixels()[0], first);

    TJPEGImage jpeg;
    jpeg.LoadFromFile(Image("SpiderTex.jpg"));
    // The target was an 8-bit bitmap until now; its depth, table and indices must not survive the
    // assignment.
    copy.Assign(&jpeg);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(copy.ColorTable().empty());
    EXPECT_EQ(copy.Pixels(), jpeg.Pixels());

    // Assigning nothing empties the bitmap.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
}

TEST(GraphicsTest, HandlesFindTheirBitmapUntilItIsDestroyed) {
    // On the heap, so that it can be destroyed while the handle value is kept.
    auto* bitmap = new TBitmap;
    const HBITMAP h = bitmap->Handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(bitmap->Handle(), h);
    EXPECT_EQ(TBitmap::FromHandle(h), bitmap);
    TBitmap other;
    EXPECT_NE(other.Handle(), h);
    delete bitmap;
    // A handle that outlives its bitmap gives null and not a stale pointer.
    EXPECT_EQ(TBitmap::FromHandle(h), nullptr);
    EXPECT_EQ(TBitmap::FromHandle(nullptr), nullptr);
}

TEST(GraphicsTest, PixelFormatChangesBuildOrDropTheColourTable) {
    TBitmap bitmap;
    bitmap.SetImage(3, 1, 24, {0xFF0000, 0x00FF00, 0xFF0000});
    // Two distinct colours fit into the table, so it is built from them in order of appearance,
    // red as 0 and green as 1, and the pixels stay exact.
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(bitmap.BitsPerPixel(), 8);
    EXPECT_EQ(bitmap.ColorTable().size(), 2u);
    EXPECT_EQ(bitmap.Indices(), (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(bitmap.Pixels(), (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0xFF0000}));
    // A 1-bit table has room for two entries, just enough for this picture.
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    EXPECT_EQ(bitmap.ColorTable().size(), 2u);
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_TRUE(bitmap.ColorTable().empty());
    EXPECT_TRUE(bitmap.Indices().empty());

    // More colours than entries: the nearest of a fixed table.
    std::vector<uint32_t> ramp;
    // 64 greys from 0 to 0xFCFCFC, too many for a table of 16 entries. The brightest one is not in
    // the fixed table and comes back as white.
    for (uint32_t i = 0; i < 64; ++i) {
        ramp.push_back(i * 0x040404);
    }
    bitmap.SetImage(64, 1, 24, ramp);
    bitmap.SetPixelFormat(TPixelFormat::pf4bit);
    EXPECT_EQ(bitmap.ColorTable().size(), 16u);
    EXPECT_EQ(bitmap.Pixels().front(), 0u);
    EXPECT_EQ(bitmap.Pixels().back(), 0xFFFFFFu);
}

// What SaveToFile writes, LoadFromFile reads back unchanged, at its depth.
TEST(GraphicsTest, SaveAndLoadRoundTrip) {
    TempDir dir;
    TBitmap faerie;
    faerie.LoadFromFile(Image("faerie2.bmp"));
    std::vector<uint32_t> pattern;
    // Fifteen different colours, so that a swapped row, column or channel shows in the comparison.
    for (int i = 0; i < 5 * 3; ++i) {
        pattern.push_back(static_cast<uint32_t>(i * 0x10305 + 7) & 0xFFFFFF);
    }
    TBitmap rgb;
    rgb.SetImage(5, 3, 24, pattern);
    TBitmap one;
    // Nine pixels need a second byte in each 1-bit row, so the save has to carry on over a byte
    // boundary and then pad the row to four bytes.
    one.SetImage(9, 2, 1, {}, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}},
                 {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0});
    TBitmap four;
    // Gives pixels without a table or indices; the 4-bit depth then needs a table made from the
    // colours.
    four.SetImage(3, 2, 4, std::vector<uint32_t>(pattern.begin(), pattern.begin() + 6));
    for (TBitmap* b : {&faerie, &rgb, &one, &four}) {
        // The four bitmaps have different depths, so the depth identifies the case and also keeps
        // the file names apart.
        SCOPED_TRACE(b->BitsPerPixel());
        const std::string file = dir.File("round" + std::to_string(b->BitsPerPixel()) + ".bmp");
        b->SaveToFile(file);
        TBitmap back;
        back.LoadFromFile(file);
        EXPECT_EQ(back.Width(), b->Width());
        EXPECT_EQ(back.Height(), b->Height());
        EXPECT_EQ(back.BitsPerPixel(), b->BitsPerPixel());
        EXPECT_EQ(back.Pixels(), b->Pixels());
        // Equal pixels would not be enough: the same colours could come from a reordered table.
        EXPECT_EQ(back.Indices(), b->Indices());
        EXPECT_EQ(back.ColorTable().size(), b->ColorTable().size());
    }
    // The file itself: a plain bottom-up BITMAPINFOHEADER file.
    const Bytes written = ReadFile(dir.File("round24.bmp"));
    // A row of five pixels takes 15 bytes, padded to 16, and there are three rows after the 54
    // bytes of headers.
    ASSERT_EQ(written.size(), 14u + 40u + 3 * 16u);
    // The bit count is stored 14 bytes into the info header, which follows the 14-byte file
    // header.
    EXPECT_EQ(written[28], 24);
    // Entry 10 starts the third row of a picture five wide. Its value is 0x0A1E39, so the byte is
    // 0x39.
    EXPECT_EQ(written[54], pattern[10] & 0xFF);  // first stored pixel: bottom left, blue first
    // A 32-bit bitmap is written at 24 bits.
    TBitmap alpha;
    alpha.SetImage(1, 1, 32, {0x80112233});
    TMemoryStream stream;
    alpha.SaveToStream(stream);
    // Saving leaves the stream at its end, and loading would find nothing there.
    stream.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.BitsPerPixel(), 24);
    // The alpha 0x80 is lost in the file; the colour channels come back unchanged.
    EXPECT_EQ(back.Pixels(), std::vector<uint32_t>{0x112233});
}
