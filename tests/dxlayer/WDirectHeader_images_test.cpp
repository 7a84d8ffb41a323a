// Image files and the file lookup of unit WDirectHeader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/jpeg.h"
#include "tests/support/hostile_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty result rather than an error. Tests that compare with
// a reference therefore check its size before indexing into it.
Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The parent folders are made first because an ofstream creates the file but not the folders above
// it. Folders that already exist are left alone, so repeated calls into one folder work.
void WriteAll(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen suffix over the X characters in place, so the template has to
        // be a writable array and not a pointer to a literal.
        char name[] = "/tmp/wdh_test_XXXXXX";
        FPath = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(FPath); }
    const fs::path& Path() const { return FPath; }
    std::string Str() const { return FPath.string(); }

  private:
    fs::path FPath;
};

// The defaults describe one uncompressed 24-bit pixel, top row first. The tables fill this struct
// by position, so the field order matters: {2, 2, 2, 24, 0} is type, width, height, bits,
// descriptor. Fields left off the end keep their defaults, so {10, 2, 1, 24} still has descriptor
// 0x20.
struct TgaHeader {
    int type = 2;
    int width = 1;
    int height = 1;
    int bits = 24;
    int descriptor = 0x20;
    int colourMapType = 0;
    int idLength = 0;
};

// Builds the 18-byte TGA header, then the ID field, then the body. Width and height are stored low
// byte first, so 16384 becomes 0x00, 0x40. Nothing checks that the body fits the header, which
// lets the tests build files that are too short or too long.
Bytes Tga(const TgaHeader& h, const Bytes& body) {
    Bytes b = {static_cast<uint8_t>(h.idLength),
               static_cast<uint8_t>(h.colourMapType),
               static_cast<uint8_t>(h.type),
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               static_cast<uint8_t>(h.width),
               static_cast<uint8_t>(h.width >> 8),
               static_cast<uint8_t>(h.height),
               static_cast<uint8_t>(h.height >> 8),
               static_cast<uint8_t>(h.bits),
               static_cast<uint8_t>(h.descriptor)};
    // The filler differs from the pixel bytes in the tables, so a reader that failed to skip the
    // ID field would return visibly wrong colours.
    b.insert(b.end(), h.idLength, 0xEE);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bool ReadTgaBytes(const Bytes& data, TRGBAImage& image) {
    TMemoryStream stream;
    // An empty vector may hand out a null pointer, so nothing is written and the reader gets a
    // stream of length zero.
    if (!data.empty()) {
        stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    // Writing leaves the position at the end, so without this the reader would find no data.
    stream.SetPosition(0);
    return ReadTGA(stream, image);
}

// Pixels written blue, green, red in the file come back as R<<24|G<<16|B<<8|A.
constexpr uint32_t kP = 0x030201FF;  // bytes 1, 2, 3
// The low byte is 0xFF because a 24-bit file carries no alpha and its pixels are expected to come
// back opaque.
constexpr uint32_t kQ = 0x060504FF;  // bytes 4, 5, 6
constexpr uint32_t kR = 0x090807FF;  // bytes 7, 8, 9
constexpr uint32_t kS = 0x0C0B0AFF;  // bytes 10, 11, 12

TEST(WDirectHeaderFiles, LowerFileExt) {
    const struct {
        // The extension is whatever follows the last dot, in lower case and without the dot.
        // Folder separators get no special treatment, so "dir.d\file" yields "d\file". A name with
        // no dot or with nothing after it yields an empty string, and 300 characters are cut to
        // 255.
        std::string name, ext;
    } cases[] = {{"Tree1.BMP", "bmp"},
                 {"a.b.JPEG", "jpeg"},
                 {"noext", ""},
                 {"images\\x.", ""},
                 {".TGA", "tga"},
                 {"dir.d\\file", "d\\file"},
                 {"a." + std::string(300, 'X'), std::string(255, 'x')}};
    for (const auto& c : cases) {
        EXPECT_EQ(LowerFileExt(c.name), c.ext) << c.name;
    }
}

// Runs in its own current folder, with the executable's folder elsewhere.
class WDirectHeaderLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old folder has to be read before the switch, or TearDown could not go back to it.
        FOldDir = fs::current_path();
        fs::current_path(FWork.Path());
        // No such file is created; the lookup needs the name only to work out the folder.
        FExeName = FExe.Str() + "/game.exe";
    }
    // Runs before the members are destroyed, so the process has left FWork's folder by the time
    // TempDir deletes it.
    void TearDown() override { fs::current_path(FOldDir); }

    // The content is a single byte because these tests check only which name is found and never
    // decode the file.
    void Touch(const fs::path& path) { WriteAll(path, {1}); }

    // GoogleTest builds a new fixture object for each test, so both folders start empty every
    // time.
    TempDir FWork;
    TempDir FExe;
    fs::path FOldDir;
    std::string FExeName;
};

