// The DirectInput device components over the platform's DirectInput: the
// requests each kind makes, failures, StartAll/StopAll, and the states read
// from injected backend events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "platform/backend/backend.h"
#include "platform/dinput/dinput_testing.h"
#include "platform/vcl/sysutils.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"

namespace {

// Starts DirectInput device components on a headless form and compares what they asked for with
// what the test backend recorded. Most tests share one fixture, which gives them a form and its
// engine and resets the recorded state on both sides. A test sets a component's properties, calls
// Start with the engine, then reads the last device record, the component's own fields or the
// device state. Input states come from injected events that are drained before the device is read.
// The last test stands apart from the fixture and checks the log file that the sound and input
// components write.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

class InputTest : public testing::Test {
  protected:
    void SetUp() override { dinput_testing::Reset(); }
    void TearDown() override { dinput_testing::Reset(); }

    // Only DirectInput is left enabled here, so these tests need neither DirectDraw nor Direct3D.
    test_support::TLayerForm form{[](test_support::TLayerForm& f) {
        f.DX->DisableDirectInput = false;
        f.DX->DisableDirectDraw = true;
        f.DX->DisableDirect3D = true;
    }};
    // Must stay declared after form: members are initialised in declaration order, and this one
    // reads form.DX.
    TWDirectX* dx = form.DX;
};

// Injects one event, then takes events until none is left, so nothing stays queued when the caller
// reads a device. The zero passed to NextEvent keeps the loop from waiting for more input. The
// events taken are dropped, as the tests look only at device state.
void Feed(const backend::Event& ev) {
    backend::InjectEvent(ev);
    backend::Event taken;
    while (backend::NextEvent(taken, 0)) {
    }
}

TEST_F(InputTest, CooperativeLevelsFromTheFlags) {
    // Each level is the sum of two DirectInput bits: exclusive 1 or nonexclusive 2, plus
    // foreground 4 or background 8. No flags therefore gives 2 + 4 = 6, and both flags give 1 + 8
    // = 9.
    struct Case {
        TdiCoopFlags flags;
        DWORD level;
    } cases[] = {{0, 6},
                 {diCoop(diEXCLUSIVE), 5},
                 {diCoop(diBACKGROUND), 10},
                 {static_cast<TdiCoopFlags>(diCoop(diEXCLUSIVE) | diCoop(diBACKGROUND)), 9}};
    // Never started: it only shows that a new mouse has the background flag alone, so the zero
    // case below has to clear it explicitly.
    TWDirectInputMouse fresh(&form);
    EXPECT_EQ(fresh.diCoopFlags, diCoop(diBACKGROUND));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        TWDirectInputMouse mouse(&form);
        // Set before Start, because the level is requested while the device is being started.
        mouse.diCoopFlags = c.flags;
        mouse.Start(dx);
        ASSERT_TRUE(mouse.Active());
        const dinput_testing::DeviceRecord r = dinput_testing::LastDevice();
        EXPECT_EQ(r.cooperativeLevel, c.level);
        EXPECT_EQ(r.window, form.Handle());
        EXPECT_TRUE(r.acquired);
    }
}

TEST_F(InputTest, EachKindSetsItsFormat) {
    TWDirectInputMouse absolute(&form);
    absolute.Start(dx);
    EXPECT_TRUE(IsEqualGUID(dinput_testing::LastDevice().guid, GUID_SysMouse));
    EXPECT_EQ(dinput_testing::LastDevice().format.dwFlags, DIDF_ABSAXIS);
    // Three axes and four buttons make 7 objects; three 4-byte axes and four button bytes make the
    // 16 bytes of DataSize.
    EXPECT_EQ(dinput_testing::LastDevice().format.dwNumObjs, 7u);
    EXPECT_EQ(absolute.DataSize, 16u);

    TWDirectInputMouse relative(&form);
    relative.Relative = true;
    relative.Start(dx);
    EXPECT_EQ(dinput_testing::LastDevice().format.dwFlags, DIDF_RELAXIS);
    EXPECT_EQ(relative.DataSize, 16u);

    TWDirectInputKeyboard keyboard(&form);
    keyboard.Start(dx);
    EXPECT_TRUE(IsEqualGUID(dinput_testing::LastDevice().guid, GUID_SysKeyboard));
    EXPECT_EQ(dinput_testing::LastDevice().format.dwNumObjs, 256u);
    EXPECT_EQ(keyboard.DataSize, 256u);
    // The joystick format is checked as a constant because no joystick device gets created here.
    // Eight axes and sliders, four hats and 32 buttons make 44 objects, and 8 * 4 + 4 * 4 + 32
    // gives 80 bytes.
    EXPECT_EQ(c_dfDIJoystick.dwDataSize, 80u);
    EXPECT_EQ(c_dfDIJoystick.dwNumObjs, 44u);
    EXPECT_EQ(c_dfDIJoystick.dwFlags, DIDF_ABSAXIS);

    // No joystick on this machine: inactive, nothing raised or recorded.
    TWDirectInputJoystick joystick(&form);
    EXPECT_NO_THROW(joystick.Start(dx));
    EXPECT_FALSE(joystick.Active());
    EXPECT_FALSE(joystick.Device);
    EXPECT_EQ(dx->LastError, "");
}

