// TWDirectX on a headless form: start and stop in a window and full screen,
// the stage failures made by the DirectDraw failure hook, focus and idle
// handling, errors, the log, and the selection lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "platform/backend/backend.h"
#include "platform/d3d/d3d_testing.h"
#include "platform/d3d/d3derr.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/dinput/dinput.h"
#include "platform/dinput/dinput_testing.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_testing.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/window.h"
#include "tests/support/headless.h"

namespace {

// The initializer runs during static initialization, before gtest enters a test body, so the
// global Application that the fixtures and forms below use is already the headless one.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// What the game's handler keeps: 15, 16 or 32 bits, at least 640 x 480; the
// windowed entry is judged the same way.
void GameAcceptVideoMode(TObject*, const TVideoModeInfo& Mode, bool& Accept) {
    // Accept is overwritten, not combined with its incoming value, so this expression alone
    // decides. 640 x 480 x 16 passes; 640 x 480 x 8 fails on depth, and a 320 x 200 mode fails on
    // size at any depth.
    Accept = Mode.Bits != 8 && Mode.Bits != 24 && Mode.Width >= 640 && Mode.Height >= 480;
}

// A form as the designer would stream it: a TWDirectX and four combo boxes
// owned by the form, the references set, then Loaded. Its client area is
// 640 x 480 at (103, 126) on the screen.
class TTestForm : public TForm {
  public:
    // Configure runs between BeginLoading and EndLoading. Whatever has to influence the filling of
    // the driver, mode, device and z-buffer lists must be set there; a property changed after the
    // constructor finds the lists already built.
    explicit TTestForm(const std::function<void(TTestForm&)>& Configure = nullptr)
        : TForm(nullptr) {
        BeginLoading();
        // The frame takes 6 pixels of the width and 29 of the height: 646 - 6 = 640 and 509 - 29 =
        // 480. Tests that expect an output of 640 x 480 depend on these numbers.
        SetBounds(100, 100, 646, 509);
        // The form is the Owner, so it frees the component. Tests therefore hold plain references
        // to it and must not use them after the form is gone.
        DX = new TWDirectX(this);
        Drivers = MakeCombo();
        Devices = MakeCombo();
        Modes = MakeCombo();
        ZBuffers = MakeCombo();
        // The boxes are linked before EndLoading, so the lists built while loading reach them as
        // well.
        DX->ComboBoxDrivers = Drivers;
        DX->ComboBoxD3DDevices = Devices;
        DX->ComboBoxVideoModes = Modes;
        DX->ComboBoxZBuffer = ZBuffers;
        // Set before Configure is called, so a test can replace the handler with its own, as
        // VideoModesFollowTheAcceptHandler does.
        DX->OnAcceptVideoMode = GameAcceptVideoMode;
        DX->OnAfterStop = [this](TObject*) { ++AfterStops; };
        DX->OnAfterStart = [this](TObject*) { ++AfterStarts; };
        DX->OnBeforeStart = [this](TObject*) { ++BeforeStarts; };
        // Runs after the defaults above, so a test's settings win over them. An empty function is
        // skipped, since calling one would throw.
        if (Configure) {
            Configure(*this);
        }
        // Ends the load. Tests read the lists and the DirectDraw object straight after
        // construction, with no further call in between.
        EndLoading();
    }

    // Compares whole names and returns the first match, or -1 when the mode was refused or is not
    // offered. Callers use the -1 itself to check that a mode is absent.
    int ModeIndex(const std::string& Name) const {
        for (int i = 0; i < DX->VideoModeCount(); ++i) {
            if (DX->VideoModeName(i) == Name) {
                return i;
            }
        }
        return -1;
    }
    // Selects the mode but starts nothing. It must be called after the form is constructed,
    // because it looks the mode up in the list made by the load.
    void SelectFullScreen(int32_t Backsurfaces = 1) {
        DX->WriteBacksurfaces(Backsurfaces);
        DX->SetVideoMode(ModeIndex("640 x 480 x 16"));
        // Catches a missing 640 x 480 x 16 entry: ModeIndex then gives -1 and the selection does
        // not become full screen. ASSERT_TRUE returns from this helper, not from the test that
        // called it.
        ASSERT_TRUE(DX->IsFullScreen());
    }

    TWDirectX* DX = nullptr;
    TComboBox* Drivers = nullptr;
    TComboBox* Devices = nullptr;
    TComboBox* Modes = nullptr;
    TComboBox* ZBuffers = nullptr;
    int AfterStops = 0;
    int AfterStarts = 0;
    int BeforeStarts = 0;

  private:
    // Owner and parent are two separate relations in VCL: the constructor argument makes the form
    // free the box, and SetParent places it in the form's window.
    TComboBox* MakeCombo() {
        auto* combo = new TComboBox(this);
        combo->SetParent(this);
        return combo;
    }
};

// ExtractFilePath keeps the trailing separator, so the name can be appended directly. The result
// matches a LogFile given as a bare name, which the component puts beside the executable.
std::string LogPath(const std::string& Name) {
    return ExtractFilePath(Application->ExeName()) + Name;
}

// Binary mode keeps CR LF as it stands, which LogMessages has to see. A file that does not exist
// gives an empty string, and so an empty list of messages.
std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The messages of the log, each line checked for "dd.mm.yyyy hh:nn:ss " and CR LF.
std::vector<std::string> LogMessages(const std::string& Path) {
    const std::string text = ReadFile(Path);
    static const std::regex stamp(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
    std::vector<std::string> messages;
    size_t start = 0;
    // Lines are cut at CR LF, not at a lone CR, because error texts contain CR themselves. A
    // message ending in CR is stored as CR CR LF; the search matches at the second CR, so the
    // first stays part of the message.
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // The expectation does not end the function, so the break below is needed: without it,
        // npos would be used as a position.
        EXPECT_NE(end, std::string::npos) << "line without CR LF";
        if (end == std::string::npos) {
            break;
        }
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        // The stamp is 20 characters long: 10 for the date, a space, 8 for the time and a space. A
        // line with nothing after the stamp becomes an empty message.
        messages.push_back(line.size() > 20 ? line.substr(20) : "");
        start = end + 2;
    }
    return messages;
}

// Matches whole messages, not parts of them, so an expected text must include a trailing CR if the
// log has one.
bool Contains(const std::vector<std::string>& Lines, const std::string& Line) {
    for (const std::string& l : Lines) {
        if (l == Line) {
            return true;
        }
    }
    return false;
}

// Base fixture of the tests here. The failure hooks, call counters, message boxes and Application
// are process-wide state, so they are put back around each test; the form itself belongs to the
// test body.
class WDirectXTest : public testing::Test {
  protected:
    void SetUp() override {
        // Call counts and live-object counts are compared with absolute numbers, so they must
        // start from a known state.
        ddraw_testing::Reset();
        d3d_testing::Reset();
        dinput_testing::Reset();
        dsound_testing::Reset();
        backend::ClearMessageBoxes();
    }
    void TearDown() override {
        // Reset again afterwards, because some tests arm a failure with a count of -1, which would
        // otherwise stay armed for whatever runs next in the process.
        ddraw_testing::Reset();
        d3d_testing::Reset();
        dinput_testing::Reset();
        dsound_testing::Reset();
        // The test body's locals are gone by now. A handler left on the global Application could
        // still refer to them, so it is dropped here.
        Application->OnIdle = nullptr;
    }
};

// ---- Start and stop ----------------------------------------------------------------------

TEST_F(WDirectXTest, StartAllWindowedThenStopAllAndRestart) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    // Establishes the precondition: after a plain load the windowed entry is the selected one.
    ASSERT_EQ(dx.VideoModeName(dx.VideoModeIndex()), "Windowed");
    // Asks for a back buffer on purpose. In a window that must not lead to a flip chain, and the
    // surface count below would show it if it did.
    dx.WriteBacksurfaces(1);

    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    // 22 is the stage of a completed start. A failed or stopped component reports 0, as the checks
    // after StopAll and in the failure tests show.
    EXPECT_EQ(dx.StartStage(), 22);
    EXPECT_EQ(form.BeforeStarts, 1);
    EXPECT_EQ(form.AfterStarts, 1);
    EXPECT_TRUE(dx.Primary->Active());
    // A window has no flip chain: Back1 holds the off-screen 3D surface of the
    // client's size and is the render surface.
    EXPECT_TRUE(dx.Back1->Active());
    EXPECT_EQ(dx.Back1->Width(), 640);
    EXPECT_EQ(dx.RenderSurface, dx.Back1);
    EXPECT_NE(dx.D3DDeviceObject.Get(), nullptr);
    EXPECT_EQ(ddraw_testing::CooperativeLevel(), DDSCL_NORMAL);
    EXPECT_EQ(ddraw_testing::CallCount("SetDisplayMode"), 0);
    // The two are the primary and the off-screen 3D surface. A z-buffer would make a third, but it
    // is not requested here.
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 2);
    EXPECT_EQ(dx.OutputClientRect.left, 0);
    EXPECT_EQ(dx.OutputClientRect.right, 640);
    EXPECT_EQ(dx.OutputClientRect.bottom, 480);
    // Maps the client's top left corner to the screen, (103, 126) for this form. The client
    // rectangle starts at 0, 0 while the screen rectangle is offset by that point.
    POINT origin{0, 0};
    ClientToScreen(form.Handle(), &origin);
    EXPECT_EQ(dx.OutputScreenRect.left, origin.x);
    EXPECT_EQ(dx.OutputScreenRect.top, origin.y);
    EXPECT_EQ(dx.OutputWidth(), 640);
    EXPECT_EQ(dx.OutputHeight(), 480);
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    EXPECT_FALSE(dx.FormStyleChanged());
    ASSERT_NE(dx.Surfaces(), nullptr);

    dx.StopAll();
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(dx.StartStage(), 0);
    EXPECT_FALSE(dx.Primary->Active());
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
    EXPECT_EQ(dx.Surfaces(), nullptr);
    EXPECT_EQ(form.AfterStops, 1);
    // Stage > 4 holds after a windowed run too.
    EXPECT_EQ(ddraw_testing::CallCount("RestoreDisplayMode"), 1);

    // A stop must leave the component reusable: the wrappers come up again without the form being
    // reloaded.
    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    EXPECT_TRUE(dx.Primary->Active());
    EXPECT_EQ(form.AfterStarts, 2);
    dx.StopAll();
}

