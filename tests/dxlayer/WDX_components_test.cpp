// The surface, flexible surface and texture components through StartAll and
// StopAll: names, sharing, the mip chain of the game's water, a texture
// started by the application, and handles left over from an earlier run.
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

namespace fs = std::filesystem;

namespace {

using test_support::TLayerForm;

// Initialised before main runs, so whatever the helper installs is in place before a test builds a
// form. The pointer itself is not read again; the call is what matters.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// Temporary folder that lives as long as the object. Process id and counter together form its
// name, so test processes running side by side and successive fixtures in one process do not write
// into each other's images.
class ImageDir {
  public:
    ImageDir() {
        Path = fs::temp_directory_path() /
               ("velmora_components_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
        fs::create_directories(Path);
    }
    ~ImageDir() {
        // The error_code overload reports failure through ec instead of throwing; an exception
        // leaving this destructor would terminate the test program.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    void Write(const std::string& Name, int Width, int Height, uint32_t Argb) const {
        TBitmap bitmap;
        bitmap.SetSize(Width, Height);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                bitmap.PutPixel(x, y, Argb);
            }
        }
        bitmap.SaveToFile((Path / Name).string());
    }
    // The trailing slash makes the result a prefix to which a bare name such as g.bmp can be
    // appended.
    std::string Folder() const { return Path.string() + "/"; }

