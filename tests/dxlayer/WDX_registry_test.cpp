// The surface registry of TWDirectX: the texture-format search, POW2 sizes,
// sharing by name, destroying by index and by name, and the error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/forms.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"
#include "tests/support/pixel_formats.h"

namespace fs = std::filesystem;

namespace {

using namespace test_support;

// Checks how TWDirectX keeps its surfaces: which texture format it picks, how it sizes a surface,
// and how entries are shared, counted and dropped. The format search and the size rounding are
// plain functions tested from tables. The other tests build a form, and most start its TWDirectX
// without Direct3D, write small BMPs to a private folder and ask CreateNewSurface for them by
// name. It returns an index, through which the entry is then read and destroyed. Failures are
// forced in the software DirectDraw or by bad arguments, and the exception text is compared.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// These first three have the 16 bits a search may ask for, so it is their kind alone that has to
// rule them out.
const DDPIXELFORMAT kLum16 = PixelFormat(DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0);
const DDPIXELFORMAT kBump16 = PixelFormat(DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0, 0);
const DDPIXELFORMAT kFourCC16 = PixelFormat(DDPF_FOURCC, 16, 0, 0, 0, 0, 0x31545844);
// The masks give 3, 3 and 2 bits. Asked for at 8 bits it matches in depth, and is still refused
// for being below 16.
const DDPIXELFORMAT kRGB8 = PixelFormat(DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0);

// The list the device offers, in its order.
const std::vector<DDPIXELFORMAT> kDeviceList = {kR5G6B5, kA1R5G5B5, kX8R8G8B8, kA8R8G8B8};

// Expected is an index into List, or -1 when nothing fits. Name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
struct FormatCase {
    const char* Name;
    std::vector<DDPIXELFORMAT> List;
    bool Palettized;
    bool Alpha;
    int32_t Bits;
    int32_t Expected;
};

class TextureFormatSearch : public testing::TestWithParam<FormatCase> {};

TEST_P(TextureFormatSearch, FirstSuitableFormatInListOrder) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FindTextureFormatIn(c.List, c.Palettized, c.Alpha, c.Bits), c.Expected);
}

// The order of a list decides the result. For FourBitAlphaSkipped, entry 0 has 16 bits and alpha
// but four alpha bits, so the search passes it and returns 1, the format with a single alpha bit.
// For Alpha32, entry 2 has the right depth but no alpha, so the result is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, TextureFormatSearch,
    testing::Values(FormatCase{"Plain16", kDeviceList, false, false, 16, 0},
                    FormatCase{"Alpha16IsOneBitAlpha", kDeviceList, false, true, 16, 1},
                    FormatCase{"Plain32", kDeviceList, false, false, 32, 2},
                    FormatCase{"Alpha32", kDeviceList, false, true, 32, 3},
                    // A 24-bit bitmap finds nothing at 24 on the device's list.
                    FormatCase{"NoPlain24", kDeviceList, false, false, 24, -1},
                    FormatCase{"Plain24WhenOffered", {kR5G6B5, kR8G8B8}, false, false, 24, 1},
                    FormatCase{"NoPaletteFormat", kDeviceList, true, false, 8, -1},
                    // Palettised looks at nothing but the palette flag.
                    FormatCase{"PaletteIgnoresBitsAndAlpha", {kR5G6B5, kPal8}, true, true, 32, 1},
                    FormatCase{"FourBitAlphaRefused", {kA4R4G4B4}, false, true, 16, -1},
                    FormatCase{"FourBitAlphaSkipped", {kA4R4G4B4, kA1R5G5B5}, false, true, 16, 1},
                    FormatCase{"LuminanceBumpFourCCRefused",
                               {kLum16, kBump16, kFourCC16, kR5G6B5},
                               false,
                               false,
                               16,
                               3},
                    FormatCase{"BelowSixteenBitsRefused", {kRGB8}, false, false, 8, -1},
                    FormatCase{"EmptyList", {}, false, false, 16, -1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.Name); });

// Zero becomes 1, and a power of two stays as it is. Above 0x80000000 the next power does not fit
// in 32 bits, so the result stays at the top bit instead of wrapping to 0. A signed comparison
// would go wrong from that bit on.
TEST(TexturePow2, RoundsUpUnsignedAndStopsAtTheTopBit) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, 1},
                                                              {1, 1},
                                                              {2, 2},
                                                              {3, 4},
                                                              {60, 64},
                                                              {100, 128},
                                                              {128, 128},
                                                              {129, 256},
                                                              {0x7FFFFFFF, 0x80000000u},
                                                              {0x80000001u, 0x80000000u},
                                                              {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(TexturePow2(in), out) << in;
    }
}

// ---- The registry on a started TWDirectX (DirectDraw only) -----------------------------