TEST_F(WDirectXTest, StopAllWhenNothingStartedStillRaisesOnAfterStop) {
    TTestForm form;
    // Clears the counters after the load, so the zero counts at the end speak about StopAll alone.
    ddraw_testing::Reset();
    // Installs a handler that is not the component's. StopAll clears Application->OnIdle whoever
    // set it, even when nothing was started.
    Application->OnIdle = [](TObject*, bool&) {};
    form.DX->StopAll();
    EXPECT_FALSE(form.DX->Active());
    EXPECT_FALSE(Application->OnIdle);
    EXPECT_EQ(form.AfterStops, 1);
    // The stage is 0, so neither the display mode nor the cooperative level was taken, and StopAll
    // must not try to give them back.
    EXPECT_EQ(ddraw_testing::CallCount("RestoreDisplayMode"), 0);
    EXPECT_EQ(ddraw_testing::CallCount("SetCooperativeLevel"), 0);
}

// Follows the form through a full-screen run. StartAll changes border, style, window state and
// bounds, and StopAll has to restore each of them from what was saved before the change.
TEST_F(WDirectXTest, StartAllFullScreenTakesTheFormAndGivesItBack) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    form.SelectFullScreen(1);
    // The fields are filled with left, top, width and height, so right and bottom hold sizes here,
    // not edges. The comparisons after StopAll read them that way.
    const TRect before{form.Left(), form.Top(), form.Width(), form.Height()};

    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    EXPECT_EQ(form.BorderStyle(), bsNone);
    EXPECT_EQ(form.FormStyle(), fsStayOnTop);
    EXPECT_EQ(form.WindowState(), wsMaximized);
    EXPECT_TRUE(dx.FormStyleChanged());
    EXPECT_EQ(ddraw_testing::CooperativeLevel(), 0x17u);
    int w = 0, h = 0, bits = 0;
    // Reads back the mode that was really set, not the one selected, so a start that skipped
    // SetDisplayMode would show up here.
    ddraw_testing::DisplayMode(w, h, bits);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(bits, 16);
    EXPECT_TRUE(dx.Back1->Active());
    EXPECT_EQ(dx.RenderSurface, dx.Back1);
    // In full screen the output starts at the screen's origin, without the window offset of a
    // windowed run.
    EXPECT_EQ(dx.OutputScreenRect.left, 0);
    EXPECT_EQ(dx.OutputScreenRect.right, 640);
    EXPECT_EQ(dx.OutputClientRect.bottom, 480);

    // A second StartAll while started changes nothing, and must not forget
    // that the form is to be given back.
    dx.StartAll();
    // OnBeforeStart is raised before StartAll finds that it is already active, so the second call
    // counts as well.
    EXPECT_EQ(form.BeforeStarts, 2);
    EXPECT_TRUE(dx.FormStyleChanged());

    dx.StopAll();
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    EXPECT_EQ(form.FormStyle(), fsNormal);
    EXPECT_EQ(form.WindowState(), wsNormal);
    // The position is compared too: a maximized form moves, so restoring the style alone would
    // leave it in the wrong place.
    EXPECT_EQ(form.Left(), before.left);
    EXPECT_EQ(form.Top(), before.top);
    EXPECT_EQ(form.Width(), before.right);
    EXPECT_EQ(form.Height(), before.bottom);
    EXPECT_EQ(ddraw_testing::CooperativeLevel(), DDSCL_NORMAL);
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
    EXPECT_FALSE(dx.Back1->Active());
}

// Each back buffer is reached from the one before it. Asking the primary three times would give
// the same surface each time, which the comparisons of neighbouring wrappers would reveal.
TEST_F(WDirectXTest, ThreeBackBuffersWalkTheFlipChain) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    form.SelectFullScreen(3);
    dx.StartAll();
    ASSERT_TRUE(dx.Back1->Active());
    ASSERT_TRUE(dx.Back2->Active());
    ASSERT_TRUE(dx.Back3->Active());
    EXPECT_NE(dx.Back1->DDSurface(), dx.Back2->DDSurface());
    EXPECT_NE(dx.Back2->DDSurface(), dx.Back3->DDSurface());
    dx.StopAll();
    EXPECT_FALSE(dx.Back3->Active());
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

// Separates the cooperative level from the display mode: exclusive access is taken although the
// component stays windowed, so the level alone must not trigger a mode change, back buffers or a
// new form style.
TEST_F(WDirectXTest, AlwaysExclusiveInAWindowMakesNoFlipChain) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    // Without Direct3D, Back1 would wrap only a back buffer.
    dx.DisableDirect3D = true;
    dx.dxCoopLevel = dxclAlwaysExclusive;
    dx.WriteBacksurfaces(1);
    dx.StartAll();
    // The same level that the full-screen test expects, but here with no SetDisplayMode call.
    EXPECT_EQ(ddraw_testing::CooperativeLevel(), 0x17u);
    EXPECT_EQ(ddraw_testing::CallCount("SetDisplayMode"), 0);
    EXPECT_FALSE(dx.Back1->Active());
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    dx.StopAll();
}

TEST_F(WDirectXTest, ColorKeyAndBacksurfacesWriters) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    dx.WriteBacksurfaces(3);
    // Values outside 0 to 3 are ignored, not clamped. After 3, 4 and -1 the property is still 3;
    // clamping -1 would have left 0.
    dx.WriteBacksurfaces(4);
    dx.WriteBacksurfaces(-1);
    EXPECT_EQ(dx.Backsurfaces(), 3);
    dx.WriteBacksurfaces(0);
    EXPECT_EQ(dx.Backsurfaces(), 0);

    // Written while stopped, the key is only remembered: no surface exists to receive it. The
    // following start hands it to the primary.
    dx.WriteColorKey(clRed);
    EXPECT_EQ(ddraw_testing::CallCount("SetColorKey"), 0);
    dx.StartAll();
    EXPECT_EQ(dx.Primary->ColorKey(), clRed);
    // While started, the writer goes through to the live surface at once, with no restart.
    dx.WriteColorKey(clBlue);
    EXPECT_EQ(dx.Primary->ColorKey(), clBlue);
    DDCOLORKEY key{};
    ASSERT_EQ(dx.Primary->DDSurface()->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    // The surface holds the key as a pixel value in its own format, not as a TColor, so the
    // expected value is converted by the same surface.
    EXPECT_EQ(key.dwColorSpaceLowValue, dx.Primary->ColorToPixelProc(clBlue));
    dx.StopAll();
}

// ---- Stage failures --------------------------------------------------------------------------

struct StageCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and contain only
    // letters and digits, as gtest demands.
    const char* Name;
    // Set before the form loads: the rule also covers GetCOM.
    const char* FailAtLoad;
    // Armed after the form has loaded, so it hits StartAll only. Null when the case fails by other
    // means.
    const char* FailMethod;
    // How many matching calls succeed before the failing one. For GetAttachedSurface, 0 hits
    // Back1, 1 hits Back2 and 2 hits Back3.
    int Skip;
    HRESULT Code;
    bool FullScreen;
    int32_t Backsurfaces;
    // Run while the form is loading, after its defaults are set. It may also arm hooks of its own,
    // as the DirectSound and DirectInput cases do.
    std::function<void(TWDirectX&)> Configure;
    // The complete exception message, compared character for character, including a trailing CR
    // where the stage has no error code to describe.
    std::string Text;
    // Teardown the stage reached: RestoreDisplayMode and the second
    // SetCooperativeLevel of StopAll.
    int Restores;
    bool CoopBackToNormal;
    // A Direct3D call made to fail (with Code) instead of FailMethod.
    const char* FailDirect3D = nullptr;
};

// Builds the expected text as context, one CR and the description of the code. The same layout
// serves exception messages, LastError and log lines.
std::string DD(const std::string& Context, HRESULT Code) {
    return Context + "\r" + DirectDrawErrorText(Code);
}

// Looks the code up in the Direct3D table. The stage decides the table, not the code: the 3D
// surface stage reports a DDERR code through this one.
std::string D3(const std::string& Context, HRESULT Code) {
    return Context + "\r" + Direct3DErrorText(Code);
}

