// What tests of the DirectInput users need: the requests the last device got,
// and failures on demand.
#pragma once

#include <string>

#include "platform/dinput/dinput.h"

namespace dinput_testing {

struct DeviceRecord {
    GUID guid{};
    HWND window = nullptr;
    DWORD cooperativeLevel = 0;
    DIDATAFORMAT format{};
    bool acquired = false;
};

// The device last created (zero before the first); devices made so far.
DeviceRecord LastDevice();
int DevicesCreated();
// The calls of that method ("DirectInputCreateEx", "CreateDevice",
// "SetCooperativeLevel", "SetDataFormat" or "Acquire") answer code, on every
// device, until Reset.
void FailCall(const std::string& method, HRESULT code);
void Reset();

}  // namespace dinput_testing