// A temporary image folder with small BMPs; removed with the fixture.
class ImageDir {
  public:
    ImageDir() {
        // The process id keeps test processes running side by side apart, and the counter
        // separates the fixtures within one process.
        Path = fs::temp_directory_path() /
               ("velmora_registry_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
        fs::create_directories(Path);
    }
    ~ImageDir() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    // A width x height BMP filled with colour argb (0xAARRGGBB) at bits per pixel.
    void Write(const std::string& Name, int Width, int Height, uint32_t Argb,
               TPixelFormat Depth = TPixelFormat::pf24bit) const {
        TBitmap bitmap;
        bitmap.SetSize(Width, Height);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                bitmap.PutPixel(x, y, Argb);
            }
        }
        // The depth is changed after the pixels are set, so the fill colour goes through the
        // bitmap's own conversion to Depth before it is saved.
        bitmap.SetPixelFormat(Depth);
        bitmap.SaveToFile((Path / Name).string());
    }
    // Ends in a slash so that a file name can be appended directly.
    std::string Folder() const { return Path.string() + "/"; }

    fs::path Path;
    static inline int Counter = 0;
};

// Each test gets a new fixture, and so its own folder and registry, with indices counting from 0.
// images_ is declared before form_ and is therefore destroyed after it. dx_ belongs to the form
// and is valid only as long as form_ holds it.
class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        ddraw_testing::Reset();
        form_ = std::make_unique<TLayerForm>();
        dx_ = form_->DX;
        // Has to be set before StartAll. With no Direct3D device there are no texture formats,
        // which TextureWithoutDeviceFindsNoFormat relies on.
        dx_->DisableDirect3D = true;
        dx_->PathImages = images_.Folder();
        dx_->StartAll();
        ASSERT_TRUE(dx_->Active());
    }
    void TearDown() override {
        // The form goes first, so that its surfaces are released before the software DirectDraw is
        // reset.
        form_.reset();
        ddraw_testing::Reset();
    }
    // Returns the new entry's index. With the defaults the size comes from the file, and a width
    // or height of 0 means that none was asked for.
    int32_t MakeImage(const std::string& Name, TddSurfaceDimension Dimension = sdFromFile,
                      int32_t Width = 0, int32_t Height = 0) {
        return dx_->CreateNewSurface(Name, 0, Width, Height, 0, clBlack, 0, dxmtAuto, Dimension,
                                     dxstImage, nullptr, 0);
    }
    // The exception text of a CreateNewSurface that must fail.
    std::string FailingText(const std::function<void()>& Call) {
        try {
            Call();
        } catch (const Exception& e) {
            return e.Message;
        }
        // This failure does not end the test: the caller goes on with an empty text, and its own
        // comparison fails as well.
        ADD_FAILURE() << "no exception";
        return "";
    }

    ImageDir images_;
    std::unique_ptr<TLayerForm> form_;
    TWDirectX* dx_ = nullptr;
};

TEST_F(RegistryTest, SharesByNameWithoutRegardToCaseAndCountsHolders) {
    images_.Write("tree1.bmp", 10, 6, 0xFF00FF00);
    const int32_t first = MakeImage("tree1.bmp");
    EXPECT_EQ(first, 0);
    TSurfaceContainer* entry = dx_->SurfaceContainer(first);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Surface->Width(), 10);
    EXPECT_EQ(entry->Surface->Height(), 6);
    EXPECT_EQ(entry->Name, "tree1.bmp");
    EXPECT_TRUE(entry->OwnsSurface);
    EXPECT_FALSE(entry->HasAlpha);

    // Other sizes and kind are ignored, nothing is loaded: the file may even be gone.
    fs::remove(images_.Path / "tree1.bmp");
    // The request differs in letter case, size, depth, memory and kind, yet the name alone
    // decides, and the index of the first entry comes back.
    EXPECT_EQ(dx_->CreateNewSurface("Tree1.BMP", d3dTRANSPARENTWHITE, 64, 64, 32, clWhite, 0,
                                    dxmtSystemMemory, sdExact, dxstTexture, nullptr, 0),
              first);
    EXPECT_EQ(dx_->FindSurfaceIndex("TREE1.bmp"), first);
    // Two creations make two holders. The FindSurfaceIndex call just before did not count as one.
    EXPECT_EQ(entry->Users, 2);

    ComPtr<IDirectDrawSurface7> surface;
    dx_->GetSurfaceByName("tree1.BMP", surface);
    EXPECT_EQ(surface.Get(), entry->Surface->DDSurface());

    // The first holder's destroy leaves the entry to the second.
    dx_->DestroySurface(first);
    ASSERT_EQ(dx_->SurfaceContainer(first), entry);
    dx_->DestroySurfaceByName("TREE1.BMP");
    EXPECT_EQ(dx_->SurfaceContainer(first), nullptr);
    EXPECT_EQ(dx_->FindSurfaceIndex("tree1.bmp"), -1);
    // The reference handed out outlives the entry.
    DDSURFACEDESC2 desc;
    // DirectDraw reads dwSize to tell which version of the structure it was given, so it must be
    // set before the call.
    desc.dwSize = sizeof(desc);
    EXPECT_EQ(surface->GetSurfaceDesc(&desc), DD_OK);
}