// The software device with a z-buffer, in a window.
void WithDirect3D(TWDirectX& dx) {
    dx.DisableDirect3D = false;
    dx.UseZBuffer = true;
}

// gtest finds this by argument-dependent lookup and prints the name of a failing case. Without it,
// it would dump the bytes of the structure.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.Name;
}

// Takes the resets from WDirectXTest and the row from WithParamInterface, so each row starts with
// fresh hooks and counters.
class StageFailureTest : public WDirectXTest, public testing::WithParamInterface<StageCase> {};

// One body for every stage: arm the failure, start, pass the exception on as the application
// would, then check that nothing is left. The row supplies only what differs, namely the text and
// how much teardown the reached stage calls for.
TEST_P(StageFailureTest, FailsWithTheStageTextAndTearsDownWhatItReached) {
    const StageCase& c = GetParam();
    if (c.FailAtLoad != nullptr) {
        // Armed before the form exists, because loading already creates the DirectDraw and
        // Direct3D objects. The count of -1 keeps the failure in force for later attempts too.
        ddraw_testing::FailCall(c.FailAtLoad, c.Code, 0, -1);
    }
    TTestForm form([&](TTestForm& f) {
        // Error level is set for the check further down that a stage failure leaves no log file at
        // this level.
        f.DX->LogType = dxlogError;
        if (c.Configure) {
            c.Configure(*f.DX);
        }
    });
    TWDirectX& dx = *form.DX;
    if (c.FullScreen) {
        form.SelectFullScreen(c.Backsurfaces);
    } else {
        dx.WriteBacksurfaces(c.Backsurfaces);
    }
    // As in the full-screen test, right and bottom hold the width and height.
    const TRect before{form.Left(), form.Top(), form.Width(), form.Height()};
    const std::string log = LogPath(dx.LogFile);
    // Removes what an earlier run or the load may have left, so the file's absence at the end says
    // something about StartAll.
    std::remove(log.c_str());
    // Calls made before this point are subtracted later, so only those of the start and its
    // teardown are judged.
    const int coopBefore = ddraw_testing::CallCount("SetCooperativeLevel");
    if (c.FailMethod != nullptr) {
        // Armed only now, so that calls made during the load cannot use up Skip or the single
        // failure.
        ddraw_testing::FailCall(c.FailMethod, c.Code, c.Skip, 1);
    }
    if (c.FailDirect3D != nullptr) {
        d3d_testing::FailCall(c.FailDirect3D, c.Code, c.Skip, 1);
    }

    // Stays empty if nothing is thrown, which then fails the text comparison as well.
    std::string message;
    try {
        dx.StartAll();
        ADD_FAILURE() << "StartAll did not fail";
    } catch (Exception& e) {
        message = e.Message;
        // What the application's loop does with it.
        Application->HandleException(&dx);
    }
    EXPECT_EQ(message, c.Text);
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(dx.StartStage(), 0);
    EXPECT_EQ(dx.Surfaces(), nullptr);
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
    EXPECT_FALSE(dx.Primary->Active());
    EXPECT_FALSE(dx.Back1->Active());
    EXPECT_FALSE(dx.Back2->Active());
    // The render surface may be unset or may still name an inactive wrapper; both are accepted,
    // since it depends on how far the start came.
    EXPECT_TRUE(dx.RenderSurface == nullptr || !dx.RenderSurface->Active());
    EXPECT_EQ(dx.D3DDeviceObject.Get(), nullptr);
    EXPECT_EQ(dx.ZBufferSurface.Get(), nullptr);
    // 1 once the start has got past the display mode stage, otherwise 0. The second StopAll, made
    // by the exception handler, finds stage 0 and adds nothing.
    EXPECT_EQ(ddraw_testing::CallCount("RestoreDisplayMode"), c.Restores);
    const int coopCalls = ddraw_testing::CallCount("SetCooperativeLevel") - coopBefore;
    // A failing SetCooperativeLevel is called once and has nothing to undo. When a later stage
    // fails, the count is 2: one call to take the level and one from StopAll to set it back to
    // normal. Without DirectDraw there is no call at all.
    EXPECT_EQ(coopCalls, (dx.DisableDirectDraw || dx.DirectDraw() == nullptr)
                             ? 0
                             : (c.CoopBackToNormal ? 2 : 1));
    if (!dx.DisableDirectDraw && dx.DirectDraw() != nullptr) {
        EXPECT_EQ(ddraw_testing::CooperativeLevel(), DDSCL_NORMAL);
    }
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    EXPECT_EQ(form.FormStyle(), fsNormal);
    EXPECT_EQ(form.WindowState(), wsNormal);
    EXPECT_EQ(form.Left(), before.left);
    EXPECT_EQ(form.Width(), before.right);
    // Once by the failed start, once by the application's exception handler.
    EXPECT_EQ(form.AfterStops, 2);
    // StartAll's own failures are not RaiseError's: nothing in LastError,
    // nothing in an error-level log; the box shows an empty line above the text.
    EXPECT_EQ(dx.LastError, "");
    EXPECT_FALSE(std::ifstream(log).good());
    ASSERT_EQ(backend::MessageBoxes().size(), 1u);
    EXPECT_EQ(backend::MessageBoxes()[0].text, "\r" + c.Text);
    EXPECT_EQ(backend::MessageBoxes()[0].caption, "Exception");
    EXPECT_EQ(backend::MessageBoxes()[0].kind, backend::MessageBoxKind::Error);
}

const HRESULT kBusy = DDERR_SURFACEBUSY;

// The rows follow the order of the stages. Restores changes from 0 to 1 between DisplayMode, where
// the mode was not yet set, and Primary. It is 0 again for NoDirectInput, because that case runs
// with DirectDraw disabled.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageFailureTest,
    testing::Values(
        StageCase{"NoDirectDraw", "DirectDrawCreateEx", nullptr, 0, DDERR_NODIRECTDRAWHW, false, 0,
                  nullptr, "TWDirectX.StartAll - No COM for DirectDraw\r", 0, false},
        StageCase{
            "CoopLevel", nullptr, "SetCooperativeLevel", 0, DDERR_EXCLUSIVEMODEALREADYSET, false, 0,
            nullptr,
            DD("TWDirectX.StartAll - Setting DirectDraw coop level", DDERR_EXCLUSIVEMODEALREADYSET),
            0, false},
        StageCase{"DisplayMode", nullptr, "SetDisplayMode", 0, DDERR_INVALIDMODE, true, 1, nullptr,
                  DD("TWDirectX.StartAll - Setting display mode", DDERR_INVALIDMODE), 0, true},
        StageCase{"Primary", nullptr, "CreateSurface", 0, DDERR_OUTOFVIDEOMEMORY, true, 1, nullptr,
                  DD("TWDirectX.StartAll - Creating Primary", DDERR_OUTOFVIDEOMEMORY), 1, true},
        StageCase{"Back1", nullptr, "GetAttachedSurface", 0, DDERR_NOTFOUND, true, 1, nullptr,
                  DD("TWDirectX.StartAll - Creating Back1", DDERR_NOTFOUND), 1, true},
        StageCase{"Back2", nullptr, "GetAttachedSurface", 1, kBusy, true, 2, nullptr,
                  DD("TTWDirectX.StartAll - Creating Back2", kBusy), 1, true},
        StageCase{"Back3", nullptr, "GetAttachedSurface", 2, kBusy, true, 3, nullptr,
                  DD("TWDirectX.StartAll - Creating Back3", kBusy), 1, true},
        // The DirectDraw object answers no Direct3D object.
        StageCase{"NoDirect3D", "QueryInterface", nullptr, 0, E_NOINTERFACE, false, 0,
                  [](TWDirectX& dx) { dx.DisableDirect3D = false; },
                  "TWDirectX.StartAll - No COM for Direct3D\r", 1, true},
        StageCase{"Create3DSurface", nullptr, "CreateSurface", 1, DDERR_OUTOFMEMORY, false, 0,
                  WithDirect3D, D3("TWDirectX.StartAll - Create 3D surface", DDERR_OUTOFMEMORY), 1,
                  true},
        StageCase{"AttachZBuffer", nullptr, "AddAttachedSurface", 0, DDERR_CANNOTATTACHSURFACE,
                  false, 0, WithDirect3D,
                  DD("TWDirectX.StartAll - Attached Z buffer)", DDERR_CANNOTATTACHSURFACE), 1,
                  true},
        StageCase{"Create3DDevice", nullptr, nullptr, 0, D3DERR_INVALID_DEVICE, false, 0,
                  WithDirect3D, D3("TWDirectX.StartAll - Create 3D Device", D3DERR_INVALID_DEVICE),
                  1, true, "CreateDevice"},
        StageCase{"SetViewport", nullptr, nullptr, 0, D3DERR_INVALIDCURRENTVIEWPORT, false, 0,
                  WithDirect3D,
                  D3("TWDirectX.StartAll - Set ViewPort", D3DERR_INVALIDCURRENTVIEWPORT), 1, true,
                  "SetViewport"},
        StageCase{"NoDirectSound", nullptr, nullptr, 0, 0, true, 1,
                  [](TWDirectX& dx) {
                      // Enables the stage and makes creation fail, both while loading, so StartAll
                      // finds no DirectSound object. The row is full screen, so this late failure
                      // also has to give the form back.
                      dx.DisableDirectSound = false;
                      dsound_testing::FailCreate(DSERR_NODRIVER);
                  },
                  "TWDirectX.StartAll - No COM for DirectSound\r", 1, true},
        StageCase{"NoDirectInput", nullptr, nullptr, 0, 0, false, 0,
                  [](TWDirectX& dx) {
                      // With DirectDraw and Direct3D off, the start reaches the input stage
                      // without creating a surface. The teardown then has no display mode and no
                      // cooperative level to restore.
                      dx.DisableDirectDraw = true;
                      dx.DisableDirect3D = true;
                      dx.DisableDirectInput = false;
                      dinput_testing::FailCall("DirectInputCreateEx", DIERR_DEVICENOTREG);
                  },
                  "TWDirectX.StartAll - No COM for DirectInput\r", 0, false}),
    [](const testing::TestParamInfo<StageCase>& info) { return info.param.Name; });