TEST_F(WDirectHeaderLookup, TriesNamePathThenExeFolder) {
    // The expected text mixes separators: a slash after the executable's folder, then a backslash
    // and the path argument as given. The file itself is made at images/x.bmp, so the lookup has
    // to resolve this spelling to it and still return the unnormalised text.
    const std::string third = FExe.Str() + "/\\images\\x.bmp";
    struct Case {
        bool inCurrent, inPath, inExe;
        // When nothing exists the call returns false, yet the name still comes back as the last
        // candidate tried, as the fourth row expects.
        bool found;
        std::string name;
    };
    // Each earlier candidate wins over the later ones.
    const Case cases[] = {{true, true, true, true, "x.bmp"},
                          {false, true, true, true, "images\\x.bmp"},
                          {false, false, true, true, third},
                          {false, false, false, false, third}};
    for (const Case& c : cases) {
        // The first row creates all three files. Without this clearing, its leftovers would
        // satisfy the later rows, which expect a candidate to be absent.
        fs::remove_all(FWork.Path() / "x.bmp");
        fs::remove_all(FWork.Path() / "images");
        fs::remove_all(FExe.Path() / "images");
        if (c.inCurrent) {
            Touch(FWork.Path() / "x.bmp");
        }
        if (c.inPath) {
            Touch(FWork.Path() / "images" / "x.bmp");
        }
        if (c.inExe) {
            Touch(FExe.Path() / "images" / "x.bmp");
        }
        // Both outputs start with wrong values, so the checks also prove that the call sets them
        // when it finds nothing.
        std::string found = "junk";
        bool isResource = true;
        EXPECT_EQ(FindFileOrResource(FExeName, "x.bmp", "images\\", found, isResource, "IMAGE"),
                  c.found);
        EXPECT_EQ(found, c.name);
        EXPECT_FALSE(isResource);
    }
}

TEST_F(WDirectHeaderLookup, ExeFolderMatchesWithoutCase) {
    Touch(FExe.Path() / "Images" / "Car.X");
    std::string found;
    bool isResource = true;
    EXPECT_TRUE(FindFileOrResource(FExeName, "car.x", "images\\", found, isResource, "XFILE"));
    // The result keeps the spelling that was asked for, not the "Images/Car.X" that is on disk.
    EXPECT_EQ(found, FExe.Str() + "/\\images\\car.x");
}

TEST_F(WDirectHeaderLookup, EmbeddedResourceWinsOverFiles) {
    // A file exists at every place the lookup tries, so a resource result shows that resources are
    // consulted first. In the two rows that expect no resource, these files are what makes the
    // call succeed.
    Touch(FWork.Path() / "tree1.bmp");
    Touch(FWork.Path() / "images" / "tree1.bmp");
    Touch(FExe.Path() / "images" / "tree1.bmp");
    struct Case {
        std::string name, resType;
        bool isResource;
        std::string found;
    };
    // The type must match; a folder part stays in the resource name.
    const Case cases[] = {{"tree1.bmp", "IMAGE", true, "tree1.bmp"},
                          {"TREE1.BMP", "image", true, "TREE1.BMP"},
                          {"tree1.bmp", "WAVE", false, "tree1.bmp"},
                          {"images\\tree1.bmp", "IMAGE", false, "images\\tree1.bmp"}};
    for (const Case& c : cases) {
        std::string found;
        // Starts as the opposite of the expected value, so a call that left it untouched would
        // fail the check below.
        bool isResource = !c.isResource;
        EXPECT_TRUE(FindFileOrResource(FExeName, c.name, "images\\", found, isResource, c.resType))
            << c.name;
        EXPECT_EQ(isResource, c.isResource) << c.name;
        EXPECT_EQ(found, c.found);
    }
}