TEST_F(InputTest, StartAllAndStopAllReachTheOwnersDevices) {
    TWDirectInputKeyboard* keyboard = nullptr;
    TWDirectInputMouse* mouse = nullptr;
    TWDirectInputJoystick* joystick = nullptr;
    // The components are built with the form as owner, which is how StartAll finds them without
    // being handed any pointer. The test keeps plain pointers for its checks and never deletes
    // them.
    test_support::TLayerForm owner([&](test_support::TLayerForm& f) {
        f.DX->DisableDirectInput = false;
        keyboard = new TWDirectInputKeyboard(&f);
        mouse = new TWDirectInputMouse(&f);
        joystick = new TWDirectInputJoystick(&f);
    });
    owner.DX->StartAll();
    ASSERT_TRUE(owner.DX->Active());
    EXPECT_TRUE(keyboard->Active());
    EXPECT_TRUE(mouse->Active());
    // The absent joystick stays inactive without keeping the keyboard and mouse from starting.
    EXPECT_FALSE(joystick->Active());
    EXPECT_EQ(keyboard->DX, owner.DX);
    EXPECT_TRUE(keyboard->Device);
    owner.DX->StopAll();
    EXPECT_FALSE(keyboard->Active());
    EXPECT_FALSE(mouse->Active());
    EXPECT_FALSE(keyboard->Device);
    EXPECT_FALSE(mouse->Device);
}

TEST_F(InputTest, StartingAgainMakesANewDeviceWithTheFirstEngine) {
    TWDirectInputKeyboard keyboard(&form);
    keyboard.Start(dx);
    const int made = dinput_testing::DevicesCreated();
    // The extra reference keeps the first device alive after the component lets go of it. Without
    // it the second device could be allocated at the same address, and the inequality check would
    // fail by chance.
    const ComPtr<IDirectInputDevice7> first =
        keyboard.Device;  // held, so its address stays its own
    test_support::TLayerForm other(
        [](test_support::TLayerForm& f) { f.DX->DisableDirectInput = false; });
    keyboard.Start(other.DX);
    EXPECT_EQ(dinput_testing::DevicesCreated(), made + 1);
    EXPECT_NE(keyboard.Device.Get(), first.Get());
    EXPECT_TRUE(dinput_testing::LastDevice().acquired);
    // The second Start was given other.DX, yet the component stays tied to the engine of its first
    // Start.
    EXPECT_EQ(keyboard.DX, dx);
}