TEST_F(RegistryTest, DestroyedSlotsStayEmptyAndIndicesAreNotReused) {
    images_.Write("a.bmp", 4, 4, 0xFFFF0000);
    images_.Write("b.bmp", 4, 4, 0xFF0000FF);
    EXPECT_EQ(MakeImage("a.bmp"), 0);
    EXPECT_EQ(MakeImage("b.bmp"), 1);
    dx_->DestroySurface(0);
    dx_->DestroySurface(0);  // already gone: nothing
    // An index out of range, below or above, and an unknown name are ignored just like a slot
    // already emptied.
    dx_->DestroySurface(-1);
    dx_->DestroySurface(7);
    dx_->DestroySurfaceByName("nowhere.bmp");
    EXPECT_EQ(dx_->SurfaceContainer(0), nullptr);
    ASSERT_NE(dx_->SurfaceContainer(1), nullptr);
    // The image gets index 2 although slot 0 is empty, so someone still holding the old index 0
    // cannot reach a different surface through it.
    EXPECT_EQ(MakeImage("a.bmp"), 2);
    EXPECT_EQ(dx_->FindSurfaceIndex("a.bmp"), 2);

    // Stopping drops the whole registry, even entries that still have a holder such as b.bmp.
    // Lookups then answer -1 or null, and no surface is left alive.
    dx_->StopAll();
    EXPECT_EQ(dx_->FindSurfaceIndex("b.bmp"), -1);
    ComPtr<IDirectDrawSurface7> surface;
    dx_->GetSurfaceByName("b.bmp", surface);
    EXPECT_EQ(surface.Get(), nullptr);
    EXPECT_EQ(dx_->SurfaceContainer(1), nullptr);
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

TEST_F(RegistryTest, SizesByDimension) {
    images_.Write("wide.bmp", 20, 10, 0xFF808080);
    // With sdExact a zero still falls back to the file: the width becomes 20, while the height of
    // 200 overrides the file's 10.
    const int32_t exact = MakeImage("wide.bmp", sdExact, 0, 200);
    EXPECT_EQ(dx_->SurfaceContainer(exact)->Surface->Width(), 20);
    EXPECT_EQ(dx_->SurfaceContainer(exact)->Surface->Height(), 200);

    // An empty surface from the file has the primary's size, filled with the key.
    const int32_t empty = dx_->CreateNewSurface("Empty-0", 0, 0, 0, 0, clWhite, 0, dxmtAuto,
                                                sdFromFile, dxstEmptyImage, nullptr, 0);
    TWDirectDrawBasicSurface* s = dx_->SurfaceContainer(empty)->Surface;
    EXPECT_EQ(s->Width(), dx_->Primary->Width());
    EXPECT_EQ(s->Height(), dx_->Primary->Height());
    void* pixel = nullptr;
    ASSERT_TRUE(s->LockPixelAddress(3, 3, pixel));
    // The colour key is converted by the surface itself, so the comparison holds at whatever depth
    // the primary has.
    const DWORD white = s->ColorToPixelProc(clWhite);
    DWORD value = 0;
    // Only the bytes of one pixel are copied, 2 at 16 bits and 4 at 32. The rest of value stays 0
    // from its initialisation.
    std::memcpy(&value, pixel, static_cast<size_t>(s->Bits() / 8));
    s->Unlock();
    EXPECT_EQ(value, white);

    const int32_t window = dx_->CreateNewSurface("win", 0, 0, 0, 16, 0, 0, dxmtSystemMemory,
                                                 sdFromWindow, dxstEmptyImage, nullptr, 0);
    EXPECT_EQ(dx_->SurfaceContainer(window)->Surface->Width(), dx_->OutputWidth());
    // Bits count only with sdExact.
    EXPECT_NE(dx_->SurfaceContainer(window)->Surface->Bits(), 0);
    const int32_t b16 = dx_->CreateNewSurface("b16", 0, 8, 8, 16, 0, 0, dxmtAuto, sdExact,
                                              dxstEmptyImage, nullptr, 0);
    TWDirectDrawBasicSurface* s16 = dx_->SurfaceContainer(b16)->Surface;
    EXPECT_EQ(s16->Bits(), 16);
    // Red in bits 10 to 14 means five bits per channel, not the 5-6-5 layout.
    EXPECT_EQ(s16->RedMask(), 0x7C00u);  // 555
}

TEST_F(RegistryTest, ErrorTextsCarryTheNameUnformatted) {
    // The name is full of printf directives. If it were used as a format string, the text would
    // change or the call would read arguments that do not exist.
    const std::string text = FailingText([&] { MakeImage("100%s%n%d.bmp"); });
    // Finding the text at position 0 makes this a test of the beginning only; what follows the
    // carriage return is left open. The size reads 0x0x0 because no file was there to supply one.
    EXPECT_EQ(text.rfind("TWDirectX.CreateNewSurface 100%s%n%d.bmp (0x0x0) File not found\r", 0),
              0u)
        << text;
    EXPECT_EQ(dx_->LastError, text);
    // The error routine stopped DirectX.
    EXPECT_FALSE(dx_->Active());
}

TEST_F(RegistryTest, FailedCreationAndFailedCopyRegisterNothing) {
    images_.Write("pic.bmp", 5, 3, 0xFF123456);
    // With this set an error still throws but does not stop DirectX, so one test can go through
    // several failures in a row.
    dx_->ExceptionIgnore = true;
    ddraw_testing::FailCall("CreateSurface", DDERR_OUTOFMEMORY);
    std::string text = FailingText([&] { MakeImage("pic.bmp"); });
    // The size 5x3 was already taken from the file when creation failed. The DirectDraw error text
    // stands on both sides of the carriage return.
    EXPECT_EQ(text, "TWDirectX.CreateNewSurface pic.bmp (5x3x0) " +
                        DirectDrawErrorText(DDERR_OUTOFMEMORY) + "\r" +
                        DirectDrawErrorText(DDERR_OUTOFMEMORY));
    EXPECT_EQ(dx_->FindSurfaceIndex("pic.bmp"), -1);

    // The surface is made, the copy's temporary surface is not: no entry for
    // an image that never arrived.
    ddraw_testing::FailCall("CreateSurface", DDERR_OUTOFMEMORY, 1);
    text = FailingText([&] { MakeImage("pic.bmp"); });
    EXPECT_EQ(text.rfind("TWDirectX.CreateNewSurface pic.bmp (5x3x0) CopyBitmapToSurface\r", 0), 0u)
        << text;
    EXPECT_EQ(dx_->FindSurfaceIndex("pic.bmp"), -1);
    EXPECT_TRUE(dx_->Active());

    // A width of 100000 is refused with a text of its own, without any failure being injected.
    text = FailingText([&] {
        dx_->CreateNewSurface("huge", 0, 100000, 10, 0, 0, 0, dxmtAuto, sdExact, dxstEmptyImage,
                              nullptr, 0);
    });
    EXPECT_EQ(text.rfind("TWDirectX.CreateNewSurface huge (100000x10x0) Surface size\r", 0), 0u)
        << text;
}

TEST_F(RegistryTest, TextureWithoutDeviceFindsNoFormat) {
    images_.Write("t.bmp", 4, 4, 0xFFFFFFFF);
    dx_->ExceptionIgnore = true;
    const std::string text = FailingText([&] {
        dx_->CreateNewSurface("t.bmp", 0, 0, 0, 0, 0, 0, dxmtAuto, sdFromFile, dxstTexture, nullptr,
                              0);
    });
    // The file has been read by this point, since its 4x4 size is in the text. The search then
    // fails on an empty list.
    EXPECT_EQ(text.rfind("TWDirectX.CreateNewSurface t.bmp (4x4x0) Looking for texture\r", 0), 0u)
        << text;
    EXPECT_EQ(dx_->TextureFormatCount(), 0);
}

// Uses no fixture, because RegistryTest would start DirectX. Before a start the lookups and
// DestroySurface do nothing harmful, but creating a surface throws.
TEST(RegistryStopped, LookupsWithoutARegistry) {
    ddraw_testing::Reset();
    TLayerForm form;
    TWDirectX& dx = *form.DX;
    EXPECT_EQ(dx.Surfaces(), nullptr);
    EXPECT_EQ(dx.FindSurfaceIndex("x"), -1);
    EXPECT_EQ(dx.SurfaceContainer(0), nullptr);
    dx.DestroySurface(0);
    // -1 says that there is no list at all, unlike the 0 of a started TWDirectX without Direct3D.
    EXPECT_EQ(dx.TextureFormatCount(), -1);
    EXPECT_THROW(dx.CreateNewSurface("x", 0, 0, 0, 0, 0, 0, dxmtAuto, sdFromFile, dxstEmptyImage,
                                     nullptr, 0),
                 Exception);
}

}  // namespace