// Loads name; Bitmap and PixelData start non-empty to show they are reset.
bool Load(const std::string& name, bool isResource, std::unique_ptr<TBitmap>& bitmap,
          TRGBAImage& image) {
    // The address of this static object serves as a marker that is neither null nor a bitmap made
    // by the loader, so an unchanged pointer can be told apart from one set to null.
    static TBitmap notOwned;
    TBitmap* raw = &notOwned;
    image.PixelData.assign(3, 7);
    const bool ok = LoadImageFile(name, isResource, raw, image);
    // Ownership of a loaded bitmap passes to the caller here. The marker must never get into the
    // unique_ptr, which would try to delete a static object. If LoadImageFile throws, this line is
    // not reached and the caller's bitmap keeps its earlier value.
    bitmap.reset(raw == &notOwned ? nullptr : raw);
    EXPECT_NE(raw, &notOwned);
    return ok;
}

// Counts channels of Bitmap that differ from the ImageMagick decode by more than tol.
int ChannelsOff(const TBitmap& bitmap, const Bytes& rgba, int tol) {
    int off = 0;
    // Four reference bytes are read per pixel with no bounds check, so callers must compare the
    // sizes first. Both sides have to be in the same row order. Alpha is not compared.
    for (size_t i = 0; i < bitmap.Pixels().size(); ++i) {
        const uint32_t p = bitmap.Pixels()[i];
        const int got[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        for (int c = 0; c < 3; ++c) {
            // The subtraction is done in int, so a negative difference is handled properly. With
            // tol 2, a difference of 2 passes and a difference of 3 counts as one.
            off += std::abs(got[c] - rgba[i * 4 + c]) > tol;
        }
    }
    return off;
}

TEST(WDirectHeaderLoad, ChoosesFormatByExtension) {
    TempDir dir;
    const std::string images = VELMORA_TESTDATA "/images/";
    fs::copy_file(images + "wal67ar_small.jpg", dir.Path() / "photo.JPG");
    // The same JPEG data under an extension that is not supported: the load below must fail
    // because of the name, although the content is readable.
    fs::copy_file(images + "wal67ar_small.jpg", dir.Path() / "photo.png");
    fs::copy_file(images + "faerie2.bmp", dir.Path() / "Tree1.BMP");
    fs::copy_file(VELMORA_FIXTURES "/tga/opaque32.tga", dir.Path() / "a.Tga");

    std::unique_ptr<TBitmap> bitmap;
    TRGBAImage image;
    ASSERT_TRUE(Load(dir.Str() + "/photo.JPG", false, bitmap, image));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(image.PixelData.empty());
    ASSERT_EQ(bitmap->Width(), 250);
    ASSERT_EQ(bitmap->Height(), 250);
    const Bytes ref = ReadAll(VELMORA_FIXTURES "/reference/wal67ar_small.jpg.rgba");
    ASSERT_EQ(ref.size(), 250u * 250u * 4u);
    // JPEG decoders may round differently, so each channel may be off by up to 2.
    EXPECT_EQ(ChannelsOff(*bitmap, ref, 2), 0);

    ASSERT_TRUE(Load(dir.Str() + "/Tree1.BMP", false, bitmap, image));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 220);
    EXPECT_EQ(bitmap->Height(), 193);

    // An unknown extension gives false without an exception, and the bitmap and pixels from before
    // are cleared.
    EXPECT_FALSE(Load(dir.Str() + "/photo.png", false, bitmap, image));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_TRUE(image.PixelData.empty());

    ASSERT_TRUE(Load(dir.Str() + "/a.Tga", false, bitmap, image));
    // A TGA fills the image and leaves the bitmap null; BMP and JPEG do the reverse. Callers can
    // tell from this which output to use.
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(image.PixelData.size(), 3u);
}

TEST(WDirectHeaderLoad, UnreadableBmpAndJpegRaise) {
    TempDir dir;
    // The data starts "BB", so it matches neither the "BM" that opens a BMP file nor the 0xFF 0xD8
    // that opens a JPEG.
    WriteAll(dir.Path() / "bad.bmp", Bytes(64, 0x42));
    WriteAll(dir.Path() / "bad.jpg", Bytes(64, 0x42));
    for (const char* name : {"bad.bmp", "bad.jpg"}) {
        // LoadImageFile is called directly so that the pointer can be examined after the
        // exception; Load would not pass it back.
        TBitmap* bitmap = nullptr;
        TRGBAImage image;
        EXPECT_THROW(LoadImageFile(dir.Str() + "/" + name, false, bitmap, image), EInvalidGraphic)
            << name;
        EXPECT_EQ(bitmap, nullptr);
    }
}

