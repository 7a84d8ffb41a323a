// The keyboard snapshot behind TDXInput.
#include "platform/dxinput/dxinput.h"

#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"

TDXInput::TDXInput(TComponent* AOwner) : TComponent(AOwner) {}

void TDXInput::ReadStates() {
    FStates = 0;
    const bool blind = ActiveOnly && !Application->Active();
    for (int vk = 0; vk < 256; ++vk) {
        // A blind or disabled keyboard stores false for each key, so keys held when focus was lost
        // don't stay down; the states below are made from this snapshot and go empty too.
        Keyboard.FKeys[vk] = Keyboard.Enabled && !blind && backend::KeyIsDown(vk);
    }
    // The key snapshot is still taken in this case; only FStates stays empty.
    if (!Keyboard.BindInputStates) {
        return;
    }
    for (int s = 0; s < DXInputStateCount; ++s) {
        for (int vk : Keyboard.KeyAssigns[s]) {
            if (vk > 0 && Keyboard.Keys(vk)) {
                FStates |= InputStates(static_cast<TDXInputState>(s));
                break;
            }
        }
    }
}