// Every failing step stops the component before the error comes out.
TEST_F(InputTest, FailuresStopBeforeTheyRaise) {
    struct Case {
        const char* method;
        // The expected start of LastError. The first two steps report under the keyboard's own
        // Start, the last two under the base device class.
        const char* context;
    } cases[] = {{"CreateDevice", "TWDirectInputKeyboard.Start"},
                 {"SetCooperativeLevel", "TWDirectInputKeyboard.Start"},
                 {"SetDataFormat", "TWDirectInputDevice.SetDataFormat"},
                 {"Acquire", "TWDirectInputDevice.Acquire"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Each pass needs the previous forced failure gone, or an earlier step would fail in place
        // of the one under test.
        dinput_testing::Reset();
        dinput_testing::FailCall(c.method, DIERR_GENERIC);
        // Even with this set, a failed start is expected to throw.
        dx->ExceptionIgnore = true;
        TWDirectInputKeyboard keyboard(&form);
        bool raised = false;
        try {
            keyboard.Start(dx);
        } catch (const Exception&) {
            raised = true;
            // Checked inside the handler, so the component must already be stopped when the
            // exception arrives.
            EXPECT_FALSE(keyboard.Active());
            EXPECT_FALSE(keyboard.Device);
        }
        EXPECT_TRUE(raised);
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // LastError begins with the context.
        EXPECT_EQ(dx->LastError.rfind(c.context, 0), 0u) << dx->LastError;
        EXPECT_NE(dx->LastError.find(DirectInputErrorText(DIERR_GENERIC)), std::string::npos);
    }
    // A joystick says nothing whatever the reason.
    dinput_testing::Reset();
    dinput_testing::FailCall("CreateDevice", DIERR_GENERIC);
    TWDirectInputJoystick joystick(&form);
    EXPECT_NO_THROW(joystick.Start(dx));
    EXPECT_FALSE(joystick.Active());
}

TEST_F(InputTest, KeyboardAndMouseStatesFollowInjectedEvents) {
    TWDirectInputKeyboard keyboard(&form);
    TWDirectInputMouse mouse(&form);
    TWDirectInputMouse moved(&form);
    moved.Relative = true;
    keyboard.Start(dx);
    mouse.Start(dx);
    moved.Start(dx);

    backend::Event ev;
    ev.type = backend::EventType::KeyDown;
    ev.key = 'A';
    Feed(ev);
    ev.key = 0x26;  // up arrow
    Feed(ev);
    BYTE keys[256];
    ASSERT_EQ(keyboard.Device->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0x80);
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(keys[DIK_S], 0);
    // ev.key still holds the up arrow, so only that key is released and A must remain down.
    ev.type = backend::EventType::KeyUp;
    Feed(ev);
    ASSERT_EQ(keyboard.Device->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_UP], 0);
    EXPECT_EQ(keys[DIK_A], 0x80);
    // A buffer size other than the 256 bytes of the keyboard format is refused.
    EXPECT_EQ(keyboard.Device->GetDeviceState(16, keys), DIERR_INVALIDPARAM);

    DIMOUSESTATE start;
    // This read sets the starting point for the relative mouse; the deltas checked later count
    // from here.
    ASSERT_EQ(moved.Device->GetDeviceState(sizeof(start), &start), DI_OK);
    const backend::MouseState before = backend::CurrentMouse();
    backend::Event m;
    m.type = backend::EventType::MouseMove;
    m.x = before.x + 30;
    m.y = before.y + 40;
    Feed(m);
    m.type = backend::EventType::MouseDown;
    m.button = 2;
    Feed(m);
    // Clears the position and button left from the earlier events. For a wheel event y carries the
    // wheel amount, and the pointer must stay where the move put it.
    m = backend::Event{};
    m.type = backend::EventType::MouseWheel;
    m.y = 3;
    Feed(m);

    DIMOUSESTATE s;
    ASSERT_EQ(mouse.Device->GetDeviceState(sizeof(s), &s), DI_OK);
    EXPECT_EQ(s.lX, before.x + 30);
    EXPECT_EQ(s.lY, before.y + 40);
    EXPECT_EQ(s.lZ, before.wheel + 3);
    EXPECT_EQ(s.rgbButtons[0], 0);
    // Backend button 2 appears at index 1, since the state array counts from zero.
    EXPECT_EQ(s.rgbButtons[1], 0x80);
    ASSERT_EQ(moved.Device->GetDeviceState(sizeof(s), &s), DI_OK);
    EXPECT_EQ(s.lX, 30);
    EXPECT_EQ(s.lY, 40);
    EXPECT_EQ(s.lZ, 3);
    ASSERT_EQ(moved.Device->GetDeviceState(sizeof(s), &s), DI_OK);
    EXPECT_EQ(s.lX, 0) << "relative motion is counted from the last read";
    // Only the axes restart from zero after a read; a held button is still reported as down.
    EXPECT_EQ(s.rgbButtons[1], 0x80);

    mouse.Stop();
    EXPECT_FALSE(mouse.Device);
}

}  // namespace

namespace {

// At dxlogAll the sound and input components write their start lines, and
// only those.
TEST(ComponentLog, SoundAndInputLogTheirStarts) {
    const std::string name = "wdx_log_sound_input.log";
    const std::string path = ExtractFilePath(Application->ExeName()) + name;
    // Removes a log left by an earlier run, whose lines could otherwise be counted with the new
    // ones.
    std::remove(path.c_str());
    test_support::TLayerForm form([&](test_support::TLayerForm& f) {
        f.DX->DisableDirectInput = false;
        f.DX->DisableDirectSound = false;
        f.DX->DisableDirectDraw = true;
        f.DX->DisableDirect3D = true;
    });
    form.DX->LogFile = name;
    form.DX->LogType = dxlogAll;
    TWDirectSoundBuffer sound(&form);
    sound.SimpleWave = "no-such-wave.wav";
    TWDirectInputKeyboard keyboard(&form);
    TWDirectInputJoystick joystick(&form);
    sound.Start(form.DX);
    keyboard.Start(form.DX);
    joystick.Start(form.DX);
    sound.Stop();
    keyboard.Stop();
    // Binary mode keeps the carriage returns, which the search for line ends below relies on.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    // Walks the log line by line, and fails if the last one is not terminated. Each line opens
    // with 20 characters of time stamp: for a line from 0 with its end at 45, the message is the
    // 25 characters from 20.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        messages.push_back(text.substr(start + 20, end - start - 20));  // after the time stamp
        start = end + 2;
    }
    // One sound Start writes two lines, and the joystick writes its line too. The two Stop calls
    // must add nothing, and the order must follow the calls.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "TWDirectSoundBuffer.Start", "TWDirectSoundBasicBuffer.Start",
                            "TWDirectInputKeyboard.Start", "TWDirectInputJoystick.Start"}));
    std::remove(path.c_str());
}

}  // namespace