TEST(WDirectHeaderLoad, FromResources) {
    std::unique_ptr<TBitmap> bitmap;
    TRGBAImage image;
    ASSERT_TRUE(Load("tree1.bmp", true, bitmap, image));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 1);
    // Only the three colour bytes are compared; the top byte of the pixel is masked off.
    EXPECT_EQ(bitmap->Pixels().at(0) & 0xFFFFFF, 0xFFFFFFu);

    ASSERT_TRUE(Load("photo.jpg", true, bitmap, image));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 250);

    // A missing resource raises an exception, unlike an unsupported extension, which returns
    // false.
    EXPECT_THROW(Load("missing.bmp", true, bitmap, image), EResNotFound);
}

TEST(WDirectHeaderLoad, HasAlphaForFilesAndResources) {
    struct Case {
        const char* name;
        bool hasAlpha;
        // Expected value of the third and last pixel. 0x06050480 is red 6, green 5, blue 4 with
        // alpha 0x80.
        uint32_t last;
    };
    const Case cases[] = {
        {"alpha_run", true, 0x06050480}, {"alpha_raw", true, 0x06050480}, {"opaque32", false, kQ}};
    for (const Case& c : cases) {
        for (bool isResource : {false, true}) {
            const std::string name = isResource
                                         ? std::string(c.name) + ".tga"
                                         : std::string(VELMORA_FIXTURES "/tga/") + c.name + ".tga";
            std::unique_ptr<TBitmap> bitmap;
            TRGBAImage image;
            ASSERT_TRUE(Load(name, isResource, bitmap, image)) << name;
            // HasAlpha depends on the pixels and not on the depth: opaque32 also has 32 bits, but
            // the flag must be false for it.
            EXPECT_EQ(image.HasAlpha, c.hasAlpha) << name;
            EXPECT_EQ(image.Bits, 32);
            ASSERT_EQ(image.PixelData.size(), 3u);
            EXPECT_EQ(image.PixelData[2], c.last) << name;
        }
    }
}

TEST(WDirectHeaderLoad, TruncatedTgaFileIsRefusedButResourceRaises) {
    std::unique_ptr<TBitmap> bitmap;
    TRGBAImage image;
    EXPECT_FALSE(Load(VELMORA_FIXTURES "/tga/truncated.tga", false, bitmap, image));
    EXPECT_TRUE(image.PixelData.empty());
    // The same short data raises EReadError when it comes from a resource, while the file load
    // above returns false. In both cases the three junk pixels that Load puts in must be gone
    // afterwards.
    EXPECT_THROW(Load("truncated.tga", true, bitmap, image), EReadError);
    EXPECT_TRUE(image.PixelData.empty());
}

