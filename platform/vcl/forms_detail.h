// What the form, the application loop, the event translation and the screen
// share inside the class library; nothing outside platform/vcl includes it.
#pragma once

#include <cstdint>

#include "platform/backend/backend.h"
#include "platform/vcl/controls.h"

class TForm;

struct TBackendEvent {
    backend::Event ev;
};

namespace vcl_forms {

// The user-event codes of QueueCall's and Terminate's wake-ups.
constexpr uint32_t kQueuedCallCode = 0x7651C001u;
constexpr uint32_t kWakeCode = 0x7651C002u;

backend::Cursor MapCursor(TCursor c);

// The form the mouse last moved over (nullptr once it is gone): Screen's
// crDefault gives the cursor back to the control under the mouse there.
extern TForm* gMouseForm;

// Lets the input replay find controls by Name ("click @Name", "query @Name").
void InstallReplayNames();

}  // namespace vcl_forms
