// Unit D3DEngine: the frame timer, TransformPoint and the view frustum; the
// race states, the overlay's draw and its states on a recording device; X
// objects and an overlay golden image on a started engine.
#include "dxlayer/D3DEngine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dxlayer/WDX/xfile_component.h"
#include "platform/vcl/forms.h"
#include "platform/win/timing.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"

namespace {

// Compares the engine's results with values worked out by hand. The timer tests run on a clock the
// fixture moves, the state and overlay tests read back what RecordingDevice logged, and the
// started-engine tests write real files and capture drawn pixels. The engine keeps its timer
// figures, frustum planes and current device outside any object, so a fixture sets them through
// EngineInit or the clock hooks and undoes that in TearDown. A test that left a device behind
// would let the next one call into a destroyed form.
constexpr double kPi = std::numbers::pi;

// Initialised at namespace scope, so the call runs before main and therefore before any test
// starts.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// ---- Frame timer -----------------------------------------------------------------------

// Drives every clock from Now (microseconds) and puts the real frequency
// query back afterwards.
class FrameTimerTest : public ::testing::Test {
  protected:
    // Now is static and keeps its value from one test to the next, so every test starts it at 0
    // again.
    void SetUp() override {
        Now = 0;
        SetClockSource([] { return Now; });
    }
    // Undoes both hooks, since later tests in the same process would otherwise go on reading the
    // fixture's frozen clock or the failing frequency query.
    void TearDown() override {
        SetClockSource({});
        EngineFrequencyQuery = QueryPerformanceFrequency;
        HighResTimer = false;
    }
    // A query that returns 0 reports that there is no performance counter. The change takes effect
    // at the next ResetFrameTimer or EngineInit, not at once.
    static void UseMillisecondClock() {
        EngineFrequencyQuery = [](int64_t*) -> BOOL { return 0; };
    }
    // Static so that the clock lambda can read it without capturing the fixture object.
    static inline uint64_t Now = 0;
};

// The counter ticks once per microsecond, so the frequency is 1,000,000 and a step of 16,667 ticks
// reads as 0.016667 s. Each FrameTime call also becomes the start of the next interval, which is
// why a second call with the clock at rest gives exactly 0.
TEST_F(FrameTimerTest, PerformanceCounterMeasuresFromTheResetAndBetweenCalls) {
    Now = 5'000'000;
    EngineInit(nullptr);
    EXPECT_TRUE(HighResTimer);
    EXPECT_EQ(TimerFrequency, 1'000'000);
    EXPECT_DOUBLE_EQ(SecondsPerTick, 1e-6);

    Now += 16'667;
    EXPECT_DOUBLE_EQ(FrameTime(), 0.016667);
    EXPECT_DOUBLE_EQ(LastFrameTime, 0.016667);
    EXPECT_EQ(FrameTime(), 0.0) << "two calls in a row with the clock standing still";
    Now += 250;
    EXPECT_DOUBLE_EQ(FrameTime(), 0.000250);

    // A reset starts the measure again.
    Now += 1'000'000;
    // Without this reset the next call would report 1.040 s, the idle second included, and not
    // 0.040 s.
    ResetFrameTimer();
    Now += 40'000;
    EXPECT_DOUBLE_EQ(FrameTime(), 0.040);
}

TEST_F(FrameTimerTest, MillisecondClockWhenThePerformanceCounterIsMissing) {
    // A high-resolution reset first: falling back must not leave FrameTime
    // reading counter ticks against a millisecond sample.
    Now = 7'000'000;
    ResetFrameTimer();
    ASSERT_TRUE(HighResTimer);

    UseMillisecondClock();
    ResetFrameTimer();
    EXPECT_FALSE(HighResTimer);
    EXPECT_DOUBLE_EQ(SecondsPerTick, 0.001);
    // The sample is in milliseconds now: 7,000,000 us reads as 7,000. A leftover counter sample
    // would be a thousand times larger.
    EXPECT_EQ(LastCount, 7'000);

    Now += 16'900;  // millisecond resolution: 16 ms
    EXPECT_DOUBLE_EQ(FrameTime(), 0.016);
    Now += 400;  // 7'016'900 -> 7'017'300 us crosses one millisecond
    EXPECT_DOUBLE_EQ(FrameTime(), 0.001);
    EXPECT_EQ(FrameTime(), 0.0);
}

// The millisecond clock has 32 bits and returns to 0 after 2^32 ms. From 5 ms before the wrap to
// 11 ms after it the raw values go from 4294967291 to 11, and their difference taken modulo 2^32
// is 16 ms.
TEST_F(FrameTimerTest, MillisecondClockWrapGivesTheShortIntervalNeverANegativeOne) {
    UseMillisecondClock();
    constexpr uint64_t kWrapMs = uint64_t{1} << 32;
    struct Case {
        uint64_t BeforeMs;
        uint64_t AfterMs;
        double Seconds;
    };
    const Case cases[] = {
        {kWrapMs - 5, kWrapMs + 11, 0.016},   // across the wrap
        {kWrapMs - 1, kWrapMs, 0.001},        // onto 0
        {kWrapMs, kWrapMs + 20, 0.020},       // from 0
        {kWrapMs - 30, kWrapMs - 10, 0.020},  // just before it
    };
    for (const Case& c : cases) {
        // The fixture clock is 64-bit and in microseconds, so it runs straight past the wrap; only
        // the engine's millisecond reading goes round.
        Now = c.BeforeMs * 1000;
        // Every case takes its own starting sample, so no interval carries over from the case
        // before.
        ResetFrameTimer();
        Now = c.AfterMs * 1000;
        const double t = FrameTime();
        EXPECT_DOUBLE_EQ(t, c.Seconds) << "from " << c.BeforeMs << " ms";
        EXPECT_GE(t, 0.0);
    }
}

// ---- TransformPoint ---------------------------------------------------------------------

TEST(TransformPoint, RowVectorTimesMatrixWithoutDivision) {
    TD3DMatrix general;
    // Walks the matrix as 16 floats in a row from _11, which relies on its members lying row by
    // row without gaps.
    float* e = &general._11;
    for (int i = 0; i < 16; ++i) {
        e[i] = static_cast<float>(i + 1);  // rows 1..4, 5..8, 9..12, 13..16
    }
    TD3DMatrix moved;
    MakeTranslation(MakeVector(10, -20, 30), moved);
    TD3DMatrix projection;
    ASSERT_EQ(MakePerspectiveMatrix(projection, kPi / 4, kPi / 4, 50, 25000), S_OK);
    // The projection's depth scale, far / (far - near) with 25000 and 50, about 1.002.
    const float q = 25000.0f / 24950.0f;

    struct Case {
        const char* Name;
        TD3DMatrix M;
        TD3DVector P;
        TD3DVector Want;
    };
    const Case cases[] = {
        {"identity", IdentityMatrix, MakeVector(1, 2, 3), MakeVector(1, 2, 3)},
        {"translation", moved, MakeVector(1, 2, 3), MakeVector(11, -18, 33)},
        // x' = 1·1 + 2·5 + 3·9 + 13 and so on; column 4 (w) is not used.
        {"general", general, MakeVector(1, 2, 3), MakeVector(51, 58, 65)},
        // z' is q·(z − near), not divided by w = z.
        {"projection", projection, MakeVector(100, 50, 1000),
         MakeVector(100 * projection._11, 50 * projection._22, q * (1000 - 50))},
    };
    for (const Case& c : cases) {
        TD3DVector out = MakeVector(-1, -1, -1);
        TransformPoint(c.P, c.M, out);
        EXPECT_NEAR(out.x, c.Want.x, 1e-3f) << c.Name;
        EXPECT_NEAR(out.y, c.Want.y, 1e-3f) << c.Name;
        EXPECT_NEAR(out.z, c.Want.z, 1e-2f) << c.Name;
    }

    // The out point may be the input point.
    TD3DVector p = MakeVector(1, 2, 3);
    // Writing x before y is computed would break this: y would come out as 51·2 + 2·6 + 3·10 + 14
    // = 158 and not 58.
    TransformPoint(p, general, p);
    EXPECT_FLOAT_EQ(p.x, 51);
    EXPECT_FLOAT_EQ(p.y, 58);
    EXPECT_FLOAT_EQ(p.z, 65);
}

// ---- View frustum -----------------------------------------------------------------------

// The race's projection: fov pi/4 with the "aspect" pi/4 the game passes.
TD3DMatrix RaceProjection() {
    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a matrix.
    TD3DMatrix p;
    EXPECT_EQ(MakePerspectiveMatrix(p, kPi / 4, kPi / 4, 50, 25000), S_OK);
    return p;
}

// Up is fixed to +y, so the line of sight must not be vertical; the callers here look along x or
// z.
TD3DMatrix View(const TD3DVector& eye, const TD3DVector& target) {
    TD3DMatrix v;
    EXPECT_EQ(MakeLookAtMatrix(v, eye, target, MakeVector(0, 1, 0)), S_OK);
    return v;
}

// A positive distance means outside the frustum. The eye looks along +z, so a depth is tested by
// adding it to eye.z. Plane 4 is the near side and plane 5 the far one.
TEST(Frustum, PlanesAreNormalisedAndTheNearSideLiesBeforeTheNearPlane) {
    const TD3DVector eye = MakeVector(1000, 200, -3000);
    UpdateFrustumPlanes(View(eye, MakeVector(1000, 200, 0)), RaceProjection());
    for (const TFrustumPlane& p : FrustumPlanes) {
        EXPECT_NEAR(std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c), 1.0f, 1e-5f);
    }
    // -(c4 + c3): z·(q + 1) >= q·near, about 25.03 units in front of the eye.
    const double q = 25000.0 / 24950.0;
    // With q about 1.002 this is 50.1 / 2.002, roughly half the near distance of 50.
    const float nearSide = static_cast<float>(q * 50 / (q + 1));
    EXPECT_NEAR(nearSide, 25.03f, 0.01f);
    const TFrustumPlane& plane4 = FrustumPlanes[4];
    EXPECT_NEAR(PlaneDistance(plane4, MakeVector(eye.x, eye.y, eye.z + nearSide)), 0.0f, 1e-2f);
    // 20 lies before the near side and is outside, while 30 is already inside although it is
    // nearer than the near plane at 50.
    EXPECT_GT(PlaneDistance(plane4, MakeVector(eye.x, eye.y, eye.z + 20)), 0.0f);
    EXPECT_LT(PlaneDistance(plane4, MakeVector(eye.x, eye.y, eye.z + 30)), 0.0f);
    // The far plane at 25000 in front of the eye (to the precision of Singles).
    EXPECT_LT(PlaneDistance(FrustumPlanes[5], MakeVector(eye.x, eye.y, eye.z + 24990)), 0.0f);
    // The two far samples lie 10 units either side of 25000, which leaves room for rounding at
    // that distance.
    EXPECT_GT(PlaneDistance(FrustumPlanes[5], MakeVector(eye.x, eye.y, eye.z + 25010)), 0.0f);
}

// A normal of length 0 cannot be divided by, so the plane has to stay as it is, d = 3 included.
// The second plane has the normal (0, 3, 4) of length 5, and d is scaled along with it: 10 / 5 =
// 2.
TEST(Frustum, NormalizePlaneLeavesAPlaneWithoutNormalAlone) {
    TFrustumPlane p{0, 0, 0, 3};
    NormalizePlane(p);
    EXPECT_EQ(p.d, 3.0f);
    TFrustumPlane q{0, 3, 4, 10};
    NormalizePlane(q);
    EXPECT_FLOAT_EQ(q.b, 0.6f);
    EXPECT_FLOAT_EQ(q.c, 0.8f);
    EXPECT_FLOAT_EQ(q.d, 2.0f);
}

// The result is 2 for a box wholly inside, 1 for one that crosses a plane and 0 for one wholly
// outside. Each box is tried in two viewing directions, so a mix-up of axes or signs in the planes
// shows up even where one direction happens to pass.
TEST(Frustum, BoxInFrustumOfTheRaceProjection) {
    // In front of the eye the frustum is |x| <= 0.527·z and |y| <= 0.414·z
    // (half-width 527 and half-height 414 at 1000), between 25.03 and 25000.
    struct Case {
        const char* Name;
        TD3DVector Min;  // relative to the eye, in the view's axes
        TD3DVector Max;
        int32_t Want;
    };
    // Lying outside a single plane is enough for 0, as the box beyond the far plane shows: it is
    // wider than the frustum on all four sides. The box that encloses everything has corners on
    // both sides of the planes and gives 1.
    const Case cases[] = {
        {"wholly inside", {-10, -10, 990}, {10, 10, 1010}, 2},
        {"straddles the left plane", {-600, -10, 990}, {-500, 10, 1010}, 1},
        {"straddles the right plane", {500, -10, 990}, {600, 10, 1010}, 1},
        {"left of the frustum", {-800, -10, 990}, {-700, 10, 1010}, 0},
        {"above the frustum", {-10, 500, 990}, {10, 600, 1010}, 0},
        {"straddles the far plane", {-10, -10, 24900}, {10, 10, 25100}, 1},
        {"beyond the far plane", {-10, -10, 25100}, {10, 10, 25200}, 0},
        {"beyond far, wider than the frustum", {-1e6f, -1e6f, 26000}, {1e6f, 1e6f, 27000}, 0},
        {"30 in front: nearer than near, kept", {-1, -1, 29}, {1, 1, 31}, 2},
        {"straddles the near side", {-1, -1, 20}, {1, 1, 30}, 1},
        {"between the eye and the near side", {-1, -1, 5}, {1, 1, 20}, 0},
        {"wholly behind the eye", {-10, -10, -100}, {10, 10, -50}, 0},
        {"encloses the frustum", {-1e5f, -1e5f, -1e5f}, {1e5f, 1e5f, 1e5f}, 1},
    };
    const TD3DMatrix projection = RaceProjection();
    // Looking along +z, and along +x (view x is then world -z).
    const TD3DVector eye = MakeVector(1000, 200, -3000);
    const TD3DMatrix alongZ = View(eye, MakeVector(1000, 200, 0));
    const TD3DMatrix alongX = View(eye, MakeVector(5000, 200, -3000));
    for (const Case& c : cases) {
        // Looking along +z the view's axes match the world's, so the box only has to be moved to
        // the eye.
        const TD3DVector minZ = VectorAdd(eye, c.Min);
        const TD3DVector maxZ = VectorAdd(eye, c.Max);
        EXPECT_EQ(BoxInFrustum(minZ, maxZ, alongZ, projection), c.Want) << c.Name << " (+z)";

        // View depth becomes world x and view x becomes world -z, so the smallest z comes from
        // Max.x. A box with view x from 500 to 600 spans world z from -3600 to -3500, and min
        // stays below max.
        const TD3DVector minX = MakeVector(eye.x + c.Min.z, eye.y + c.Min.y, eye.z - c.Max.x);
        const TD3DVector maxX = MakeVector(eye.x + c.Max.z, eye.y + c.Max.y, eye.z - c.Min.x);
        EXPECT_EQ(BoxInFrustum(minX, maxX, alongX, projection), c.Want) << c.Name << " (+x)";
    }
}

// ---- On a device ------------------------------------------------------------------------

// A device that keeps the states and transforms it is given and records the
// calls this unit makes, in order. Everything else is not carried out.
class RecordingDevice : public ComObject<IDirect3DDevice7> {
  public:
    // A copy of everything that matters at one draw. The render states are copied as well because
    // the overlay puts them back afterwards, when the device's own map no longer shows what the
    // draw saw.
    struct Draw {
        D3DPRIMITIVETYPE Type = D3DPT_POINTLIST;
        DWORD FVF = 0;
        DWORD Count = 0;
        DWORD Flags = 0;
        std::vector<TD3DTLVertex> Vertices;
        IDirectDrawSurface7* Texture = nullptr;
        std::map<DWORD, DWORD> States;  // the render states at the draw
    };

