// The software DirectDraw and its Direct3D for device tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw_testing.h"
#include "tests/support/direct_draw.h"

namespace test_support {

// dd and d3d per test, every DirectDraw hook rule cleared first, and no
// surface left alive at the end. A fixture releases what it holds in
// ReleaseObjects, which runs before that check.
class Direct3DTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ddraw_testing::Reset();
        dd = MakeDirectDraw();
        ASSERT_TRUE(dd);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, d3d.ReleaseAndGetVoidAddressOf()), S_OK);
    }
    void TearDown() override {
        ReleaseObjects();
        d3d.Reset();
        dd.Reset();
        EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0) << "a surface leaked";
    }
    virtual void ReleaseObjects() {}

    ComPtr<IDirectDrawSurface7> Surface(DWORD caps, int w, int h, const DDPIXELFORMAT& f) {
        return MakeSurface(dd.Get(), caps, w, h, f);
    }

    ComPtr<IDirectDraw7> dd;
    ComPtr<IDirect3D7> d3d;
};

}  // namespace test_support
