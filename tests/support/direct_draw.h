// The software DirectDraw for tests that need surfaces.
#pragma once

#include <gtest/gtest.h>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_testing.h"

namespace test_support {

// A DirectDraw object at the normal cooperative level; nil (and a test
// failure) when it cannot be made.
inline ComPtr<IDirectDraw7> MakeDirectDraw() {
    ComPtr<IDirectDraw7> dd;
    EXPECT_EQ(
        DirectDrawCreateEx(nullptr, dd.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7, nullptr),
        DD_OK);
    if (dd) {
        EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    return dd;
}

// A w x h surface of `format` with `caps` (and mipLevels levels when not 0);
// nil (and a test failure) when refused.
inline ComPtr<IDirectDrawSurface7> MakeSurface(IDirectDraw7* dd, DWORD caps, int w, int h,
                                               const DDPIXELFORMAT& format, DWORD mipLevels = 0) {
    DDSURFACEDESC2 desc;
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT |
                   (mipLevels ? DDSD_MIPMAPCOUNT : 0);
    desc.ddsCaps.dwCaps = caps;
    desc.dwWidth = static_cast<DWORD>(w);
    desc.dwHeight = static_cast<DWORD>(h);
    desc.dwMipMapCount = mipLevels;
    desc.ddpfPixelFormat = format;
    ComPtr<IDirectDrawSurface7> s;
    EXPECT_EQ(dd->CreateSurface(&desc, s.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    return s;
}

// A DirectDraw object DD per test; every hook rule is cleared around it.
class DirectDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ddraw_testing::Reset();
        DD = MakeDirectDraw();
        ASSERT_TRUE(DD);
    }
    void TearDown() override { ddraw_testing::Reset(); }

    ComPtr<IDirectDraw7> DD;
};

}  // namespace test_support