    // One log for render states, stage states, textures and draws, so that their order relative to
    // each other can be checked.
    std::vector<std::string> Calls;
    std::map<DWORD, DWORD> RenderStates;
    // Keyed by stage and state, since the same state exists separately on every texture stage.
    std::map<std::pair<DWORD, DWORD>, DWORD> StageStates;
    std::map<DWORD, TD3DMatrix> Transforms;
    std::vector<Draw> Draws;
    IDirectDrawSurface7* Texture0 = nullptr;  // not counted: the test holds the surfaces

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirect3DDevice7, out);
    }
    // Logs a call even when the value does not change, so redundant state changes show up in
    // Calls.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        Calls.push_back("RS " + std::to_string(state) + "=" + std::to_string(value));
        RenderStates[state] = value;
        return D3D_OK;
    }
    // A state that was never set reads as 0, and the lookup adds it to the map with that value.
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        *value = RenderStates[state];
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 DWORD value) override {
        Calls.push_back("TSS " + std::to_string(stage) + ":" + std::to_string(state) + "=" +
                        std::to_string(value));
        StageStates[{stage, state}] = value;
        return D3D_OK;
    }
    // As with the render states, an unset stage state reads as 0.
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 DWORD* value) override {
        *value = StageStates[{stage, state}];
        return D3D_OK;
    }
    // Transforms are kept but not logged, so they do not disturb a comparison of Calls.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override {
        Transforms[type] = *matrix;
        return D3D_OK;
    }
    // Gives the identity for a transform that was never set, as a map default would not be a
    // usable matrix.
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override {
        auto it = Transforms.find(type);
        *matrix = it != Transforms.end() ? it->second : IdentityMatrix;
        return D3D_OK;
    }
    // The call is logged for any stage, but only the stage 0 texture is remembered for the draws.
    HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override {
        Calls.push_back("TEX " + std::to_string(stage));
        if (stage == 0) {
            Texture0 = texture;
        }
        return D3D_OK;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count,
                          DWORD flags) override {
        Calls.push_back("DRAW");
        Draw d;
        d.Type = type;
        d.FVF = fvf;
        d.Count = count;
        d.Flags = flags;
        d.Texture = Texture0;
        d.States = RenderStates;
        d.Vertices.resize(count);
        // Copies by the size of TD3DTLVertex whatever fvf says, so this device only suits callers
        // that draw vertices of that type. The copy is needed because the caller's array may be
        // gone when the test looks at it.
        std::memcpy(d.Vertices.data(), vertices, count * sizeof(TD3DTLVertex));
        Draws.push_back(d);
        return D3D_OK;
    }

    // The methods from here on return a failure and leave no entry in Calls, so a test cannot
    // notice through the log that one of them was used.
    HRESULT GetCaps(D3DDEVICEDESC7*) override { return E_NOTIMPL; }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK, void*) override { return E_NOTIMPL; }
    HRESULT BeginScene() override { return E_NOTIMPL; }
    HRESULT EndScene() override { return E_NOTIMPL; }
    HRESULT GetDirect3D(IDirect3D7**) override { return E_NOTIMPL; }
    HRESULT SetRenderTarget(IDirectDrawSurface7*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetRenderTarget(IDirectDrawSurface7**) override { return E_NOTIMPL; }
    HRESULT Clear(DWORD, D3DRECT*, DWORD, D3DCOLOR, D3DVALUE, DWORD) override { return E_NOTIMPL; }
    HRESULT SetViewport(D3DVIEWPORT7*) override { return E_NOTIMPL; }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
    HRESULT GetViewport(D3DVIEWPORT7*) override { return E_NOTIMPL; }
    HRESULT SetMaterial(D3DMATERIAL7*) override { return E_NOTIMPL; }
    HRESULT GetMaterial(D3DMATERIAL7*) override { return E_NOTIMPL; }
    HRESULT SetLight(DWORD, D3DLIGHT7*) override { return E_NOTIMPL; }
    HRESULT GetLight(DWORD, D3DLIGHT7*) override { return E_NOTIMPL; }
    HRESULT BeginStateBlock() override { return E_NOTIMPL; }
    HRESULT EndStateBlock(DWORD*) override { return E_NOTIMPL; }
    HRESULT PreLoad(IDirectDrawSurface7*) override { return E_NOTIMPL; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, DWORD, void*, DWORD, WORD*, DWORD,
                                 DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT SetClipStatus(D3DCLIPSTATUS*) override { return E_NOTIMPL; }
    HRESULT GetClipStatus(D3DCLIPSTATUS*) override { return E_NOTIMPL; }
    HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, D3DDRAWPRIMITIVESTRIDEDDATA*, DWORD,
                                 DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, D3DDRAWPRIMITIVESTRIDEDDATA*,
                                        DWORD, WORD*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, IDirect3DVertexBuffer7*, DWORD, DWORD,
                            DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE, IDirect3DVertexBuffer7*, DWORD, DWORD, WORD*,
                                   DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT ComputeSphereVisibility(D3DVECTOR*, D3DVALUE*, DWORD, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT GetTexture(DWORD, IDirectDrawSurface7**) override { return E_NOTIMPL; }
    HRESULT ValidateDevice(DWORD*) override { return E_NOTIMPL; }
    HRESULT ApplyStateBlock(DWORD) override { return E_NOTIMPL; }
    HRESULT CaptureStateBlock(DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteStateBlock(DWORD) override { return E_NOTIMPL; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT Load(IDirectDrawSurface7*, POINT*, IDirectDrawSurface7*, RECT*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT LightEnable(DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return E_NOTIMPL; }
    HRESULT SetClipPlane(DWORD, D3DVALUE*) override { return E_NOTIMPL; }
    HRESULT GetClipPlane(DWORD, D3DVALUE*) override { return E_NOTIMPL; }
    HRESULT GetInfo(DWORD, void*, DWORD) override { return E_NOTIMPL; }
};

// An engine (never started) whose 3D device is a RecordingDevice.
class EngineOnRecorder : public ::testing::Test {
  protected:
    void SetUp() override {
        Form = std::make_unique<TForm>(nullptr);
        Form->BeginLoading();
        DX = new TWDirectX(Form.get());
        Form->EndLoading();
        // The raw pointer is kept so that tests can reach the recorded data. The fixture never
        // releases it; it becomes invalid together with the form.
        Device = new RecordingDevice;
        DX->D3DDeviceObject.Attach(Device);
        EngineInit(DX);
    }
    // The engine has to let go of DX before the form destroys it, or the next device routine would
    // use a dead object.
    void TearDown() override {
        EngineInit(nullptr);
        Form.reset();
    }
    std::unique_ptr<TForm> Form;
    TWDirectX* DX = nullptr;            // owned by Form
    RecordingDevice* Device = nullptr;  // held by DX
};

// Must spell a call exactly as RecordingDevice::SetRenderState logs it, because the tests compare
// whole strings; state 7 set to 1 becomes "RS 7=1".
std::string Rs(D3DRENDERSTATETYPE s, DWORD v) {
    return "RS " + std::to_string(s) + "=" + std::to_string(v);
}
// The counterpart for texture stages, in the form stage:state=value that SetTextureStageState
// writes.
std::string Tss(DWORD stage, D3DTEXTURESTAGESTATETYPE s, DWORD v) {
    return "TSS " + std::to_string(stage) + ":" + std::to_string(s) + "=" + std::to_string(v);
}

TEST_F(EngineOnRecorder, RaceStatesInTheirOrder) {
    SetEngineRenderStates();
    float bias = -1.3f;
    DWORD biasBits = 0;
    // Direct3D takes the mipmap bias as the bits of a float in a DWORD, so -1.3f arrives as
    // 0xBFA66666. A conversion by cast would give another number.
    std::memcpy(&biasBits, &bias, sizeof biasBits);
    const std::vector<std::string> want = {
        Tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE),
        Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
        Tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE),
        Tss(0, D3DTSS_MINFILTER, D3DTFN_LINEAR),
        Tss(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR),
        Tss(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR),
        Tss(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR),
        Tss(0, D3DTSS_MIPMAPLODBIAS, biasBits),
        Tss(0, D3DTSS_ALPHAOP, D3DTOP_BLENDFACTORALPHA),
        Tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE),
        Tss(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR),
        Rs(D3DRENDERSTATE_DITHERENABLE, 0),
        Rs(D3DRENDERSTATE_SPECULARENABLE, 0),
        Rs(D3DRENDERSTATE_NORMALIZENORMALS, 1),
        Rs(D3DRENDERSTATE_ZENABLE, 1),
        Rs(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD),
        Rs(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID),
        Rs(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW),
        Rs(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA),
        Rs(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA),
    };
    // Compares the complete log, so a missing call, an extra one or two swapped ones all fail.
    EXPECT_EQ(Device->Calls, want);
}

// The overload without matrices asks the device for view and projection itself. Setting the
// transforms and changing them between two calls shows that no planes are kept from the first
// call.
TEST_F(EngineOnRecorder, BoxInFrustumReadsTheDevicesTransformsAtEveryCall) {
    const TD3DVector eye = MakeVector(0, 0, 0);
    TD3DMatrix view = View(eye, MakeVector(0, 0, 1));
    TD3DMatrix projection = RaceProjection();
    Device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    Device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    const TD3DVector ahead0 = MakeVector(-10, -10, 990);
    const TD3DVector ahead1 = MakeVector(10, 10, 1010);
    // The box is 20 wide around depth 1000, where the frustum reaches about 527 to either side, so
    // it is wholly inside. With the camera turned to -z the same box lies behind the eye and gives
    // 0.
    EXPECT_EQ(BoxInFrustum(ahead0, ahead1), 2);
    // Turning the camera round is seen by the next call.
    view = View(eye, MakeVector(0, 0, -1));
    Device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    EXPECT_EQ(BoxInFrustum(ahead0, ahead1), 0);
}

// Each case sets the states before the draw, then checks the states during it, taken from the
// recorded copy, and those left on the device after it. The geometry does not depend on the alpha,
// so it is checked once at the end.
TEST_F(EngineOnRecorder, OverlayDrawsAStripAndPutsTheStatesBack) {
    TOverlayImage overlay;  // no texture: drawn untextured
    static constexpr float kU[4] = {0, 1, 0, 1};
    static constexpr float kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        overlay.Vertices[i].tu = kU[i];
        overlay.Vertices[i].tv = kV[i];
    }
    struct Case {
        const char* Name;
        int32_t Alpha;
        DWORD ZBefore;
        bool Blended;
        DWORD Factor;  // during the draw
        DWORD ZAfter;
    };
    // The alpha goes into the top byte of the texture factor: 128 is 0x80 and gives 0x80000000,
    // while 300 is first cut to 255. Blending is expected just for alphas below 255. D3DZB_USEW is
    // the one z state that does not return to its old value.
    const Case cases[] = {
        {"opaque, z on", 255, D3DZB_TRUE, false, 0xFF000000, D3DZB_TRUE},
        {"half, z on", 128, D3DZB_TRUE, true, 0x80000000, D3DZB_TRUE},
        {"clear, z off", 0, D3DZB_FALSE, true, 0x00000000, D3DZB_FALSE},
        {"half, w-buffer stays off", 128, D3DZB_USEW, true, 0x80000000, D3DZB_FALSE},
        {"above 255 clamps", 300, D3DZB_TRUE, false, 0xFF000000, D3DZB_TRUE},
    };
    for (const Case& c : cases) {
        Device->Draws.clear();
        // An empty map makes the at() lookups below strict: they throw if the overlay did not set
        // the blend factors itself.
        Device->RenderStates.clear();
        Device->RenderStates[D3DRENDERSTATE_ZENABLE] = c.ZBefore;
        Device->RenderStates[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFF000000;
        DrawOverlayImage(overlay, 10, 20, 64, 32, c.Alpha);
        // Fatal, because the next line indexes Draws[0].
        ASSERT_EQ(Device->Draws.size(), 1u) << c.Name;
        const RecordingDevice::Draw& d = Device->Draws[0];
        EXPECT_EQ(d.Type, D3DPT_TRIANGLESTRIP) << c.Name;
        EXPECT_EQ(d.FVF, 0x1C4u) << c.Name;
        EXPECT_EQ(d.Count, 4u) << c.Name;
        EXPECT_EQ(d.Flags, 0u) << c.Name;
        EXPECT_EQ(d.Texture, nullptr) << c.Name;
        EXPECT_EQ(d.States.at(D3DRENDERSTATE_ZENABLE), 0u) << c.Name;
        EXPECT_EQ(d.States.at(D3DRENDERSTATE_SRCBLEND), DWORD{D3DBLEND_SRCALPHA}) << c.Name;
        EXPECT_EQ(d.States.at(D3DRENDERSTATE_DESTBLEND), DWORD{D3DBLEND_INVSRCALPHA}) << c.Name;
        // Looked up with find because an opaque draw need not touch this state at all; missing and
        // 0 both count as not blended.
        const auto blend = d.States.find(D3DRENDERSTATE_ALPHABLENDENABLE);
        EXPECT_EQ(blend != d.States.end() && blend->second == 1, c.Blended) << c.Name;
        EXPECT_EQ(d.States.at(D3DRENDERSTATE_TEXTUREFACTOR), c.Factor) << c.Name;
        EXPECT_EQ(Device->RenderStates[D3DRENDERSTATE_ALPHABLENDENABLE], 0u) << c.Name;
        EXPECT_EQ(Device->RenderStates[D3DRENDERSTATE_TEXTUREFACTOR], 0xFF000000u) << c.Name;
        EXPECT_EQ(Device->RenderStates[D3DRENDERSTATE_ZENABLE], c.ZAfter) << c.Name;
    }

    // Corners 0 top left, 1 top right, 2 bottom left, 3 bottom right, each
    // keeping its texture coordinates; sz 0, rhw 0.5, white with alpha 0.
    const std::vector<TD3DTLVertex>& v = Device->Draws[0].Vertices;
    // The corners follow from position plus size: 10 + 64 = 74 across and 20 + 32 = 52 down. Draws
    // was cleared for every case, so these vertices come from the last one.
    const float xs[4] = {10, 74, 10, 74};
    const float ys[4] = {20, 20, 52, 52};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].sx, xs[i]) << i;
        EXPECT_EQ(v[i].sy, ys[i]) << i;
        EXPECT_EQ(v[i].sz, 0.0f) << i;
        EXPECT_EQ(v[i].rhw, 0.5f) << i;
        // The vertex colour carries no opacity, whatever alpha was passed; that value travels in
        // the texture factor.
        EXPECT_EQ(v[i].color, 0x00FFFFFFu) << i;
        EXPECT_EQ(v[i].specular, 0u) << i;
        EXPECT_EQ(v[i].tu, kU[i]) << i;
        EXPECT_EQ(v[i].tv, kV[i]) << i;
    }
}