// A wrapper whose colour key fails raises from inside stage 5: the start still
// tears down by that stage (display mode and exclusive level given back).
TEST_F(WDirectXTest, PrimaryColorKeyFailureTearsDownByItsStage) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    form.SelectFullScreen(1);
    // One failure only, on the first SetColorKey. It is raised inside the primary's wrapper, not
    // by StartAll's own check of a result.
    ddraw_testing::FailCall("SetColorKey", DDERR_NOCOLORKEYHW, 0, 1);
    EXPECT_THROW(dx.StartAll(), Exception);
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(dx.StartStage(), 0);
    EXPECT_EQ(ddraw_testing::CallCount("RestoreDisplayMode"), 1);
    EXPECT_EQ(ddraw_testing::CooperativeLevel(), DDSCL_NORMAL);
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    // Unlike StartAll's own stage failures, this one passes through RaiseError, which records it
    // in LastError.
    EXPECT_FALSE(dx.LastError.empty());
    // Tests that LastError ends with a CR and the description. The last match must begin at the
    // size minus the description's length minus 1 for the CR: in "ctx" CR "ABC", 7 characters
    // long, that is position 3.
    EXPECT_EQ(dx.LastError.rfind("\r" + DirectDrawErrorText(DDERR_NOCOLORKEYHW)),
              dx.LastError.size() - DirectDrawErrorText(DDERR_NOCOLORKEYHW).size() - 1);
}

// ---- The component passes ---------------------------------------------------------------------

TEST_F(WDirectXTest, StartsAndStopsTheOwnersPaletteAndClipper) {
    TWDirectDrawPalette* palette = nullptr;
    TWDirectDrawClipper* clipper = nullptr;
    TTestForm form([&](TTestForm& f) {
        // Created while loading and owned by the form, which is how StartAll finds them: it walks
        // its owner's components.
        palette = new TWDirectDrawPalette(&f);
        clipper = new TWDirectDrawClipper(&f);
    });
    // Not owned by the form: the application's own business.
    TWDirectDrawClipper loose(nullptr);
    form.DX->StartAll();
    EXPECT_TRUE(palette->Active());
    EXPECT_TRUE(clipper->Active());
    // The loose clipper has no owner, so the pass does not reach it.
    EXPECT_FALSE(loose.Active());
    form.DX->StopAll();
    EXPECT_FALSE(palette->Active());
    EXPECT_FALSE(clipper->Active());
    // The DirectDraw object itself outlives StopAll and is the one object left. Palette, clipper
    // and surfaces must be gone.
    EXPECT_EQ(ddraw_testing::LiveObjects(), 1);

    // With DirectDraw disabled the start still succeeds, but components that need DirectDraw are
    // left out of the pass.
    form.DX->DisableDirectDraw = true;
    form.DX->StartAll();
    EXPECT_TRUE(form.DX->Active());
    EXPECT_FALSE(palette->Active());
    form.DX->StopAll();
}

// Stage 21: the palette started before the failing clipper is stopped again,
// so nothing keeps using what StopAll frees; the box shows the clipper's text
// above the stage text.
TEST_F(WDirectXTest, FailingComponentStopsTheOnesStartedBefore) {
    TWDirectDrawPalette* palette = nullptr;
    TTestForm form([&](TTestForm& f) {
        // The palette is created before the clipper, so it comes first among the owner's
        // components and is already running when the clipper fails.
        palette = new TWDirectDrawPalette(&f);
        new TWDirectDrawClipper(&f);
    });
    TWDirectX& dx = *form.DX;
    // Fails once, so that the second StartAll below can prove that the component recovers.
    ddraw_testing::FailCall("CreateClipper", DDERR_OUTOFMEMORY, 0, 1);
    std::string message;
    try {
        dx.StartAll();
    } catch (Exception& e) {
        message = e.Message;
        // Called inside the catch block because it receives only the sender, so the exception has
        // to be the current one.
        Application->HandleException(&dx);
    }
    // This stage has a fixed text with no code of its own. The cause is in LastError, which the
    // box puts in front of it.
    EXPECT_EQ(message, "TWDirectX.StartAll - Failed to start other component");
    EXPECT_FALSE(dx.Active());
    EXPECT_FALSE(palette->Active());
    EXPECT_EQ(ddraw_testing::LiveObjects(), 1);
    const std::string componentText = DirectDrawErrorText(DDERR_OUTOFMEMORY);
    ASSERT_EQ(backend::MessageBoxes().size(), 1u);
    const std::string box = backend::MessageBoxes()[0].text;
    // The CRs on both sides pin the description between the clipper's context and the stage text.
    EXPECT_NE(box.find("\r" + componentText + "\r"), std::string::npos) << box;
    EXPECT_EQ(box.substr(box.size() - message.size()), message);
    // Shown once: the next box does not repeat it.
    EXPECT_EQ(dx.LastError, "");

    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    EXPECT_TRUE(palette->Active());
    dx.StopAll();
}

// A layer component of a kind still to come, as the passes see it.
class TProbe : public TComponent, public TWDXStartable {
  public:
    // The journal is held by reference and must outlive the probe. In the test it is declared
    // before the form, so the form, and the probes it owns, are destroyed first.
    TProbe(TComponent* AOwner, std::vector<std::string>& Journal, const std::string& Name,
           TdxPart Part, int Pass, bool Wanted = true)
        : TComponent(AOwner), FJournal(Journal), FPart(Part), FPass(Pass), FWanted(Wanted) {
        // The parameter hides the member of the same name, hence the explicit this.
        this->Name = Name;
    }
    TdxPart StartPart() const override { return FPart; }
    int StartPass() const override { return FPass; }
    bool StartWanted() const override { return FWanted; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* DX) override {
        // Written before the error branch, so a start that ends in a swallowed error still appears
        // in the journal.
        FJournal.push_back("start " + Name);
        if (CatchOwnError) {
            // As a wave buffer does: the error is its own and it stays inactive.
            try {
                // RaiseError normally stops DirectX. During the component pass it must not do so
                // at once, or the remaining passes would run on freed surfaces.
                DX->RaiseError(dxerrDirectSound, "TWDirectSoundBuffer.Start", DSERR_NODRIVER);
            } catch (Exception&) {
                // Samples the engine right after the error, because looking after StartAll could
                // not tell whether it had been down in between.
                EngineActiveAfterError = DX->Primary->Active() && DX->Surfaces() != nullptr;
            }
            // Returns without setting FActive, so the probe reports itself inactive although
            // StartComponent did not throw.
            return;
        }
        FActive = true;
    }
    void StopComponent() override {
        FJournal.push_back("stop " + Name);
        FActive = false;
    }
    bool CatchOwnError = false;
    bool EngineActiveAfterError = false;

  private:
    std::vector<std::string>& FJournal;
    TdxPart FPart;
    int FPass;
    bool FWanted;
    bool FActive = false;
};

// Registers probes out of order and compares the journal. Part filters by what is enabled,
// StartWanted lets a component opt out, and the pass number outranks creation order.
TEST_F(WDirectXTest, PassesStartLaterKindsByPartPassAndWish) {
    std::vector<std::string> journal;
    TProbe* sound = nullptr;
    TTestForm form([&](TTestForm& f) {
        // Created first but in pass 2, so it must start after both pass 1 probes.
        new TProbe(&f, journal, "light", TdxPart::DirectDraw, 2);
        new TProbe(&f, journal, "surface", TdxPart::DirectDraw, 1);
        new TProbe(&f, journal, "lazy", TdxPart::DirectDraw, 1, false);
        new TProbe(&f, journal, "texture", TdxPart::Direct3D, 1);
        sound = new TProbe(&f, journal, "sound", TdxPart::DirectDraw, 1);
        sound->CatchOwnError = true;
    });
    TWDirectX& dx = *form.DX;
    // Turns the Direct3D part off, which keeps the texture probe out of the journal.
    dx.DisableDirect3D = true;
    dx.StartAll();
    // The component that swallowed its own error found the engine still up,
    // and the start went on to a consistent end.
    EXPECT_TRUE(sound->EngineActiveAfterError);
    EXPECT_TRUE(dx.Active());
    // Swallowing the exception does not erase the record: the text stays in LastError after a
    // successful start.
    EXPECT_EQ(dx.LastError, "TWDirectSoundBuffer.Start\r" + DirectSoundErrorText(DSERR_NODRIVER));
    dx.StopAll();
    // Within pass 1, surface comes before sound because it was created first. Components are
    // stopped in the order they were started, and sound is stopped even though it reports itself
    // inactive. The unwanted probe appears in neither half.
    const std::vector<std::string> expected = {"start surface", "start sound", "start light",
                                               "stop surface",  "stop sound",  "stop light"};
    EXPECT_EQ(journal, expected);
}

