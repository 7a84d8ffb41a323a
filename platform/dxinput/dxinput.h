// TDXInput, the input component: a snapshot of bound input states, one
// ReadStates a frame. Only the keyboard is read, from the backend's key state,
// so replayed input drives it as typed keys do.
#pragma once

#include <array>
#include <cstdint>

#include "platform/vcl/classes.h"

enum TDXInputState : int {
    isUp,
    isDown,
    isLeft,
    isRight,
    isButton1,
    isButton2,
    isButton3,
    isButton4,
    isButton5,
    isButton6,
    isButton7,
    isButton8,
    isButton9,
    isButton10,
    isButton11,
    isButton12,
    isButton13,
    isButton14,
    isButton15,
    isButton16,
    isButton17,
    isButton18,
    isButton19,
    isButton20,
    isButton21,
    isButton22,
    isButton23,
    isButton24,
    isButton25,
    isButton26,
    isButton27,
    isButton28,
    isButton29,
    isButton30,
    isButton31,
    isButton32,
};
constexpr int DXInputStateCount = isButton32 + 1;

// A set of states: bit (1 << state).
using TDXInputStates = uint64_t;
constexpr TDXInputStates InputStates(TDXInputState s) {
    return TDXInputStates{1} << s;
}
constexpr bool StateIn(TDXInputState s, TDXInputStates set) {
    return (set & InputStates(s)) != 0;
}

// Up to three keys (Windows virtual-key codes, 0 = none) make each state.
using TKeyAssign = std::array<int, 3>;

class TDXKeyboard {
  public:
    bool Enabled = true;
    // Whether the keyboard's keys make the states (KeyAssigns).
    bool BindInputStates = true;
    std::array<TKeyAssign, DXInputStateCount> KeyAssigns{};

    // Whether the key was down at the last ReadStates. Out of range: false.
    bool Keys(int vk) const { return vk >= 0 && vk < 256 && FKeys[vk]; }

  private:
    friend class TDXInput;
    std::array<bool, 256> FKeys{};
};

// The joystick and the mouse are never read; their settings are kept.
struct TDXInputDevice {
    bool Enabled = false;
    bool BindInputStates = false;
};

class TDXInput : public TComponent {
  public:
    explicit TDXInput(TComponent* AOwner);

    // Kept for the form's settings: there is one way to read the keyboard.
    bool UseDirectInput = true;
    // With ActiveOnly, nothing is held while the application has no focus.
    bool ActiveOnly = true;
    TDXKeyboard Keyboard;
    TDXInputDevice Joystick;
    TDXInputDevice Mouse;

    // Takes the snapshot: which keys are down now, and the states they make.
    void ReadStates();
    // The states of the last ReadStates; the same between two reads.
    TDXInputStates CurrentStates() const { return FStates; }

  private:
    TDXInputStates FStates = 0;
};