// Both routines must return quietly when EngineInit was given no TWDirectX.
TEST(EngineWithoutDevice, DeviceRoutinesDoNothing) {
    EngineInit(nullptr);
    TOverlayImage overlay;
    EXPECT_NO_THROW(SetEngineRenderStates());
    EXPECT_NO_THROW(DrawOverlayImage(overlay, 0, 0, 10, 10, 128));
    // The planes of the last update stay.
    UpdateFrustumPlanes(View(MakeVector(0, 0, 0), MakeVector(0, 0, 1)), RaceProjection());
    // Without a device to ask, the overload falls back on the planes just computed. At depth 99
    // they reach about 52 to the side and 41 up, so a box of ±1 is wholly inside.
    EXPECT_EQ(BoxInFrustum(MakeVector(-1, -1, 99), MakeVector(1, 1, 101)), 2);
}

// ---- On a started engine ----------------------------------------------------------------

namespace fs = std::filesystem;

// Two meshes, one inside a moved frame: a quad (a fan of two triangles) and a
// triangle.
const char* const kTwoMeshes = R"(xof 0302txt 0032
Frame Car {
  FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 10.0,0.0,0.0,1.0;; }
  Mesh Body {
    4;
    0.0;0.0;0.0;, 1.0;0.0;0.0;, 1.0;1.0;0.0;, 0.0;1.0;0.0;;
    1;
    4;0,1,2,3;;
  }
}
Mesh Wheel {
  3;
  0.0;0.0;0.0;, 2.0;0.0;0.0;, 0.0;2.0;0.0;;
  1;
  3;0,1,2;;
}
)";

