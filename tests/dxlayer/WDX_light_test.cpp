// The light component: its index among the owner's lights, its colours, and
// what Start, Stop and LightOn send to the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dxlayer/WDX.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/forms.h"
#include "tests/support/headless.h"

namespace {

const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

TEST(Light, IndexIsTheLowestFreeOneAmongTheOwnersLights) {
    TComponent owner(nullptr);
    auto* first = new TWDirect3DLight(&owner);
    auto* second = new TWDirect3DLight(&owner);
    EXPECT_EQ(first->LightIndex(), 0);
    EXPECT_EQ(second->LightIndex(), 1);
    delete first;
    auto* third = new TWDirect3DLight(&owner);
    EXPECT_EQ(third->LightIndex(), 0);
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
    std::memcpy(&rangeBits, &light.Range(), sizeof(rangeBits));
    EXPECT_EQ(rangeBits, 0x5DCCB70Bu);
    EXPECT_FALSE(light.LightOn());
    EXPECT_FALSE(light.Active());

    light.WriteDiffuseColor(0x808B9E);
    EXPECT_EQ(light.ReadDiffuseColor(), 0x808B9Eu);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.r, 158.0f / 255.0f);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.g, 139.0f / 255.0f);
    EXPECT_FLOAT_EQ(light.LightData.dcvDiffuse.b, 128.0f / 255.0f);
    // Every byte value survives the trip through a float channel.
    for (TColor c = 0; c < 256; ++c) {
        light.WriteSpecularColor(c | (255 - c) << 8 | c << 16);
        ASSERT_EQ(light.ReadSpecularColor(), c | (255 - c) << 8 | c << 16);
    }
    light.LightData.dcvAmbient.a = 0.5f;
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

}  // namespace
