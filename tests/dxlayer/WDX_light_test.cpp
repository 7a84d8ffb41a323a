// The light component: its index among the owner's lights, its colours, and
// what Start, Stop and LightOn send to the software device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dxlayer/WDX.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/forms.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"

namespace {

// Exercises light components first on their own, then under a form whose TWDirectX runs on the
// software device. Values written through a component land in its LightData. Start sends that
// record and the on flag to the device slot given by LightIndex, and until Stop a later
// WriteLightOn is passed on too. The device test depends on the order of its steps, since its
// later checks read the state that earlier ones left in the device.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

TEST(Light, IndexIsTheLowestFreeOneAmongTheOwnersLights) {
    TComponent owner(nullptr);
    auto* first = new TWDirect3DLight(&owner);
    auto* second = new TWDirect3DLight(&owner);
    EXPECT_EQ(first->LightIndex(), 0);
    EXPECT_EQ(second->LightIndex(), 1);
    // Deleting the first light takes it off the owner's list, so index 0 is free again while 1
    // stays in use.
    delete first;
    auto* third = new TWDirect3DLight(&owner);
    EXPECT_EQ(third->LightIndex(), 0);
    // With 1 and 5 in use the next light gets 0, not 6: gaps are filled from the bottom.
    third->WriteLightIndex(5);
    auto* fourth = new TWDirect3DLight(&owner);
    EXPECT_EQ(fourth->LightIndex(), 0);
    TWDirect3DLight alone(nullptr);
    EXPECT_EQ(alone.LightIndex(), 0);
}

TEST(Light, DefaultsAndColoursReadBackUnchanged) {
    TWDirect3DLight light(nullptr);
    EXPECT_EQ(light.LightType(), D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.ReadDiffuseColor(), 0xFFFFFFu);
    EXPECT_EQ(light.LightData.dcvDiffuse.r, 1.0f);
    EXPECT_EQ(light.LightData.dcvDiffuse.a, 0.0f);
    EXPECT_EQ(light.ReadSpecularColor(), 0u);
    EXPECT_EQ(light.ReadAmbientColor(), 0u);
    uint32_t rangeBits = 0;
    // The bits are copied to an integer so that the default is compared exactly, without a decimal
    // literal and its rounding.
    std::memcpy(&rangeBits, &light.Range(), sizeof(rangeBits));
    EXPECT_EQ(rangeBits, 0x5DCCB70Bu);
    EXPECT_FALSE(light.LightOn());
    EXPECT_FALSE(light.Active());

    // Red is the low byte of a TColor: 0x9E gives r = 158, 0x8B gives g = 139 and 0x80 gives b =
    // 128, each over 255.
    light.WriteDiffuseColor(0x808B9E);
    EXPECT_EQ(light.ReadDiffuseColor(), 0x808B9Eu);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.r, 158.0f / 255.0f);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.g, 139.0f / 255.0f);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.b, 128.0f / 255.0f);
    // Every byte value survives the trip through a float channel.
    for (TColor c = 0; c < 256; ++c) {
        // c = 1 gives 0x01FE01. Green runs against red and blue, so a mix-up of green with either
        // shows.
        light.WriteSpecularColor(c | (255 - c) << 8 | c << 16);
        ASSERT_EQ(light.ReadSpecularColor(), c | (255 - c) << 8 | c << 16);
    }
    light.LightData.dcvAmbient.a = 0.5f;
    // A TColor written here carries no alpha, so the 0.5 set directly in the record has to
    // survive.
    light.WriteAmbientColor(0x4F4F4F);
    EXPECT_EQ(light.ReadAmbientColor(), 0x4F4F4Fu);
    EXPECT_EQ(light.LightData.dcvAmbient.a, 0.5f);
}

TEST(Light, WithoutADeviceStartAndLightOnTouchNothing) {
    TWDirect3DLight light(nullptr);
    light.WriteLightOn(true);
    light.ApplyLight();
    light.Stop();
    EXPECT_TRUE(light.LightOn());
    EXPECT_FALSE(light.Active());
}

// Two lights of a form, started by StartAll on the software device.
TEST(Light, StartSetsEachLightOnTheDeviceAndLightOnSwitchesIt) {
    ddraw_testing::Reset();
    TWDirect3DLight* sun = nullptr;
    TWDirect3DLight* lamp = nullptr;
    test_support::TLayerForm form([&](test_support::TLayerForm& f) {
        sun = new TWDirect3DLight(&f);
        lamp = new TWDirect3DLight(&f);
    });
    TWDirectX& dx = *form.DX;
    dx.DisableDirect3D = false;
    sun->WriteDiffuseColor(0x808B9E);
    sun->DirectionY() = -1;
    sun->WriteLightOn(true);
    lamp->LightType() = D3DLIGHT_POINT;
    lamp->PositionX() = 5;
    lamp->Range() = 100;
    lamp->Attenuation1() = 0.5f;
    dx.StartAll();
    ASSERT_TRUE(dx.Active());
    ASSERT_TRUE(sun->Active() && lamp->Active());
    IDirect3DDevice7* device = dx.D3DDeviceObject.Get();
    ASSERT_NE(device, nullptr);
    const auto enabled = [device](DWORD index) {
        // Starts non-zero, so a call that leaves it unwritten cannot pass for a disabled light.
        BOOL on = 7;
        EXPECT_EQ(device->GetLightEnable(index, &on), D3D_OK) << index;
        return on != 0;
    };

    D3DLIGHT7 got{};
    ASSERT_EQ(device->GetLight(0, &got), D3D_OK);
    // D3DLIGHT7 has only four-byte members and no padding, so memcmp compares nothing but values.
    EXPECT_EQ(std::memcmp(&got, &sun->LightData, sizeof got), 0) << "the sun's data at index 0";
    ASSERT_EQ(device->GetLight(1, &got), D3D_OK);
    EXPECT_EQ(std::memcmp(&got, &lamp->LightData, sizeof got), 0) << "the lamp's data at index 1";
    EXPECT_TRUE(enabled(0));
    EXPECT_FALSE(enabled(1));

    // LightOn reaches an active light at once.
    lamp->WriteLightOn(true);
    sun->WriteLightOn(false);
    EXPECT_TRUE(enabled(1));
    EXPECT_FALSE(enabled(0));

    // A stopped light leaves the device's as it is and no longer reaches it.
    sun->Stop();
    sun->WriteLightOn(true);
    EXPECT_FALSE(enabled(0));
    ASSERT_EQ(device->GetLight(0, &got), D3D_OK);
    EXPECT_EQ(got.dcvDiffuse.r, sun->LightData.dcvDiffuse.r);
    dx.StopAll();
    EXPECT_FALSE(lamp->Active());
}

}  // namespace