// A headless window with a started TWDirectX (DirectDraw and Direct3D), and a
// folder for the files a test writes.
class StartedEngine : public ::testing::Test {
  protected:
    // The ASSERT lines end the set-up early when the engine does not start; the test body is then
    // skipped, but TearDown still runs.
    void SetUp() override {
        // The process id separates test processes running at the same time, and the counter
        // separates tests within one process.
        Folder = fs::temp_directory_path() /
                 ("velmora_engine_" + std::to_string(::getpid()) + "_" + std::to_string(++Run));
        fs::create_directories(Folder);
        Form = std::make_unique<test_support::TLayerForm>();
        DX = Form->DX;
        ASSERT_TRUE(DX->Direct3DObject) << "the DirectDraw object hands out no Direct3D object";
        DX->DisableDirect3D = false;
        // Images are looked up here by bare name. The closing slash is part of the value because
        // the path is used as a prefix.
        DX->PathImages = Folder.string() + "/";
        DX->StartAll();
        ASSERT_TRUE(DX->Active());
        ASSERT_NE(DX->D3DDeviceObject.Get(), nullptr);
        // Called after the start and the device check, so the engine is given a TWDirectX that
        // already has its device.
        EngineInit(DX);
    }
    // Has to cope with a set-up that stopped half way, hence the tests for null and Active. The
    // engine is stopped and forgotten before the form that owns DX goes.
    void TearDown() override {
        if (DX != nullptr && DX->Active()) {
            DX->StopAll();
        }
        EngineInit(nullptr);
        Form.reset();
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    std::string Write(const std::string& Name, const std::string& Text) const {
        const fs::path path = Folder / Name;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned. Binary mode writes the text byte for byte.
        std::ofstream(path, std::ios::binary) << Text;
        return path.string();
    }

    fs::path Folder;
    std::unique_ptr<test_support::TLayerForm> Form;
    TWDirectX* DX = nullptr;  // owned by Form
    static inline int Run = 0;
};

// A geometry shares its arrays with the model's node by reference count. The test therefore checks
// the sharing while the model lives, then frees the model and reads the data through the
// geometries that remain.
TEST_F(StartedEngine, GeometryOfNamedMeshesOutlivesTheModel) {
    TEngineXObject holder;
    LoadXObject(holder, Write("car.x", kTwoMeshes));
    ASSERT_TRUE(holder.FileLoaded);
    ASSERT_NE(holder.XFileObject, nullptr);
    ScaleXObject(holder, 2, 3, 4);

    struct Case {
        const char* Node;
        uint32_t Vertices;
        uint32_t Indices;
        float X1, Y2;  // vertex 1's x and vertex 2's y after the scale
    };
    // The quad becomes a fan of two triangles, so 4 vertices need 6 indices. The scale 2, 3, 4
    // turns Body's x of 1 into 2 and y of 1 into 3, and Wheel's 2 and 2 into 4 and 6. The frame's
    // shift by 10 does not appear, so the vertices are in the mesh's own space.
    const Case cases[] = {{"Body", 4, 6, 2, 3}, {"Wheel", 3, 3, 4, 6}};
    TGeometry kept[2];
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        TGeometry& g = kept[i];
        GetXObjectGeometry(holder, c.Node, g);
        ASSERT_EQ(g.NumVertices, c.Vertices) << c.Node;
        ASSERT_EQ(g.NumIndices, c.Indices) << c.Node;
        // The arrays may be longer than the counts, so a reader has to stop at NumVertices and
        // NumIndices and not at Length.
        ASSERT_GE(g.Vertices.Length(), static_cast<int>(c.Vertices)) << c.Node;
        ASSERT_GE(g.Indices.Length(), static_cast<int>(c.Indices)) << c.Node;
        EXPECT_FLOAT_EQ(g.Vertices[1].x, c.X1) << c.Node;
        EXPECT_FLOAT_EQ(g.Vertices[2].y, c.Y2) << c.Node;
        for (uint32_t k = 0; k < g.NumIndices; ++k) {
            EXPECT_LT(g.Indices[static_cast<int>(k)], c.Vertices) << c.Node;
        }
        // A change through the geometry reaches the node.
        TCD3DFileObject* node = holder.XFileObject->FindNode(c.Node);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(g.Vertices.SharesWith(node->Vertices)) << c.Node;
    }