// ---- Idle hook and focus ------------------------------------------------------------------------

TEST_F(WDirectXTest, IdleHandlerInstalledWhileStartedAndEnabled) {
    int idleCalls = 0;
    TTestForm form([&](TTestForm& f) {
        f.DX->OnIdle = [&](TObject*, bool& Done) {
            ++idleCalls;
            Done = false;
        };
    });
    TWDirectX& dx = *form.DX;
    Application->OnIdle = [](TObject*, bool&) {};
    dx.WriteIdleEnabled(true);
    // Stopped: any handler goes, also somebody else's.
    EXPECT_FALSE(Application->OnIdle);

    dx.StartAll();
    // Fatal on purpose: the handler is called next, and calling an empty std::function throws.
    ASSERT_TRUE(Application->OnIdle);
    // Starts as true so that the false below can only come from the form's OnIdle, which proves
    // that Done is passed through by reference.
    bool done = true;
    Application->OnIdle(Application, done);
    EXPECT_EQ(idleCalls, 1);
    EXPECT_FALSE(done);

    // The property works both ways while started, removing and reinstalling the hook without a
    // restart.
    dx.WriteIdleEnabled(false);
    EXPECT_FALSE(Application->OnIdle);
    dx.WriteIdleEnabled(true);
    EXPECT_TRUE(Application->OnIdle);
    dx.StopAll();
    EXPECT_FALSE(Application->OnIdle);
}

struct FocusCase {
    const char* Name;
    bool FullScreen;
    bool AlwaysStop;
    bool DisableDirectDraw;
    // Expected state after losing focus. It also decides the expected idle hook, border style and
    // number of completed starts.
    bool ActiveAfterDeactivate;
};

void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << c.Name;
}

class FocusTest : public WDirectXTest, public testing::WithParamInterface<FocusCase> {};

// Takes one component through losing and regaining focus, then repeats it while stopped. Whether
// the start survives the loss depends on full screen, AlwaysStopOnDeActivating and
// DisableDirectDraw.
TEST_P(FocusTest, DeactivateAndActivate) {
    const FocusCase& c = GetParam();
    TTestForm form([&](TTestForm& f) {
        f.DX->AlwaysStopOnDeActivating = c.AlwaysStop;
        f.DX->DisableDirectDraw = c.DisableDirectDraw;
        // Without DirectDraw there is no surface for Direct3D.
        f.DX->DisableDirect3D = c.DisableDirectDraw;
        // With idle handling on, the presence of the Application hook shows whether the component
        // is running.
        f.DX->WriteIdleEnabled(true);
        f.DX->OnIdle = [](TObject*, bool&) {};
    });
    TWDirectX& dx = *form.DX;
    if (c.FullScreen) {
        form.SelectFullScreen(1);
    }
    int deactivating = 0, activating = 0;
    dx.OnDeActivating = [&](TObject*) { ++deactivating; };
    dx.OnActivating = [&](TObject*) {
        ++activating;
        // The focus flag must be set before the event is raised, so a handler can rely on it.
        EXPECT_TRUE(dx.HasFocus());
    };
    dx.StartAll();
    ASSERT_TRUE(dx.Active());

    // Calls the handler the component has hooked onto Application, without going through the
    // message queue.
    Application->OnDeactivate(Application);
    EXPECT_FALSE(dx.HasFocus());
    // Set whenever focus is lost while started, including the cases that keep running.
    EXPECT_TRUE(dx.RestartOnActivate());
    EXPECT_EQ(deactivating, 1);
    EXPECT_EQ(dx.Active(), c.ActiveAfterDeactivate);
    EXPECT_EQ(static_cast<bool>(Application->OnIdle), c.ActiveAfterDeactivate);
    // No row both runs full screen and survives the loss, so each row expects bsSizeable here.
    EXPECT_EQ(form.BorderStyle(), c.ActiveAfterDeactivate && c.FullScreen ? bsNone : bsSizeable);

    Application->OnActivate(Application);
    EXPECT_TRUE(dx.HasFocus());
    EXPECT_EQ(activating, 1);
    EXPECT_TRUE(dx.Active());
    // A component that kept running is not started again, so OnAfterStart stays at 1; one that was
    // stopped completes a second start.
    EXPECT_EQ(form.AfterStarts, c.ActiveAfterDeactivate ? 1 : 2);
    // Activation calls StartAll in both situations. For a running component that call ends right
    // after OnBeforeStart, hence 2 in every row.
    EXPECT_EQ(form.BeforeStarts, 2);
    EXPECT_TRUE(Application->OnIdle);
    dx.StopAll();

    // Stopped at the deactivation: no restart unless AutoStart.
    Application->OnDeactivate(Application);
    Application->OnActivate(Application);
    EXPECT_FALSE(dx.Active());
    // AutoStart makes activation start the component even though it was stopped when focus went
    // away.
    dx.AutoStart = true;
    Application->OnActivate(Application);
    EXPECT_TRUE(dx.Active());
    dx.StopAll();
}

// The last row sets AlwaysStopOnDeActivating and still expects the component to run on: with
// DirectDraw disabled the setting has no effect.
INSTANTIATE_TEST_SUITE_P(Table, FocusTest,
                         testing::Values(FocusCase{"FullScreen", true, false, false, false},
                                         FocusCase{"WindowAlwaysStop", false, true, false, false},
                                         FocusCase{"WindowKeepsRunning", false, false, false, true},
                                         FocusCase{"DirectDrawDisabled", false, true, true, true}),
                         [](const testing::TestParamInfo<FocusCase>& info) {
                             return info.param.Name;
                         });

// The form-style change of a full-screen start processes pending messages:
// a focus loss arriving then is ignored.
TEST_F(WDirectXTest, FocusLossDuringStartAllIsIgnored) {
    TTestForm form([](TTestForm& f) {
        // The message looked for is a progress line, which the error level would not write.
        f.DX->LogType = dxlogAll;
        f.DX->LogFile = "wdx_focus_test.log";
    });
    TWDirectX& dx = *form.DX;
    const std::string log = LogPath(dx.LogFile);
    std::remove(log.c_str());
    form.SelectFullScreen(1);
    // The application has to be shown and active first, otherwise the later focus loss would not
    // be a change of state.
    form.Show();
    backend::Event ev;
    ev.window = BackendWindowOf(form.Handle());
    ev.type = backend::EventType::FocusGained;
    backend::InjectEvent(ev);
    Application->ProcessMessages();
    ASSERT_TRUE(Application->Active());
    ev.type = backend::EventType::FocusLost;
    // Only queued here. It is delivered when StartAll processes messages during the form change,
    // which is the moment under test.
    backend::InjectEvent(ev);

    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    EXPECT_TRUE(dx.HasFocus());
    // The log line proves that the event really arrived during the start and was ignored, and not
    // that it is still waiting.
    EXPECT_TRUE(Contains(LogMessages(log), "TWDirectX.AppDeactivate - Ignoring"));
    dx.StopAll();
    std::remove(log.c_str());
}

// ---- Errors -------------------------------------------------------------------------------------

TEST_F(WDirectXTest, ErrorTextByKind) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    struct Case {
        TdxErrorKind Kind;
        HRESULT Code;
        std::string Description;
    };
    // Covers the edges too: dxerrNone ignores the code and leaves the text ending in a CR, an
    // unknown DirectDraw code gets a general description, and code 0 of Direct3D is still
    // described.
    const Case cases[] = {
        {dxerrNone, DDERR_GENERIC, ""},
        {dxerrDirectDraw, DDERR_OUTOFMEMORY, DirectDrawErrorText(DDERR_OUTOFMEMORY)},
        {dxerrDirectDraw, 1, "Unrecognized Error"},
        {dxerrDirect3D, D3DERR_BADMAJORVERSION, "D3DERR_BADMAJORVERSION"},
        {dxerrDirect3D, 0, "No error"},
        {dxerrDirectSound, DSERR_NODRIVER, DirectSoundErrorText(DSERR_NODRIVER)},
        {dxerrDirectInput, DIERR_DEVICENOTREG, DirectInputErrorText(DIERR_DEVICENOTREG)},
    };
    for (const Case& c : cases) {
        std::string text;
        dx.BuildErrorText(c.Kind, "TWDirectX.Test", c.Code, text);
        EXPECT_EQ(text, "TWDirectX.Test\r" + c.Description);
        // Guards the comparison above: if a lookup returned an empty string, expected and actual
        // text would agree and prove nothing.
        EXPECT_FALSE(c.Kind != dxerrNone && c.Description.empty());
    }
}