TEST(WDirectHeaderTga, DecodesRowsAndPackets) {
    struct Case {
        const char* what;
        TgaHeader h;
        // In type 10 bodies each packet starts with a count byte. A set high bit means one colour
        // repeated, a clear one means separate pixels follow, and the low seven bits hold the
        // count less one: 0x83 repeats a colour four times, 0x02 is followed by three pixels.
        Bytes body;
        std::vector<uint32_t> pixels;
    };
    // PixelData is top row first. With descriptor 0 the file holds the bottom row first, so rows
    // kP kQ and kR kS come back as kR kS kP kQ; bit 0x20 keeps the file order. Packets may cross
    // rows: 0x84 fills a row of three and two pixels of the next, and 0x00 adds the sixth. Pixels
    // beyond the picture are dropped, and reading stops once it is full, so the raw packet of
    // three with only one pixel present still succeeds.
    const Case cases[] = {
        {"bottom row first",
         {2, 2, 2, 24, 0},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {kR, kS, kP, kQ}},
        {"top row first",
         {2, 2, 2, 24, 0x20},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {kP, kQ, kR, kS}},
        {"other descriptor bits ignored", {2, 2, 1, 24, 0x2F}, {1, 2, 3, 4, 5, 6}, {kP, kQ}},
        {"32-bit pixel", {2, 1, 1, 32, 0x20}, {1, 2, 3, 0x40}, {0x03020140}},
        {"run 0x83 gives four", {10, 4, 1, 24, 0x20}, {0x83, 1, 2, 3}, {kP, kP, kP, kP}},
        {"raw 0x02 takes three",
         {10, 3, 1, 24, 0x20},
         {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {kP, kQ, kR}},
        {"run across rows",
         {10, 3, 2, 24, 0x20},
         {0x84, 1, 2, 3, 0x00, 4, 5, 6},
         {kP, kP, kP, kP, kP, kQ}},
        {"raw across rows, bottom first",
         {10, 2, 2, 24, 0},
         {0x80, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {kR, kS, kP, kQ}},
        {"run past the end dropped", {10, 2, 1, 24, 0x20}, {0x85, 1, 2, 3}, {kP, kP}},
        {"raw past the end dropped", {10, 1, 1, 24, 0x20}, {0x02, 1, 2, 3}, {kP}},
        {"ID field skipped", {2, 1, 1, 24, 0x20, 0, 5}, {1, 2, 3}, {kP}},
    };
    for (const Case& c : cases) {
        TRGBAImage image;
        ASSERT_TRUE(ReadTgaBytes(Tga(c.h, c.body), image)) << c.what;
        EXPECT_EQ(image.PixelData, c.pixels) << c.what;
        EXPECT_EQ(image.Width, c.h.width);
        EXPECT_EQ(image.Height, c.h.height);
        EXPECT_EQ(image.Bits, c.h.bits);
        // The expected flag is worked out from the expected pixels: a single alpha below 0xFF is
        // enough to set it.
        bool alpha = false;
        for (uint32_t p : c.pixels) {
            alpha |= (p & 0xFF) != 0xFF;
        }
        EXPECT_EQ(image.HasAlpha, alpha) << c.what;
    }
}

// Pixel k of the file, and where it must land in a bottom-first image.
uint32_t PatternPixel(uint32_t k) {
    // The unsigned product wraps around, which spreads neighbouring values of k far apart, so a
    // shifted row or pixel shows up. Pixel 1 is 0x9E3779FF. The low byte is forced to 0xFF because
    // the file is 24-bit and comes back opaque.
    return (k * 2654435761u) | 0xFF;
}

TEST(WDirectHeaderTga, Large512FillsEveryRow) {
    const int side = 512;
    const uint32_t total = side * side;
    Bytes raw, rle;
    for (uint32_t k = 0; k < total; ++k) {
        const uint32_t p = PatternPixel(k);
        const uint8_t bgr[3] = {uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
        raw.insert(raw.end(), bgr, bgr + 3);
    }
    // Raw packets of 100 pixels, so that packets straddle the 512-pixel rows.
    for (uint32_t k = 0; k < total; k += 100) {
        // The 262144 pixels make 2621 full packets and a last one of 44. A full packet's count
        // byte is 99, whose high bit is clear, so it is read as raw. The sixth packet covers
        // pixels 500 to 599 and so crosses the first row end at 512.
        const uint32_t n = std::min<uint32_t>(100, total - k);
        rle.push_back(static_cast<uint8_t>(n - 1));
        rle.insert(rle.end(), raw.begin() + k * 3, raw.begin() + (k + n) * 3);
    }
    // The same pixels go through the uncompressed and the packet reader, and both must give the
    // same picture.
    for (const auto& [type, body] : {std::pair{2, raw}, std::pair{10, rle}}) {
        TRGBAImage image;
        ASSERT_TRUE(ReadTgaBytes(Tga({type, side, side, 24, 0}, body), image)) << type;
        ASSERT_EQ(image.PixelData.size(), total);
        int wrong = 0;
        for (uint32_t k = 0; k < total; ++k) {
            const uint32_t x = k % side, y = k / side;
            // Descriptor 0 puts the bottom row first, so file row y lands in row 511 - y; pixel 0
            // ends up at index 261632. Mismatches are counted so that a fault gives one message
            // instead of thousands.
            wrong += image.PixelData[x + side * (side - 1 - y)] != PatternPixel(k);
        }
        EXPECT_EQ(wrong, 0) << type;
    }
}

// Both files store their bottom row first; the references are top row first.
TEST(WDirectHeaderTga, RealFilesMatchReferenceDecodes) {
    for (const char* name : {"top.tga", "bottom.tga"}) {
        std::unique_ptr<TBitmap> bitmap;
        TRGBAImage image;
        ASSERT_TRUE(Load(std::string(VELMORA_TESTDATA "/x/") + name, false, bitmap, image));
        const Bytes ref = ReadAll(std::string(VELMORA_FIXTURES "/reference/") + name + ".rgba");
        ASSERT_EQ(image.Width, 256);
        ASSERT_EQ(image.Height, 256);
        // The reference has four bytes per pixel. This check also stops the test when the
        // reference could not be read, before the loop indexes into it.
        ASSERT_EQ(ref.size(), image.PixelData.size() * 4);
        int wrong = 0;
        for (size_t y = 0; y < 256; ++y) {
            for (size_t x = 0; x < 256; ++x) {
                const uint8_t* r = ref.data() + (y * 256 + x) * 4;
                // Packs the reference bytes red, green, blue, alpha in the order PixelData uses,
                // with red in the top byte.
                const uint32_t want =
                    uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
                wrong += image.PixelData[y * 256 + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0) << name;
        EXPECT_FALSE(image.HasAlpha);
    }
}

TEST(WDirectHeaderTga, RefusesBrokenFiles) {
    // One complete 24-bit pixel, so the 1 x 1 cases built from it are refused for a header field
    // and not for missing data.
    const Bytes px = {1, 2, 3};
    // A complete file of 30 bytes, 18 of header and 12 of pixels. The cases below cut it one byte
    // short of the header's end and one byte short of the last pixel.
    const Bytes whole = Tga({2, 2, 2, 24, 0}, Bytes(12, 9));
    struct Case {
        const char* what;
        Bytes data;
    };
    // The run packet lacks one of its three colour bytes, and the raw packet announces two pixels
    // but holds four bytes. In "packets end early" the packet is complete but supplies only two of
    // the three pixels, which must also be refused.
    const Case cases[] = {
        {"empty", {}},
        {"truncated header", Bytes(whole.begin(), whole.begin() + 17)},
        {"truncated pixels", Bytes(whole.begin(), whole.end() - 1)},
        {"truncated ID field", Tga({2, 1, 1, 24, 0x20, 0, 9}, {})},
        {"truncated run packet", Tga({10, 2, 1, 24}, {0x81, 1, 2})},
        {"truncated raw packet", Tga({10, 2, 1, 24}, {0x01, 1, 2, 3, 4})},
        {"packets end early", Tga({10, 3, 1, 24}, {0x81, 1, 2, 3})},
        {"width 0", Tga({2, 0, 1, 24}, px)},
        {"height 0", Tga({2, 1, 0, 24}, px)},
        {"20000 x 20000", Tga({10, 20000, 20000, 24}, {0xFF, 1, 2, 3})},
        {"16385 wide", Tga({10, 16385, 1, 24}, {0xFF, 1, 2, 3})},
        {"depth 16", Tga({2, 1, 1, 16}, px)},
        {"depth 8", Tga({2, 1, 1, 8}, px)},
        {"colour-map type 1", Tga({2, 1, 1, 24, 0x20, 1}, px)},
        {"type 3", Tga({3, 1, 1, 24}, px)},
        {"type 1", Tga({1, 1, 1, 24}, px)},
    };
    for (const Case& c : cases) {
        TRGBAImage image;
        // Starts non-empty to show that a refusal clears the pixels and does not leave old ones
        // behind.
        image.PixelData.assign(4, 1);
        EXPECT_FALSE(ReadTgaBytes(c.data, image)) << c.what;
        EXPECT_TRUE(image.PixelData.empty()) << c.what;
        EXPECT_EQ(image.Width, 0) << c.what;
    }
}

TEST(WDirectHeaderTga, LargestSideAccepted) {
    // 16384 x 1 in 128 runs of 128 pixels.
    Bytes body;
    for (int i = 0; i < 128; ++i) {
        // 0xFF has the high bit set and a count of 127, so it repeats the colour 128 times.
        body.insert(body.end(), {0xFF, 1, 2, 3});
    }
    TRGBAImage image;
    ASSERT_TRUE(ReadTgaBytes(Tga({10, 16384, 1, 24}, body), image));
    EXPECT_EQ(image.PixelData.size(), 16384u);
    // The last pixel has the run's colour only if the final packet was read and stored.
    EXPECT_EQ(image.PixelData.back(), kP);
}

// Small files that claim pictures at or past the pixel limit, through the
// loader: refused with the limit named, before the picture is allocated where
// the file cannot fill it; a legitimate picture of the largest size loads.
TEST(WDirectHeaderLoad, PixelLimitHoldsForEveryFormat) {
    using namespace hostile_files;
    // The limit of 16777216 is 4096 x 4096, and also 8192 x 2048. One more row, 8192 x 2049, makes
    // 16785408 and must be refused, so these cases sit on both sides of the boundary.
    const struct {
        const char* Name;
        Bytes File;
        int Width;  // 0: refused
        // A part of the exception text that must be present. It is empty for the refused TGA,
        // where the loader returns false without raising, and an empty string is found in any
        // message.
        const char* Message;
    } cases[] = {
        {"rle_16384.bmp", Rle8Bmp(16384, 16384), 0, "16384 x 16384 pixels: more than 16777216"},
        {"rle_8192x2049.bmp", Rle8Bmp(8192, 2049), 0, "more than 16777216 pixels in all"},
        {"rle_8192x2048.bmp", Rle8Bmp(8192, 2048), 8192, ""},
        {"cut_16384.jpg", TruncatedJpeg(16384, 16384), 0, "more than 16777216 pixels in all"},
        {"cut_4096.jpg", TruncatedJpeg(4096, 4096), 0, "need more than the file's"},
        {"flat_4096.jpg", FlatJpeg(4096, 4096), 4096, ""},
        {"rle_16384.tga", RleTga(16384, 16384), 0, ""},
        {"rle_4096.tga", RleTga(4096, 4096), 4096, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(dir.Path() / c.Name, c.File);
        const std::string path = dir.Str() + "/" + c.Name;
        // Kept outside the try block so that the pointer can still be examined after an exception.
        TBitmap* raw = nullptr;
        TRGBAImage image;
        bool ok = false;
        std::string message;
        try {
            ok = LoadImageFile(path, false, raw, image);
        } catch (const EInvalidGraphic& e) {
            message = e.Message;
        }
        // Takes ownership before the first check that can leave the test, so the bitmap is freed
        // on every path.
        std::unique_ptr<TBitmap> bitmap(raw);
        // Each file is deleted as soon as it has been loaded and does not wait for the folder's
        // removal.
        fs::remove(path);
        if (c.Width == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(bitmap, nullptr);
            EXPECT_TRUE(image.PixelData.empty());
            EXPECT_NE(message.find(c.Message), std::string::npos) << message;
            continue;
        }
        ASSERT_TRUE(ok) << message;
        if (bitmap) {
            EXPECT_EQ(bitmap->Width(), c.Width);
            // The width is widened before multiplying, so the product is worked out in 64 bits.
            // Each accepted picture has exactly 2^24 pixels.
            EXPECT_EQ(static_cast<int64_t>(bitmap->Width()) * bitmap->Height(), int64_t{1} << 24);
        } else {
            EXPECT_EQ(image.Width, c.Width);
            EXPECT_EQ(image.PixelData.size(), size_t{1} << 24);
            // Red 0x60, green 0x40, blue 0x20, opaque. Checking the last pixel shows that the
            // picture was filled to its end.
            EXPECT_EQ(image.PixelData.back(), 0x604020FFu);
        }
    }
}

// The JPEG goes row by row into the bitmap; the pixels are those of a decode
// through the picture class.
TEST(WDirectHeaderLoad, JpegIntoBitmapMatchesThePicture) {
    const Bytes file = ReadAll(VELMORA_TESTDATA "/images/SpiderTex.jpg");
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    // The first decode moved the position, so the stream is rewound for the second to read the
    // same data from the start.
    stream.SetPosition(0);
    TBitmap bitmap;
    TJPEGImage::LoadIntoBitmap(stream, bitmap);
    ASSERT_EQ(bitmap.Width(), jpeg.Width());
    ASSERT_EQ(bitmap.Height(), jpeg.Height());
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    // Both decodes run on the same bytes, so an exact match is required, with no tolerance as in
    // the comparison with ImageMagick.
    EXPECT_EQ(bitmap.Pixels(), jpeg.Pixels());
}

}  // namespace