    // Names the model lacks (the search is exact) give empty geometry.
    for (const char* name : {"body", "Nothing", "Body "}) {
        // Starts from a filled geometry, so the checks prove that a failed lookup empties it and
        // does not merely leave it alone.
        TGeometry g = kept[0];
        GetXObjectGeometry(holder, name, g);
        EXPECT_EQ(g.NumVertices, 0u) << name;
        EXPECT_EQ(g.NumIndices, 0u) << name;
        EXPECT_TRUE(g.Vertices.Empty()) << name;
        EXPECT_TRUE(g.Indices.Empty()) << name;
    }

    FreeXObject(holder);
    EXPECT_FALSE(holder.FileLoaded);
    EXPECT_EQ(holder.XFileObject, nullptr);
    // A count of 1 shows that the model released its share and that the copies made in the loops
    // above are gone.
    EXPECT_EQ(kept[0].Vertices.RefCount(), 1) << "the geometry is the last holder";
    EXPECT_FLOAT_EQ(kept[0].Vertices[2].x, 2);
    EXPECT_EQ(kept[1].Indices[2], 2);
}

// A failed load must leave the holder in a state that the other routines accept. The old
// FileLoaded flag stays true here, so Active and Root tell whether there is a model to work on.
TEST_F(StartedEngine, FailedLoadKeepsTheInactiveModelAndItsOldFlag) {
    DX->ExceptionIgnore = true;  // the error routine must not stop the engine
    TEngineXObject holder;
    LoadXObject(holder, Write("car.x", kTwoMeshes));
    ASSERT_TRUE(holder.FileLoaded);

    // A reload replaces the loaded model; a failing start raises and leaves the
    // new, inactive component with the flag as it was.
    EXPECT_THROW(LoadXObject(holder, (Folder / "missing.x").string()), Exception);
    EXPECT_TRUE(holder.FileLoaded);
    ASSERT_NE(holder.XFileObject, nullptr);
    EXPECT_FALSE(holder.XFileObject->Active());
    EXPECT_EQ(holder.XFileObject->Root, nullptr);
    // No tree: nothing to scale, and an empty geometry.
    ScaleXObject(holder, 2, 2, 2);
    TGeometry g;
    GetXObjectGeometry(holder, "", g);
    EXPECT_EQ(g.NumVertices, 0u);
    EXPECT_TRUE(g.Vertices.Empty());

    // A broken file fails the same way.
    EXPECT_THROW(LoadXObject(holder, Write("broken.x", "xof 0302txt 0032\nMesh M { 4;")),
                 Exception);
    // The mesh text announces 4 vertices and ends there, so parsing fails although the file
    // exists.
    EXPECT_FALSE(holder.XFileObject->Active());
    FreeXObject(holder);

    // An empty holder.
    TEngineXObject none;
    // A holder that never loaded anything has no component at all, which is a different path from
    // an inactive one.
    ScaleXObject(none, 2, 2, 2);
    GetXObjectGeometry(none, "Body", g);
    EXPECT_EQ(g.NumIndices, 0u);
}