TEST_F(WDirectXTest, RaiseErrorStopsRecordsAndRaises) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    dx.StartAll();
    const std::string text = DD("TWDirectDraw.CreateClipper", DDERR_OUTOFMEMORY);
    try {
        dx.RaiseError(dxerrDirectDraw, "TWDirectDraw.CreateClipper", DDERR_OUTOFMEMORY);
    } catch (Exception& e) {
        EXPECT_EQ(e.Message, text);
        Application->HandleException(&dx);
    }
    EXPECT_FALSE(dx.Active());
    ASSERT_EQ(backend::MessageBoxes().size(), 1u);
    // The box joins LastError, a CR and the exception's message. For an error from RaiseError both
    // parts are the same text, so it appears twice.
    EXPECT_EQ(backend::MessageBoxes()[0].text, text + "\r" + text);

    // With ExceptionIgnore: recorded and raised, DirectX keeps running, and
    // the application's handler only raises OnException.
    int onException = 0;
    dx.OnException = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &dx);
        ++onException;
    };
    // Switches off both reactions: RaiseError no longer stops DirectX and the handler shows no
    // box.
    dx.ExceptionIgnore = true;
    dx.StartAll();
    try {
        dx.RaiseError(dxerrDirect3D, "TWDirect3D.ClearRecViewPort", D3DERR_BADMAJORVERSION);
    } catch (Exception& e) {
        Application->HandleException(&dx);
    }
    EXPECT_TRUE(dx.Active());
    EXPECT_EQ(dx.LastError, "TWDirect3D.ClearRecViewPort\rD3DERR_BADMAJORVERSION");
    EXPECT_EQ(onException, 1);
    // Still the one box from the first half of the test.
    EXPECT_EQ(backend::MessageBoxes().size(), 1u);
    dx.StopAll();
}

// An exception that does not come from RaiseError shows the error recorded
// before it only once.
TEST_F(WDirectXTest, AppExceptionShowsTheLastErrorOnce) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    form.SelectFullScreen(1);
    dx.StartAll();
    try {
        // The error stops the component, so it has to be started again before the part that
        // matters.
        dx.RaiseError(dxerrNone, "First", 0);
    } catch (Exception&) {
    }
    dx.StartAll();
    ASSERT_TRUE(dx.FormStyleChanged());
    // The text that dxerrNone yields for the context "First": an empty description after the CR.
    dx.LastError = "First\r";
    Exception other("Division by zero");
    dx.AppException(&dx, other);
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
    Exception again("Again");
    dx.AppException(&dx, again);
    ASSERT_EQ(backend::MessageBoxes().size(), 2u);
    // One CR ends the recorded text and the other joins it to the message, so an empty line lies
    // between them.
    EXPECT_EQ(backend::MessageBoxes()[0].text, "First\r\rDivision by zero");
    // LastError was used up by the first box, so only the joining CR is left in front.
    EXPECT_EQ(backend::MessageBoxes()[1].text, "\rAgain");
}

TEST_F(WDirectXTest, SecondInstanceOnTheSameOwnerIsRefused) {
    TTestForm form;
    // The refusal happens in the constructor, which finds the first instance on the same owner.
    // The object still exists and the form frees it.
    auto* second = new TWDirectX(&form);
    ASSERT_EQ(backend::MessageBoxes().size(), 1u);
    EXPECT_EQ(backend::MessageBoxes()[0].text,
              "You only need one instance of\r the TWDirectX component...");
    EXPECT_EQ(backend::MessageBoxes()[0].caption, "Creating TWDirectX");
    EXPECT_EQ(backend::MessageBoxes()[0].kind, backend::MessageBoxKind::Error);
    EXPECT_FALSE(second->Accepted());
    EXPECT_EQ(second->Primary, nullptr);
    // A refused instance has no wrappers, so StartAll has to return before it touches Primary,
    // which is null.
    second->StartAll();
    EXPECT_FALSE(second->Active());
    // The first one keeps its hooks and works.
    EXPECT_TRUE(form.DX->Accepted());
    form.DX->StartAll();
    EXPECT_TRUE(form.DX->Active());
    form.DX->StopAll();
}

// ---- Log
// -------------------------------------------------------------------------------------------

class LogTest : public WDirectXTest {
  protected:
    // kName already has its value here, because gtest constructs the fixture object before it
    // calls SetUp. The file is removed so that a leftover from an earlier run cannot satisfy a
    // check.
    void SetUp() override {
        WDirectXTest::SetUp();
        std::remove(LogPath(kName).c_str());
    }
    void TearDown() override {
        std::remove(LogPath(kName).c_str());
        WDirectXTest::TearDown();
    }
    // A start that fails at stage 19, then a RaiseError while started.
    void Run(TdxLogging Level) {
        // Log settings are made during the load so that messages from loading are logged as well.
        // Creation of DirectSound is made to fail at the same time, while its stage is still
        // disabled.
        TTestForm form([&](TTestForm& f) {
            f.DX->LogType = Level;
            f.DX->LogFile = kName;
            dsound_testing::FailCreate(DSERR_NODRIVER);
        });
        TWDirectX& dx = *form.DX;
        // Enabling the stage after the load makes StartAll meet the missing object; disabling it
        // again lets the second start succeed.
        dx.DisableDirectSound = false;
        EXPECT_THROW(dx.StartAll(), Exception);
        dx.DisableDirectSound = true;
        dx.StartAll();
        // Also ends the run: RaiseError stops the component, so no StopAll follows.
        EXPECT_THROW(dx.RaiseError(dxerrDirectDraw, "TWDirectX.Test", DDERR_NOTFOUND), Exception);
    }
    // CTest runs each test as its own process, in parallel: one file per test.
    const std::string kName = std::string("wdx_log_") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              ".log";
};

TEST_F(LogTest, NoneWritesNothing) {
    Run(dxlogNone);
    EXPECT_FALSE(std::ifstream(LogPath(kName)).good());
}

TEST_F(LogTest, ErrorWritesOnlyRaiseErrorTexts) {
    Run(dxlogError);
    const std::vector<std::string> lines = LogMessages(LogPath(kName));
    // Run fails twice, but the failed start does not go through RaiseError and is not logged at
    // this level, which leaves one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], DD("TWDirectX.Test", DDERR_NOTFOUND));
}

TEST_F(LogTest, AllWritesProgressAndAppends) {
    {
        // The inner block closes the stream, so the line is on disk before the component opens the
        // file. Its stamp has the checked layout and is cut off like the others.
        std::ofstream keep(LogPath(kName), std::ios::binary);
        keep << "01.01.2000 00:00:00 earlier\r\n";
    }
    Run(dxlogAll);
    const std::vector<std::string> lines = LogMessages(LogPath(kName));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "earlier");
    for (const char* expected :
         {"TWDirectX.GetDrivers", "TWDirectX.GetCOM - DirectDraw", "TWDirectX.GetVideoModes",
          "TWDirectX.StartAll", "TWDirectX.StartAll - DirectDraw: Primary",
          "TWDirectX.StartAll - Error:TWDirectX.StartAll - No COM for DirectSound\r",
          "TWDirectX.StopAll - Setting CoopLevel to normal", "TWDirectX.StopAll - Done",
          "TWDirectX.StartAll - All ok"}) {
        // Compares whole messages, so the text for the missing DirectSound object must keep its
        // trailing CR.
        EXPECT_TRUE(Contains(lines, expected)) << expected;
    }
    // The text is logged before the stop it causes. If the order were reversed, the error would be
    // the last line.
    EXPECT_EQ(lines.back(), "TWDirectX.StopAll - Done")
        << "RaiseError's text comes before its stop";
    EXPECT_TRUE(Contains(lines, DD("TWDirectX.Test", DDERR_NOTFOUND)));
}

// A log that cannot be written loses nothing of the error it was to record.
TEST_F(LogTest, UnwritableLogKeepsTheOriginalError) {
    TTestForm form([](TTestForm& f) {
        f.DX->LogType = dxlogError;
        // The folder does not exist, so opening the log fails each time.
        f.DX->LogFile = "no_such_folder_wdx/x.log";
    });
    TWDirectX& dx = *form.DX;
    // Called directly, WriteLog reports its own failure. RaiseError has to hold that exception
    // back, or it would replace the one being raised.
    EXPECT_THROW(dx.WriteLog("direct"), EInOutError);
    dx.StartAll();
    ASSERT_TRUE(dx.Active());
    try {
        dx.RaiseError(dxerrDirectDraw, "TWDirectX.Test", DDERR_NOTFOUND);
        ADD_FAILURE();
    } catch (EInOutError&) {
        // EInOutError derives from Exception, so its clause has to come first to be able to match.
        ADD_FAILURE() << "the log's failure replaced the error";
    } catch (Exception& e) {
        EXPECT_EQ(e.Message, DD("TWDirectX.Test", DDERR_NOTFOUND));
    }
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(dx.LastError, DD("TWDirectX.Test", DDERR_NOTFOUND));
}

// ---- Selection lists
// ----------------------------------------------------------------------------------

