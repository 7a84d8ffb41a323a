// TDXInput bound as the start form binds it, driven by replayed keys.
#include "platform/dxinput/dxinput.h"

#include <gtest/gtest.h>

#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"
#include "tests/support/headless.h"

namespace {

// Maps five keys to input states on a TDXInput, replays key events through the backend and the
// application's message loop, and compares the state set that results. Each check keeps one order:
// Replay delivers the keys, ReadStates takes the snapshot, CurrentStates reports it. The headless
// application is installed during static initialisation, before a test body runs.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

class DXInput : public testing::Test {
  protected:
    void SetUp() override {
        input_.UseDirectInput = true;
        input_.ActiveOnly = false;
        input_.Keyboard.BindInputStates = true;
        // Windows virtual-key codes for the keys that the scripts name Up, Down, Left, Right and
        // Space. A stays unbound so that a test can press a key that must not appear among the
        // states.
        input_.Keyboard.KeyAssigns[isUp] = {38, 0, 0};
        input_.Keyboard.KeyAssigns[isDown] = {40, 0, 0};
        input_.Keyboard.KeyAssigns[isLeft] = {37, 0, 0};
        input_.Keyboard.KeyAssigns[isRight] = {39, 0, 0};
        input_.Keyboard.KeyAssigns[isButton1] = {32, 0, 0};
    }
    // Releases the keys the tests press, because replayed keys are not held in input_, which is
    // new for each test.
    void TearDown() override {
        Replay(
            "0 keyup Up\n0 keyup Down\n0 keyup Left\n0 keyup Right\n0 keyup Space\n"
            "0 keyup A");
    }
    static void Replay(const std::string& script) {
        std::string error;
        ASSERT_TRUE(backend::StartReplay(script, error)) << error;
        Application->ProcessMessages();
    }
    TDXInput input_{nullptr};
};

TEST_F(DXInput, ReadStatesTakesOneSnapshotOfTheBoundKeys) {
    input_.ReadStates();
    EXPECT_EQ(input_.CurrentStates(), 0u);
    Replay("0 keydown Right\n0 keydown Left\n0 keydown Space\n0 keydown A");
    EXPECT_EQ(input_.CurrentStates(), 0u) << "nothing changes before the next read";
    input_.ReadStates();
    EXPECT_EQ(input_.CurrentStates(),
              InputStates(isLeft) | InputStates(isRight) | InputStates(isButton1));
    EXPECT_TRUE(input_.Keyboard.Keys('A'));
    Replay("0 keyup Left\n0 keydown Up\n0 keydown Down");
    EXPECT_TRUE(StateIn(isLeft, input_.CurrentStates()));
    input_.ReadStates();
    EXPECT_FALSE(StateIn(isLeft, input_.CurrentStates()));
    EXPECT_TRUE(StateIn(isRight, input_.CurrentStates()));
    EXPECT_TRUE(StateIn(isUp, input_.CurrentStates()));
    EXPECT_TRUE(StateIn(isDown, input_.CurrentStates()));
}

TEST_F(DXInput, NothingIsHeldWhenTheKeyboardIsOffOrTheProgramInactive) {
    Replay("0 keydown Up");
    struct Case {
        bool enabled, bind, activeOnly;
        TDXInputStates want;
    } cases[] = {
        {true, true, false, InputStates(isUp)},
        {false, true, false, 0},
        {true, false, false, 0},
        // Headless, no window of the program has the focus.
        {true, true, true, 0},
    };
    // The first case leaves isUp set, so the 0 wanted next also shows that a read clears old
    // states.
    for (const Case& c : cases) {
        input_.Keyboard.Enabled = c.enabled;
        input_.Keyboard.BindInputStates = c.bind;
        input_.ActiveOnly = c.activeOnly;
        input_.ReadStates();
        EXPECT_EQ(input_.CurrentStates(), c.want) << c.enabled << c.bind << c.activeOnly;
    }
}

}  // namespace