// 8 x 4 BMP: the left half red, the right half white (transparent).
void WriteOverlayBitmap(const fs::path& Path) {
    TBitmap bitmap;
    bitmap.SetSize(8, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            bitmap.PutPixel(x, y, x < 4 ? 0xFFFF0000 : 0xFFFFFFFF);
        }
    }
    bitmap.SaveToFile(Path.string());
}

// The render surface's pixels in a rectangle as 0xRRGGBB.
std::vector<uint32_t> CaptureRGB(IDirectDrawSurface7* Surface, int X0, int Y0, int W, int H) {
    std::vector<uint32_t> rgb;
    DDSURFACEDESC2 desc;
    // DirectDraw checks this size and rejects the lock when it is not set.
    desc.dwSize = sizeof(desc);
    // On failure the vector returned is empty, and the caller's check of its size then stops the
    // test.
    if (Surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) {
        ADD_FAILURE() << "lock";
        return rgb;
    }
    const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
    const int bytes = static_cast<int>(pf.dwRGBBitCount / 8);
    // Cuts a channel out by its mask and stretches it to 0..255, whatever its width. With the mask
    // 0xF800 the shift is 11 and the maximum 31, so 31 becomes 255 and 16 becomes 131.
    auto channel = [](DWORD value, DWORD mask) -> uint32_t {
        // A mask of 0 has no lowest set bit, so the search below would never find an end.
        if (mask == 0) {
            return 0;
        }
        int shift = 0;
        while (((mask >> shift) & 1) == 0) {
            ++shift;
        }
        const DWORD max = mask >> shift;
        return static_cast<uint32_t>(((value & mask) >> shift) * 255 / max);
    };
    for (int y = Y0; y < Y0 + H; ++y) {
        for (int x = X0; x < X0 + W; ++x) {
            // Rows are lPitch bytes apart, which can be more than the width times the pixel size.
            const auto* p = static_cast<const uint8_t*>(desc.lpSurface) +
                            static_cast<ptrdiff_t>(y) * desc.lPitch + x * bytes;
            // Cleared first because a 16 or 24-bit pixel fills only the low bytes; the copy takes
            // at most the 4 bytes that v holds.
            DWORD v = 0;
            std::memcpy(&v, p, static_cast<size_t>(bytes));
            rgb.push_back(channel(v, pf.dwRBitMask) << 16 | channel(v, pf.dwGBitMask) << 8 |
                          channel(v, pf.dwBBitMask));
        }
    }
    Surface->Unlock(nullptr);
    return rgb;
}