TEST_F(WDirectXTest, DriverListHasThePrimaryDisplayDriver) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    ASSERT_EQ(dx.DriverCount(), 1);
    EXPECT_EQ(dx.DriverIndex(), 0);
    // A null GUID pointer asks DirectDraw for the active display driver.
    EXPECT_EQ(dx.GetDriverInfo().PGUID(), nullptr);
    EXPECT_EQ(dx.DriverName(0), "display, Primary Display Driver");
    // One past the end: the name lookup answers with an empty string and does not read beyond the
    // list.
    EXPECT_EQ(dx.DriverName(1), "");
    ASSERT_EQ(form.Drivers->Items()->Count(), 1);
    EXPECT_EQ(form.Drivers->Items()->Strings(0), dx.DriverName(0));
    EXPECT_EQ(form.Drivers->ItemIndex(), 0);

    // Listing the drivers again with the same result must keep the object, since running wrappers
    // may depend on it.
    IDirectDraw7* before = dx.DirectDraw();
    ASSERT_NE(before, nullptr);
    dx.GetDrivers();
    EXPECT_EQ(dx.DirectDraw(), before);

    // A copied entry points at its own GUID.
    TDriverInfo a;
    a.HasGUID = true;
    a.GUID.Data1 = 7;
    const TDriverInfo b = a;
    // The pointer must lead into b itself. Copying a stored pointer would leave b pointing into a.
    EXPECT_EQ(b.PGUID(), &b.GUID);
}

TEST_F(WDirectXTest, VideoModesFollowTheAcceptHandler) {
    int windowedOffers = 0;
    TTestForm form([&](TTestForm& f) {
        f.DX->OnAcceptVideoMode = [&](TObject* Sender, const TVideoModeInfo& Mode, bool& Accept) {
            // Modes are offered with Accept already true, so a handler that does nothing keeps
            // them.
            EXPECT_TRUE(Accept);
            windowedOffers += Mode.Windowed ? 1 : 0;
            GameAcceptVideoMode(Sender, Mode, Accept);
        };
    });
    TWDirectX& dx = *form.DX;
    // The windowed entry passes through the same handler as the others, and does so once per load.
    EXPECT_EQ(windowedOffers, 1);
    ASSERT_GT(dx.VideoModeCount(), 2);
    EXPECT_EQ(dx.VideoModeIndex(), 0);
    EXPECT_TRUE(dx.GetVideoModeInfo().Windowed);
    EXPECT_EQ(dx.VideoModeName(0), "Windowed");
    EXPECT_FALSE(dx.IsFullScreen());
    ASSERT_EQ(form.Modes->Items()->Count(), dx.VideoModeCount());
    for (int i = 0; i < dx.VideoModeCount(); ++i) {
        EXPECT_EQ(form.Modes->Items()->Strings(i), dx.VideoModeName(i));
        // The component is stopped, so this only moves the selection and lets GetVideoModeInfo
        // return entry i.
        dx.SetVideoMode(i);
        const TVideoModeInfo m = dx.GetVideoModeInfo();
        EXPECT_TRUE(m.Bits == 16 || m.Bits == 32) << dx.VideoModeName(i);
        EXPECT_GE(m.Width, 640);
        EXPECT_GE(m.Height, 480);
    }
    EXPECT_GE(form.ModeIndex("640 x 480 x 16"), 1);
    // Refused modes are missing from the list altogether, not merely unselectable.
    EXPECT_EQ(form.ModeIndex("640 x 480 x 8"), -1);
    EXPECT_EQ(form.ModeIndex("800 x 600 x 24"), -1);

    // The combo box's change event is the selection handler.
    const int target = form.ModeIndex("800 x 600 x 32");
    // Imitates a choice made in the box, including the change event, which setting ItemIndex from
    // code does not raise in VCL.
    form.Modes->SelectByUser(target);
    EXPECT_EQ(dx.VideoModeIndex(), target);
    // Out of range selects nothing and sets the box back.
    dx.SetVideoMode(99);
    EXPECT_EQ(dx.VideoModeIndex(), target);
    EXPECT_EQ(form.Modes->ItemIndex(), target);
    // Moves the box without telling the component, so the two disagree. Selecting the current mode
    // again must still bring the box back into line.
    form.Modes->SetItemIndex(1);
    dx.SetVideoMode(target);
    EXPECT_EQ(form.Modes->ItemIndex(), target);
}

TEST_F(WDirectXTest, OnlyFullScreenAndOnlyWindowed) {
    // Without the windowed entry, index 0 is a display mode, so code must not take index 0 to mean
    // windowed.
    TTestForm full([](TTestForm& f) { f.DX->dxVideoMode = dxvmOnlyFullScreen; });
    EXPECT_EQ(full.DX->VideoModeIndex(), 0);
    EXPECT_NE(full.DX->VideoModeName(0), "Windowed");
    EXPECT_TRUE(full.DX->IsFullScreen());

    TTestForm window([](TTestForm& f) { f.DX->dxVideoMode = dxvmOnlyWindowed; });
    EXPECT_EQ(window.DX->VideoModeCount(), 1);
    EXPECT_EQ(window.DX->VideoModeName(0), "Windowed");
}

// A driver without windowed rendering and the windowed-only rule: no mode at
// all. Nothing is read past the empty list, and a start refuses to guess.
TEST_F(WDirectXTest, EmptyVideoModeListIsHandled) {
    // Armed before the load, because the capabilities are asked for while the mode list is being
    // built.
    ddraw_testing::FailCall("GetCaps", DDERR_GENERIC, 0, -1);
    TTestForm form([](TTestForm& f) { f.DX->dxVideoMode = dxvmOnlyWindowed; });
    TWDirectX& dx = *form.DX;
    EXPECT_EQ(dx.VideoModeCount(), 0);
    // -1 stands for no selection, and the getters below must cope with it.
    EXPECT_EQ(dx.VideoModeIndex(), -1);
    EXPECT_EQ(form.Modes->Items()->Count(), 0);
    EXPECT_FALSE(dx.IsFullScreen());
    EXPECT_FALSE(dx.GetVideoModeInfo().Windowed);
    EXPECT_EQ(dx.VideoModeName(0), "");
    // Must manage without a selected mode; the test checks only that the call returns.
    dx.UpdateOutputRect();
    try {
        dx.StartAll();
        ADD_FAILURE();
    } catch (Exception& e) {
        // No SetDisplayMode failure is armed. StartAll reports the invalid mode by itself when
        // nothing is selected.
        EXPECT_EQ(e.Message, DD("TWDirectX.StartAll - Setting display mode", DDERR_INVALIDMODE));
    }
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

TEST_F(WDirectXTest, SetVideoModeOnAnActiveComponentRestartsIt) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    dx.WriteBacksurfaces(1);
    dx.StartAll();
    // The mode is already selected, so nothing is restarted.
    dx.SetVideoMode(0);
    EXPECT_EQ(form.AfterStops, 0);

    // A real change stops the component, switches and starts it again: one stop, and a second
    // completed start.
    dx.SetVideoMode(form.ModeIndex("640 x 480 x 32"));
    EXPECT_EQ(form.AfterStops, 1);
    EXPECT_EQ(form.AfterStarts, 2);
    EXPECT_TRUE(dx.Active());
    EXPECT_TRUE(dx.IsFullScreen());
    int w = 0, h = 0, bits = 0;
    ddraw_testing::DisplayMode(w, h, bits);
    EXPECT_EQ(bits, 32);
    dx.StopAll();
    EXPECT_EQ(form.BorderStyle(), bsSizeable);
}

// Without a Direct3D object the device and z-buffer lists stay empty, and
// reading their current entry is safe.
TEST_F(WDirectXTest, DeviceAndZBufferListsWithoutDirect3D) {
    ddraw_testing::FailCall("QueryInterface", E_NOINTERFACE, 0, -1);
    int acceptZ = 0, updateZ = 0;
    TTestForm form([&](TTestForm& f) {
        // The counters prove that with no formats to offer neither event is raised.
        f.DX->OnAcceptZBuffer = [&](TObject*, const TDDPixelFormat_DX6&) { ++acceptZ; };
        f.DX->OnUpdateZBuffer = [&](TObject*) { ++updateZ; };
    });
    TWDirectX& dx = *form.DX;
    EXPECT_EQ(dx.Direct3DObject.Get(), nullptr);
    EXPECT_EQ(dx.D3DDeviceCount(), 0);
    EXPECT_EQ(dx.ZBufferCount(), 0);
    EXPECT_EQ(dx.D3DDeviceIndex(), -1);
    EXPECT_EQ(dx.D3DDeviceName(0), "");
    EXPECT_EQ(dx.ZBufferName(0), "");
    EXPECT_EQ(form.Devices->Items()->Count(), 0);
    // Selecting from an empty list must do nothing. The getters then return a default entry: not
    // hardware, and a z depth of 0.
    dx.SetD3DDevice(0);
    EXPECT_FALSE(dx.GetD3DDeviceInfo().IsHardware);
    EXPECT_EQ(dx.GetZBufferFormat(dx.ZBufferIndex()).dwZBufferBitDepth, 0u);
    EXPECT_EQ(acceptZ, 0);
    EXPECT_EQ(updateZ, 0);
}

