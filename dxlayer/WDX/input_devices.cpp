// The DirectInput device components.
#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

// Creates, configures and acquires one DirectInput device per component. The base Start only
// records the engine and marks the component active; a descendant's Start then calls CreateDevice,
// sets the cooperative level and data format, and acquires last, since DirectInput wants both
// settled before acquisition. Failures in those later steps go through Fail, which stops the
// component and reports through DX.
TWDirectInputDevice::TWDirectInputDevice(TComponent* AOwner) : TComponent(AOwner) {}

TWDirectInputDevice::~TWDirectInputDevice() = default;

// On an active component the new engine is ignored. A descendant's Start still goes on and
// replaces the device, using the old DX.
void TWDirectInputDevice::Start(TWDirectX* Engine) {
    if (!FActive) {
        DX = Engine;
        FActive = true;
    }
}

void TWDirectInputDevice::Stop() {
    Device.Reset();
    FActive = false;
}

DWORD TWDirectInputDevice::CooperativeLevel() const {
    const DWORD exclusive =
        (diCoopFlags & diCoop(diEXCLUSIVE)) != 0 ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE;
    const DWORD background =
        (diCoopFlags & diCoop(diBACKGROUND)) != 0 ? DISCL_BACKGROUND : DISCL_FOREGROUND;
    return exclusive | background;
}

void TWDirectInputDevice::Fail(const char* Context, HRESULT Code) {
    // Stop comes first, so the component is already inactive when RaiseError raises. It leaves DX
    // in place for the report.
    Stop();
    if (DX != nullptr) {
        DX->RaiseError(dxerrDirectInput, Context, Code);
    }
}

void TWDirectInputDevice::SetDataFormat(const DIDATAFORMAT& Format) {
    // Works without a device too: the format and DataSize are then only stored.
    FFormat = Format;
    HRESULT hr = DI_OK;
    if (Device) {
        hr = Device->SetDataFormat(&FFormat);
    }
    DataSize = FFormat.dwDataSize;
    if (FAILED(hr)) {
        Fail("TWDirectInputDevice.SetDataFormat", hr);
    }
}

void TWDirectInputDevice::Acquire() {
    if (Device) {
        const HRESULT hr = Device->Acquire();
        if (FAILED(hr)) {
            Fail("TWDirectInputDevice.Acquire", hr);
        }
    }
}

// Returns the result instead of calling Fail, so each descendant decides whether a missing device
// is an error.
HRESULT TWDirectInputDevice::CreateDevice(const GUID& Guid, const char* StartText) {
    Device.Reset();
    if (DX == nullptr) {
        return DIERR_NOTINITIALIZED;
    }
    LogAllQuietly(DX, StartText);
    ComPtr<IDirectInput7> input;
    if (!DX->DirectInputObject || FAILED(DX->DirectInputObject.As(IID_IDirectInput7, input))) {
        return DIERR_NOTINITIALIZED;
    }
    return input->CreateDevice(Guid, Device.ReleaseAndGetAddressOf(), nullptr);
}

// Needs a device, so it may be called only after CreateDevice has succeeded.
void TWDirectInputDevice::SetLevel(HWND Window, const char* StartText) {
    const HRESULT hr = Device->SetCooperativeLevel(Window, CooperativeLevel());
    if (FAILED(hr)) {
        Fail(StartText, hr);
    }
}

HWND TWDirectInputDevice::OwnerWindow() const {
    auto* control = dynamic_cast<TWinControl*>(Owner());
    return control != nullptr ? control->Handle() : nullptr;
}

// Each step below raises on failure, so a step runs only after the one before
// it succeeded.

void TWDirectInputJoystick::Start(TWDirectX* Engine) {
    TWDirectInputDevice::Start(Engine);
    // Does not use Fail, so a machine without a joystick raises no error.
    if (FAILED(CreateDevice(GUID_Joystick, "TWDirectInputJoystick.Start"))) {
        Device.Reset();
        FActive = false;
        return;
    }
    SetLevel(OwnerWindow(), "TWDirectInputJoystick.Start");
    SetDataFormat(c_dfDIJoystick);
    Acquire();
}

void TWDirectInputKeyboard::Start(TWDirectX* Engine) {
    TWDirectInputDevice::Start(Engine);
    const HRESULT hr = CreateDevice(GUID_SysKeyboard, "TWDirectInputKeyboard.Start");
    if (FAILED(hr)) {
        Fail("TWDirectInputKeyboard.Start", hr);
        // Needed when DX is null: Fail then returns without raising, and the lines below use DX
        // and Device.
        return;
    }
    SetDataFormat(c_dfDIKeyboard);
    TForm* form = DX->OwnerForm();
    SetLevel(form != nullptr ? form->Handle() : nullptr, "TWDirectInputKeyboard.Start");
    Acquire();
}

void TWDirectInputMouse::Start(TWDirectX* Engine) {
    TWDirectInputDevice::Start(Engine);
    const HRESULT hr = CreateDevice(GUID_SysMouse, "TWDirectInputMouse.Start");
    if (FAILED(hr)) {
        Fail("TWDirectInputMouse.Start", hr);
        return;
    }
    SetLevel(OwnerWindow(), "TWDirectInputMouse.Start");
    // A copy, because c_dfDIMouse is shared and only this device's axis mode should change.
    // SetDataFormat copies it again into FFormat, so the local may go out of scope.
    DIDATAFORMAT format = c_dfDIMouse;
    format.dwFlags = Relative ? DIDF_RELAXIS : DIDF_ABSAXIS;
    SetDataFormat(format);
    Acquire();
}