// The overlay drawn opaque at (2, 2) and at alpha 128 at (12, 2), 8 x 4 each,
// over a blue background; captured 22 x 8 from the corner (the golden image
// fixtures/d3dengine/overlay.ppm).
//
// At 255 blending stays off, so the transparent white shows as white. At 128
// the race's ALPHAOP (BLENDFACTORALPHA of texture and factor) gives
// 0.5·a + 0.25: red at 0.75 over the blue, the white at 0.25. Pixel centres
// lie on whole coordinates, so columns 2 and 6 are half the neighbour texel
// (the texture wraps).
constexpr int kShotW = 22, kShotH = 8;

// Goes the whole way from a bitmap on disk to pixels on the render surface: load, draw twice
// inside one scene, check the states left behind, then compare the captured corner with the stored
// image.
TEST_F(StartedEngine, OverlayImagesDrawnAtTheirPlaceWithTheirAlpha) {
    WriteOverlayBitmap(Folder / "badge.bmp");
    TOverlayImage overlay;
    CreateOverlayImage(overlay, "badge.bmp");
    ASSERT_NE(overlay.Texture, nullptr);
    EXPECT_TRUE(overlay.Texture->Active());
    EXPECT_TRUE((overlay.Texture->Flags & d3dTRANSPARENTWHITE) != 0);
    EXPECT_EQ(overlay.Vertices[3].tu, 1.0f);
    EXPECT_EQ(overlay.Vertices[3].tv, 1.0f);

    IDirect3DDevice7* device = DX->D3DDeviceObject.Get();
    // Needed before the draws, because the overlay's alpha relies on the stage's ALPHAOP set here,
    // and so that z is on and its return can be checked.
    SetEngineRenderStates();
    DX->ClearViewPort(0xFF0000FF);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The first image covers columns 2 to 9 and the second 12 to 19, both on rows 2 to 5, so the
    // 22 x 8 capture keeps a border of background 2 pixels wide around each.
    DrawOverlayImage(overlay, 2, 2, 8, 4, 255);
    // At half alpha red over blue comes to about (191, 0, 64), and the transparent white to about
    // (64, 64, 255).
    DrawOverlayImage(overlay, 12, 2, 8, 4, 128);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // Each variable starts with a value other than the one expected, so a query that writes
    // nothing fails the checks below.
    DWORD blend = 1, factor = 0, z = 0;
    device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &blend);
    device->GetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, &factor);
    device->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
    EXPECT_EQ(blend, 0u);
    EXPECT_EQ(factor, 0xFF000000u);
    EXPECT_EQ(z, 1u) << "SetEngineRenderStates switched z on; the overlay puts it back";

    const std::vector<uint32_t> got =
        CaptureRGB(DX->RenderSurface->DDSurface(), 0, 0, kShotW, kShotH);
    // Fatal, since a capture that failed has no pixels to compare.
    ASSERT_EQ(got.size(), static_cast<size_t>(kShotW * kShotH));
    std::vector<uint8_t> rgb;
    // The comparison takes bytes in the order red, green, blue, so each pixel is split from the
    // top down: 22 · 8 · 3 = 528 bytes in all.
    for (uint32_t c : got) {
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
    }
    // The windowed target is 32-bit and the image is drawn the same way on
    // every run: 2 levels only let a blend round one level the other way,
    // while an overlay alpha 5% off (122 for 128: up to 6 levels) fails.
    golden_image::ExpectFile("d3dengine/overlay.ppm", rgb, kShotW, kShotH, 3, 2, 0);
    // Freed while the engine is still running; TearDown stops it only afterwards.
    FreeOverlayImage(overlay);
    EXPECT_EQ(overlay.Texture, nullptr);
}

}  // namespace