// A new driver while started: DirectX is stopped before its objects go.
TEST_F(WDirectXTest, DriverChangeWhileActiveStopsFirst) {
    bool acceptDrivers = false;
    TTestForm form([&](TTestForm& f) {
        // Captures the flag by reference, so the test can refuse the driver during the load and
        // accept it later.
        f.DX->OnAcceptDriver = [&](TObject*, const TDriverInfo&, bool& Accept) {
            Accept = acceptDrivers;
        };
        // With DirectDraw and Direct3D disabled the component can start although no driver was
        // accepted, which provides the active state this test needs.
        f.DX->DisableDirectDraw = true;
        f.DX->DisableDirect3D = true;
    });
    TWDirectX& dx = *form.DX;
    EXPECT_EQ(dx.DriverCount(), 0);
    EXPECT_EQ(dx.DirectDraw(), nullptr);
    dx.StartAll();
    ASSERT_TRUE(dx.Active());
    acceptDrivers = true;
    // The driver now appears for the first time, so the selection changes and a new DirectDraw
    // object is made. The running component has to be stopped first.
    dx.GetDrivers();
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(form.AfterStops, 1);
    EXPECT_NE(dx.DirectDraw(), nullptr);
    // The dependent mode list is rebuilt together with the driver.
    EXPECT_EQ(dx.VideoModeName(0), "Windowed");
}

TEST_F(WDirectXTest, OutputRectFollowsTheWindow) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    // With the same frame of 6 and 29 pixels the client area becomes 320 x 200, and the far corner
    // on the screen is (40 + 3 + 320, 50 + 26 + 200) = (363, 276).
    form.SetBounds(40, 50, 326, 229);
    dx.UpdateOutputRect();
    EXPECT_EQ(dx.OutputClientRect.right, form.ClientWidth());
    EXPECT_EQ(dx.OutputClientRect.bottom, form.ClientHeight());
    // The point lies one past the last client pixel, in line with rectangles whose right and
    // bottom are exclusive.
    POINT corner{form.ClientWidth(), form.ClientHeight()};
    ClientToScreen(form.Handle(), &corner);
    EXPECT_EQ(dx.OutputScreenRect.right, corner.x);
    EXPECT_EQ(dx.OutputScreenRect.bottom, corner.y);
    EXPECT_EQ(dx.OutputWidth(), form.ClientWidth());
}

}  // namespace

// ---- Direct3D ---------------------------------------------------------------------------------

namespace {

TEST_F(WDirectXTest, DevicesAndZBufferFormatsFromDirect3D) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    ASSERT_NE(dx.Direct3DObject.Get(), nullptr);
    ASSERT_EQ(dx.D3DDeviceCount(), 2);
    // Entry 0 is the software device and is selected by default; tests that need the hardware
    // device call SetD3DDevice(1).
    EXPECT_EQ(dx.D3DDeviceIndex(), 0);
    EXPECT_FALSE(dx.GetD3DDeviceInfo().IsHardware);
    dx.SetD3DDevice(1);
    const Td3dDeviceInfo hal = dx.GetD3DDeviceInfo();
    EXPECT_TRUE(hal.IsHardware);
    // The entry's own GUID must agree with the one in its description, because either may be used
    // to identify the device.
    EXPECT_TRUE(IsEqualGUID(hal.GUID, hal.DeviceDesc.deviceGUID));
    EXPECT_NE(hal.DeviceDesc.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_POW2, 0u);
    EXPECT_EQ(form.Devices->Items()->Count(), 2);
    ASSERT_GE(dx.ZBufferCount(), 1);
    EXPECT_EQ(dx.ZBufferName(0), "Z Buffer Depth:16, Stencil Depth:0");
    EXPECT_EQ(form.ZBuffers->Items()->Count(), dx.ZBufferCount());
}

// After StartAll the device has the default states, the white material of
// power 40 and the viewport of the output.
TEST_F(WDirectXTest, StartAllSetsUpTheDevice) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    // Both choices are made before StartAll, which creates the z-buffer and the device from them.
    dx.UseZBuffer = true;
    dx.SetD3DDevice(1);
    dx.StartAll();
    ASSERT_TRUE(dx.Active());
    EXPECT_TRUE(dx.HardwareDevice());
    ASSERT_NE(dx.D3DDeviceObject.Get(), nullptr);
    ASSERT_NE(dx.ZBufferSurface.Get(), nullptr);
    IDirect3DDevice7* device = dx.D3DDeviceObject.Get();
    const std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states = {
        {D3DRENDERSTATE_ALPHABLENDENABLE, 0},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_ALPHATESTENABLE, 0},
        {D3DRENDERSTATE_AMBIENT, 0},
        {D3DRENDERSTATE_ZENABLE, 1},
        {D3DRENDERSTATE_SPECULARENABLE, 0},
        {D3DRENDERSTATE_ANTIALIAS, 0},
        {D3DRENDERSTATE_SHADEMODE, 2},
        {D3DRENDERSTATE_FILLMODE, 3},
        {D3DRENDERSTATE_CULLMODE, 3},
        {D3DRENDERSTATE_COLORKEYENABLE, 0},
        {D3DRENDERSTATE_DITHERENABLE, 0},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1}};
    for (const auto& [state, value] : states) {
        // A value that no row expects, so a call that leaves it untouched fails the comparison.
        DWORD got = 0xDEAD;
        EXPECT_EQ(device->GetRenderState(state, &got), D3D_OK);
        EXPECT_EQ(got, value) << "state " << state;
    }
    D3DMATERIAL7 m;
    ASSERT_EQ(device->GetMaterial(&m), D3D_OK);
    EXPECT_EQ(m.diffuse.r, 1.0f);
    EXPECT_EQ(m.diffuse.a, 1.0f);
    EXPECT_EQ(m.ambient.g, 1.0f);
    EXPECT_EQ(m.specular.r, 0.0f);
    EXPECT_EQ(m.specular.a, 1.0f);
    EXPECT_EQ(m.power, 40.0f);
    D3DVIEWPORT7 vp;
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwWidth, 640u);
    EXPECT_EQ(vp.dwHeight, 480u);
    EXPECT_EQ(vp.dvMaxZ, 1.0f);

    // The fourth argument, 0.6, is the diffuse alpha. Emissive alpha is not among the arguments
    // and stays at 1.
    dx.ApplyMaterialAlpha(0, 0, 0, 0.6f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 5);
    ASSERT_EQ(device->GetMaterial(&m), D3D_OK);
    EXPECT_FLOAT_EQ(m.diffuse.a, 0.6f);
    EXPECT_EQ(m.emissive.a, 1.0f);

    // The clear fills the render target and resets z to 1.0.
    dx.ClearViewPort(0x00FF0000);
    void* pixel = nullptr;
    // Fatal on failure, since the pointer is read next. The lock has to be released before the
    // surface is used further.
    ASSERT_TRUE(dx.RenderSurface->LockPixelAddress(10, 10, pixel));
    DWORD value = 0;
    // Copies only the bytes of one pixel, 2 at 16 bits or 4 at 32. The rest of value stays 0 from
    // its initialization.
    std::memcpy(&value, pixel, static_cast<size_t>(dx.RenderSurface->Bits() / 8));
    dx.RenderSurface->Unlock();
    // Bits outside the three colour masks carry no colour and may differ, so both sides are masked
    // before comparing.
    const DWORD rgb =
        dx.RenderSurface->RedMask() | dx.RenderSurface->GreenMask() | dx.RenderSurface->BlueMask();
    EXPECT_EQ(value & rgb, dx.RenderSurface->RGBToPixelProc(255, 0, 0) & rgb);
    dx.StopAll();
    EXPECT_EQ(dx.D3DDeviceObject.Get(), nullptr);
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);

    // Stopped: the clear and the setters do nothing.
    dx.ClearViewPort(0);
    // The device is gone, so these calls must return without using it.
    dx.ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1);
    dx.SetCullMode(D3DCULL_NONE);
}

// An empty z-buffer list is a stage-12 failure, not a read past the list.
TEST_F(WDirectXTest, EmptyZBufferListFailsAtTheZBufferStage) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    dx.UseZBuffer = true;
    // Replaces the list the load had filled, while UseZBuffer stays on. The start then needs a
    // format that it cannot choose.
    dx.GetZBuffers(GUID{});
    ASSERT_EQ(dx.ZBufferCount(), 0);
    try {
        dx.StartAll();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // This stage adds the requested size to its text. No hook is armed here, so the code is
        // set by the stage itself.
        EXPECT_EQ(e.Message, "TWDirectX.StartAll - Create Z buffer\r" +
                                 DirectDrawErrorText(DDERR_INVALIDPIXELFORMAT) + " W:640 H:480");
    }
    EXPECT_FALSE(dx.Active());
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), 0);
}

// The selected z-buffer format fails, a later one works and stays selected.
TEST_F(WDirectXTest, ZBufferFallsBackToAWorkingFormat) {
    TTestForm form;
    TWDirectX& dx = *form.DX;
    dx.UseZBuffer = true;
    // A fallback needs at least two formats; with one, the retry would have nothing else to try.
    ASSERT_GE(dx.ZBufferCount(), 2);
    dx.SetZBuffer(1);
    // Format 1, then format 0 of the retry fail; format 1 of the retry works.
    ddraw_testing::FailCall("CreateSurface", DDERR_OUTOFVIDEOMEMORY, 2, 2);
    // The CreateSurface calls run in this order: the primary and the 3D surface pass, the selected
    // format 1 fails, format 0 fails, and the fifth call, format 1 again, succeeds.
    dx.StartAll();
    EXPECT_TRUE(dx.Active());
    // The index names the format that finally worked, not the first one the retry tried.
    EXPECT_EQ(dx.ZBufferIndex(), 1);
    dx.StopAll();
}

}  // namespace