    fs::path Path;
    static inline int Counter = 0;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty image folder. The
// folder outlasts the test body and its form, because the member is destroyed only after TearDown.
class ComponentsTest : public testing::Test {
  protected:
    void SetUp() override { ddraw_testing::Reset(); }
    void TearDown() override { ddraw_testing::Reset(); }
    ImageDir images_;
};

TEST_F(ComponentsTest, EmptySurfacesGetNamesOfTheirOwnAndRestart) {
    TWDirectDrawSurface* a = nullptr;
    TWDirectDrawSurface* b = nullptr;
    TWDirectDrawSurface* off = nullptr;
    TLayerForm form([&](TLayerForm& f) {
        a = new TWDirectDrawSurface(&f);
        b = new TWDirectDrawSurface(&f);
        // Both memory flags are set, one after the other; the caps check below expects the surface
        // to end up in video memory.
        b->MustUseSystemMemory = true;
        b->MustUseVideoMemory = true;
        b->SurfaceDimension = sdExact;
        // The three references carry the result back: what the handler stores here is what Width,
        // Height and Bits are expected to report after the start.
        b->OnSettingDimension = [](TObject*, int32_t& W, int32_t& H, int32_t& Bits) {
            W = 256;
            H = 128;
            Bits = 16;
        };
        off = new TWDirectDrawSurface(&f);
        off->AutoStart = false;
    });
    TWDirectX& dx = *form.DX;
    dx.DisableDirect3D = true;
    ddraw_testing::Reset();
    dx.StartAll();
    ASSERT_TRUE(a->Active() && b->Active());
    EXPECT_FALSE(off->Active());
    EXPECT_EQ(dx.SurfaceContainer(a->SurfaceIndex)->Name, "Empty-0");
    EXPECT_EQ(dx.SurfaceContainer(b->SurfaceIndex)->Name, "Empty-1");
    EXPECT_EQ(b->Width, 256);
    EXPECT_EQ(b->Height, 128);
    EXPECT_EQ(b->Bits, 16);
    ASSERT_NE(b->DDBS(), nullptr);
    DDSCAPS2 caps;
    ASSERT_EQ(b->DDBS()->DDSurface()->GetCaps(&caps), DD_OK);
    EXPECT_NE(caps.dwCaps & DDSCAPS_VIDEOMEMORY, 0u);
    // Surface a sets no dimension of its own and is expected to come out as wide as the primary
    // surface.
    EXPECT_EQ(a->Width, dx.Primary->Width());

    dx.StopAll();
    EXPECT_FALSE(a->Active());
    EXPECT_EQ(a->DDBS(), nullptr);
    a->Stop();  // nothing
    dx.StartAll();
    // Numbering begins again with each run: the second start yields Empty-0 once more, not
    // Empty-2.
    EXPECT_EQ(dx.SurfaceContainer(a->SurfaceIndex)->Name, "Empty-0");
    dx.StopAll();
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

TEST_F(ComponentsTest, FlexibleListsShareAndStopOnce) {
    images_.Write("g.bmp", 8, 8, 0xFF00FF00);
    images_.Write("h.bmp", 4, 2, 0xFF0000FF);
    TWDirectDrawFlexibleSurface* list = nullptr;
    TWDirectDrawFlexibleSurface* single = nullptr;
    TLayerForm form([&](TLayerForm& f) {
        list = new TWDirectDrawFlexibleSurface(&f);
        list->SurfaceType = dxstImageList;
        list->Images()->Add("g.bmp");
        list->Images()->Add("h.bmp");
        list->Images()->Add("G.BMP");
        single = new TWDirectDrawFlexibleSurface(&f);
        single->Images()->Add("h.bmp");
        single->Images()->Add("g.bmp");
    });
    TWDirectX& dx = *form.DX;
    dx.DisableDirect3D = true;
    dx.PathImages = images_.Folder();
    dx.StartAll();
    ASSERT_EQ(list->ContainerCount(), 3);
    EXPECT_EQ(list->SurfaceContainer(0), list->SurfaceContainer(2));
    EXPECT_EQ(list->BasicSurface(1)->Width(), 4);
    // Valid positions are 0 to 2; one past the end gives null rather than an error.
    EXPECT_EQ(list->BasicSurface(3), nullptr);
    // The single-image surface shares h.bmp with the list.
    ASSERT_EQ(single->ContainerCount(), 1);
    EXPECT_EQ(single->SurfaceContainer(0), list->SurfaceContainer(1));

    // Reselecting reloads at once.
    single->WriteImageIndex(1);
    EXPECT_EQ(single->BasicSurface(0)->Width(), 8);
    // The list's own holders keep h.bmp while the single one let go of it.
    ASSERT_NE(list->SurfaceContainer(1), nullptr);

    list->Stop();
    // The single surface moved to g.bmp above, which left the list as the last holder of h.bmp;
    // stopping the list therefore removes the entry.
    EXPECT_EQ(dx.FindSurfaceIndex("h.bmp"), -1);
    // g.bmp is still held by the single surface.
    EXPECT_NE(dx.FindSurfaceIndex("g.bmp"), -1);
    EXPECT_EQ(list->BasicSurface(0), nullptr);
    single->Stop();
    EXPECT_EQ(dx.FindSurfaceIndex("g.bmp"), -1);
    dx.StopAll();
}

TEST_F(ComponentsTest, FlexibleImageIndexBeyondTheLinesFailsBeforeRegistering) {
    images_.Write("g.bmp", 8, 8, 0xFF00FF00);
    TLayerForm form;
    TWDirectX& dx = *form.DX;
    dx.DisableDirect3D = true;
    dx.PathImages = images_.Folder();
    dx.StartAll();
    // Built without an owner, so the form's StartAll does not start it and the test calls Start by
    // hand. Being declared after the form, it is also destroyed before it.
    TWDirectDrawFlexibleSurface flexible(nullptr);
    flexible.Images()->Add("g.bmp");
    flexible.WriteImageIndex(1);
    EXPECT_THROW(flexible.Start(&dx), EStringListError);
    EXPECT_FALSE(flexible.Active());
    EXPECT_EQ(dx.Surfaces()->size(), 0u);

    TWDirectDrawFlexibleSurface none(nullptr);
    // A mip chain without any images is no error: the component becomes active but has no surface
    // to hand out.
    none.SurfaceType = dxstMipMaps;
    none.Start(&dx);
    EXPECT_TRUE(none.Active());
    EXPECT_EQ(none.BasicSurface(0), nullptr);
    dx.StopAll();
}

// A component that StopAll does not stop keeps an index of the emptied
// registry; it must neither reach nor destroy the entry that a later run
// gives the same index.
TEST_F(ComponentsTest, HandleOfAnEarlierRunNamesNothing) {
    images_.Write("g.bmp", 8, 8, 0xFF00FF00);
    images_.Write("h.bmp", 4, 4, 0xFF0000FF);
    TLayerForm form;
    TWDirectX& dx = *form.DX;
    dx.DisableDirect3D = true;
    dx.PathImages = images_.Folder();
    dx.StartAll();
    TWDirectDrawSurface stale(nullptr);
    stale.UseFile = true;
    stale.Image = "g.bmp";
    stale.SurfaceDimension = sdFromFile;
    stale.Start(&dx);
    ASSERT_EQ(stale.SurfaceIndex, 0);
    dx.StopAll();
    EXPECT_TRUE(stale.Active());
    EXPECT_EQ(stale.DDBS(), nullptr);

    dx.StartAll();
    // The emptied registry counts from 0 again, so h.bmp receives the very index that the stale
    // component still stores from g.bmp.
    EXPECT_EQ(
        dx.CreateNewSurface("h.bmp", 0, 0, 0, 0, 0, 0, dxmtAuto, sdFromFile, dxstImage, nullptr, 0),
        0);
    stale.Start(&dx);  // still active: only DX is taken
    EXPECT_EQ(stale.DDBS(), nullptr);
    // Both calls go through the stale index 0. The checks after them show that the entry of h.bmp
    // survives the Stop.
    stale.WriteColorKey(clWhite);
    stale.Stop();
    EXPECT_NE(dx.SurfaceContainer(0), nullptr);
    EXPECT_EQ(dx.SurfaceContainer(0)->Name, "h.bmp");
    dx.StopAll();
}

// ---- With the Direct3D device ------------------------------------------------------------

// The game's water: five images, a chain of five levels.
TEST_F(ComponentsTest, MipMappedWaterThroughStartAllStopAllAndARestart) {
    const std::vector<std::string> names = {"wasser.bmp", "wasser2.bmp", "wasser3.bmp",
                                            "wasser4.bmp", "wasser5.bmp"};
    // One distinct colour per level, so an image loaded into the wrong level shows up in the pixel
    // check.
    const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
    for (size_t i = 0; i < names.size(); ++i) {
        // Each image halves the one before: 64, 32, 16, 8 and 4 pixels square, matching the levels
        // of the chain.
        images_.Write(names[i], 64 >> i, 64 >> i, colours[i]);
    }
    TWDirectDrawFlexibleSurface* water = nullptr;
    TLayerForm form([&](TLayerForm& f) {
        water = new TWDirectDrawFlexibleSurface(&f);
        water->SurfaceType = dxstMipMaps;
        for (const std::string& n : names) {
            water->Images()->Add(n);
        }
    });
    TWDirectX& dx = *form.DX;
    ASSERT_TRUE(dx.Direct3DObject) << "the DirectDraw object hands out no Direct3D object";
    dx.DisableDirect3D = false;
    dx.PathImages = images_.Folder();
    for (int run = 0; run < 2; ++run) {
        dx.StartAll();
        ASSERT_TRUE(water->Active());
        ASSERT_EQ(water->ContainerCount(), 5);
        for (int level = 0; level < 5; ++level) {
            TSurfaceContainer* entry = water->SurfaceContainer(level);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->Surface->Width(), 64 >> level);
            // Only the top level owns its surface. The lower ones are attached to the chain, and
            // their entries must not free them separately.
            EXPECT_EQ(entry->OwnsSurface, level == 0);
            if (level > 0) {
                EXPECT_EQ(entry->ParentSurface.Get(), water->BasicSurface(level - 1)->DDSurface());
                // The level is the surface attached to the one above.
                DDSCAPS2 caps;
                caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
                ComPtr<IDirectDrawSurface7> next;
                ASSERT_EQ(water->BasicSurface(level - 1)->DDSurface()->GetAttachedSurface(
                              &caps, next.ReleaseAndGetAddressOf()),
                          DD_OK);
                EXPECT_EQ(next.Get(), entry->Surface->DDSurface());
            }
            // Each level holds its own image: check the first pixel's colour.
            void* pixel = nullptr;
            TWDirectDrawBasicSurface* s = entry->Surface;
            ASSERT_TRUE(s->LockPixelAddress(0, 0, pixel));
            // Cleared first because a 16-bit surface fills only two of the four bytes; the rest
            // must be zero for the comparison.
            DWORD value = 0;
            std::memcpy(&value, pixel, static_cast<size_t>(s->Bits() / 8));
            s->Unlock();
            const uint32_t c = colours[level];
            // Both sides are masked to the red, green and blue bits, so alpha or unused bits
            // cannot spoil the match. Level 0, 0xFFFF0000, is split into 255, 0, 0 before
            // conversion to the surface's format.
            EXPECT_EQ(value & (s->RedMask() | s->GreenMask() | s->BlueMask()),
                      s->RGBToPixelProc(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF) &
                          (s->RedMask() | s->GreenMask() | s->BlueMask()))
                << level;
        }
        dx.StopAll();
        EXPECT_FALSE(water->Active());
        EXPECT_EQ(water->BasicSurface(0), nullptr);
    }
    // Counted while the form still exists, so it is StopAll that must have released the surfaces
    // of both runs, not the form's destruction.
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

// The game makes its textures without an owner and starts them itself; a
// 100 x 60 bitmap becomes a 128 x 64 texture on a POW2 device.
TEST_F(ComponentsTest, TextureStartedByTheApplication) {
    images_.Write("tree1.bmp", 100, 60, 0xFF20A040);
    TLayerForm form;
    TWDirectX& dx = *form.DX;
    ASSERT_TRUE(dx.Direct3DObject) << "the DirectDraw object hands out no Direct3D object";
    dx.DisableDirect3D = false;
    dx.PathImages = images_.Folder();
    dx.StartAll();
    TWDirect3DTexture tree(nullptr);
    tree.Image = "tree1.bmp";
    tree.Flags = d3dTRANSPARENTWHITE;
    tree.Start(&dx);
    ComPtr<IDirectDrawSurface7> surface;
    tree.GetSurface(surface);
    ASSERT_NE(surface.Get(), nullptr);
    DDSURFACEDESC2 desc;
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(surface->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_EQ(desc.dwWidth, 128u);
    EXPECT_EQ(desc.dwHeight, 64u);
    // Transparent: the 16-bit format with one-bit alpha.
    EXPECT_EQ(desc.ddpfPixelFormat.dwRGBAlphaBitMask, 0x8000u);

    TWDirect3DTexture twin(nullptr);
    // Neither the different case nor the absent transparency flag leads to a second texture: the
    // twin receives the index of the first.
    twin.Image = "TREE1.bmp";
    twin.Start(&dx);
    EXPECT_EQ(twin.SurfaceIndex, tree.SurfaceIndex);
    tree.Stop();
    twin.GetSurface(surface);
    EXPECT_NE(surface.Get(), nullptr) << "the twin still holds the shared entry";
    twin.Stop();
    // The pointer still holds the texture fetched before the Stop, so the null check also proves
    // that GetSurface clears its argument when there is nothing to return.
    twin.GetSurface(surface);
    EXPECT_EQ(surface.Get(), nullptr);

    tree.Start(&dx);
    // The registry is emptied, but the ownerless texture is not stopped and goes on counting
    // itself as active.
    dx.StopAll();
    tree.GetSurface(surface);
    EXPECT_EQ(surface.Get(), nullptr);
    dx.StartAll();
    tree.Start(&dx);  // still active from the last run: makes nothing
    EXPECT_EQ(dx.FindSurfaceIndex("tree1.bmp"), -1);
    // Stop ends the leftover active state; only after it does the next Start load the image and
    // register it again.
    tree.Stop();
    tree.Start(&dx);
    EXPECT_NE(dx.FindSurfaceIndex("tree1.bmp"), -1);
    dx.StopAll();
}

}  // namespace
