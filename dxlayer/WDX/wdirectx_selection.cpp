// TWDirectX: the driver, video-mode, 3D-device and z-buffer lists, their
// selection and combo boxes, and the output rectangle.
#include "dxlayer/WDX.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/window.h"

namespace {

// Builds the lists of drivers, 3D devices, z-buffer formats and video modes, and keeps one
// selected index for each, shown in an optional combo box. The lists depend on each other:
// selecting a new driver reopens the DirectX objects, which reloads the devices and the modes, and
// selecting a device reloads its z-buffer formats. Each loader replaces its list, lets an
// enumeration callback fill it and then selects entry 0. An index can outlive the list it was
// chosen from, so readers check it against the current list first. UpdateOutputRect turns the
// selected mode or the output control into the drawing rectangle.
template <typename T>
bool InList(const std::unique_ptr<std::vector<T>>& List, int32_t Index) {
    return List && Index >= 0 && static_cast<size_t>(Index) < List->size();
}

// A list that was never loaded counts as empty, so callers can use the count as a loop bound
// without testing the pointer.
template <typename T>
int32_t CountOf(const std::unique_ptr<std::vector<T>>& List) {
    return List ? static_cast<int32_t>(List->size()) : 0;
}

}  // namespace

// Name is a pointer to one of the const name methods, which lets one routine fill all four boxes.
// The row number equals the list index, and the change handlers rely on that when they pass
// ItemIndex on. The loaders select an entry right after the fill, which sets the shown row again.
void TWDirectX::FillCombo(TComboBox* Combo, int32_t Count,
                          std::string (TWDirectX::*Name)(int32_t) const) {
    if (Combo == nullptr) {
        return;
    }
    Combo->Items()->Clear();
    for (int32_t i = 0; i < Count; ++i) {
        Combo->Items()->Add((this->*Name)(i));
    }
}

// ---- Drivers ---------------------------------------------------------------------------------

BOOL TWDirectX::EnumDriversCallback(GUID* Guid, char* Description, char* Name, void* Context,
                                    HMONITOR Monitor) {
    auto* self = static_cast<TWDirectX*>(Context);
    TDriverInfo info;
    // DirectDraw reports the primary display driver with a null GUID. HasGUID keeps that case
    // apart from a real identifier.
    if (Guid != nullptr) {
        info.GUID = *Guid;
        info.HasGUID = true;
    }
    info.Description = Description != nullptr ? Description : "";
    info.Name = Name != nullptr ? Name : "";
    info.Monitor = Monitor;
    // An entry is taken unless the handler clears the flag. A refused entry gets no index, so list
    // positions can differ from the order of the enumeration.
    bool accept = true;
    if (self->OnAcceptDriver) {
        self->OnAcceptDriver(self, info, accept);
    }
    if (accept) {
        self->FDrivers->push_back(info);
    }
    // Nonzero tells DirectDraw to go on with the next driver.
    return 1;
}

// Runs once the component is loaded and sets off the whole chain: SetDriver(0) opens the objects
// when 0 is a new index, and GetCOM then loads the devices and modes. OnUpdateDriver is raised
// before the box is filled and before that driver is opened.
void TWDirectX::GetDrivers() {
    Progress("TWDirectX.GetDrivers");
    FDrivers = std::make_unique<std::vector<TDriverInfo>>();
    DirectDrawEnumerateEx(&EnumDriversCallback, this,
                          DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES |
                              DDENUM_NONDISPLAYDEVICES);
    if (OnUpdateDriver) {
        OnUpdateDriver(this);
    }
    FillCombo(ComboBoxDrivers, DriverCount(), &TWDirectX::DriverName);
    SetDriver(0);
}

void TWDirectX::SetDriver(int32_t Index) {
    if (Index != FDriverIndex && Index >= 0 && Index < DriverCount()) {
        // The surfaces and the device must not outlive the DirectDraw object
        // that made them.
        if (FActive) {
            StopAll();
        }
        // The index must change before GetCOM, which takes the GUID from the entry it names.
        // ReleaseCOM has to come first too, because GetCOM skips objects that already exist.
        FDriverIndex = Index;
        ReleaseCOM();
        GetCOM();
    }
    if (ComboBoxDrivers != nullptr) {
        // Also reached when the index was refused, so the box goes back to the driver in use.
        ComboBoxDrivers->SetItemIndex(FDriverIndex);
    }
}

TDriverInfo TWDirectX::GetDriverInfo() const {
    // Returns a copy, or a default entry when nothing valid is selected, so the result stays
    // usable after the list is replaced.
    return InList(FDrivers, FDriverIndex) ? (*FDrivers)[static_cast<size_t>(FDriverIndex)]
                                          : TDriverInfo{};
}

int32_t TWDirectX::DriverCount() const {
    return CountOf(FDrivers);
}

std::string TWDirectX::DriverName(int32_t Index) const {
    if (!InList(FDrivers, Index)) {
        return "";
    }
    const TDriverInfo& d = (*FDrivers)[static_cast<size_t>(Index)];
    return d.Name + ", " + d.Description;
}

void TWDirectX::ComboBoxDriversChange(TObject*) {
    if (ComboBoxDrivers != nullptr) {
        SetDriver(ComboBoxDrivers->ItemIndex());
    }
}

// ---- Video modes -----------------------------------------------------------------------------

void TWDirectX::OfferVideoMode(const TVideoModeInfo& Mode) {
    bool accept = true;
    if (OnAcceptVideoMode) {
        OnAcceptVideoMode(this, Mode, accept);
    }
    if (accept) {
        FVideoModes->push_back(Mode);
    }
}

HRESULT TWDirectX::EnumVideoModesCallback(DDSURFACEDESC2* Desc, void* Context) {
    auto* self = static_cast<TWDirectX*>(Context);
    if (Desc != nullptr) {
        TVideoModeInfo mode;
        mode.Windowed = false;
        mode.Width = static_cast<int32_t>(Desc->dwWidth);
        mode.Height = static_cast<int32_t>(Desc->dwHeight);
        mode.Bits = static_cast<int32_t>(Desc->ddpfPixelFormat.dwRGBBitCount);
        mode.SurfaceDesc = *Desc;
        self->OfferVideoMode(mode);
    }
    return DDENUMRET_OK;
}

// Puts the windowed entry first, if the card can render in a window and dxVideoMode permits it,
// and the display modes after it. As entry 0 is then selected, a window is the default where it is
// on offer and accepted.
void TWDirectX::GetVideoModes() {
    Progress("TWDirectX.GetVideoModes");
    FVideoModes = std::make_unique<std::vector<TVideoModeInfo>>();
    if (!DirectDrawObject) {
        return;
    }
    DDSURFACEDESC2 desktop{};
    desktop.dwSize = sizeof(DDSURFACEDESC2);
    DirectDrawObject->GetDisplayMode(&desktop);
    TVideoModeInfo windowed;
    windowed.Windowed = true;
    // The windowed entry carries the desktop's size and depth, not those of the output control.
    windowed.Width = static_cast<int32_t>(desktop.dwWidth);
    windowed.Height = static_cast<int32_t>(desktop.dwHeight);
    windowed.Bits = static_cast<int32_t>(desktop.ddpfPixelFormat.dwRGBBitCount);
    windowed.SurfaceDesc = desktop;
    if ((HALCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED) != 0 && dxVideoMode != dxvmOnlyFullScreen) {
        OfferVideoMode(windowed);
    }
    if (dxVideoMode != dxvmOnlyWindowed) {
        // No flags and no template surface: DirectDraw reports the modes without a filter.
        DirectDrawObject->EnumDisplayModes(0, nullptr, this, &EnumVideoModesCallback);
    }
    FillCombo(ComboBoxVideoModes, VideoModeCount(), &TWDirectX::VideoModeName);
    SetVideoMode(0);
    if (OnUpdateVideoMode) {
        OnUpdateVideoMode(this);
    }
}

// Selects a mode and, if the engine runs, restarts it so that the new mode takes effect. Callers
// must expect surfaces and devices from before the call to be gone.
void TWDirectX::SetVideoMode(int32_t Index) {
    if (ComboBoxVideoModes != nullptr) {
        // Puts the box back on the mode in use before the early return below, so it shows the
        // right row even when nothing changes.
        ComboBoxVideoModes->SetItemIndex(FVideoModeIndex);
    }
    if (Designing() || Index == FVideoModeIndex) {
        return;
    }
    // Remembered here because StopAll clears FActive, and the test further down would otherwise
    // never restart.
    const bool wasActive = FActive;
    if (wasActive) {
        StopAll();
    }
    if (Index >= 0 && Index < VideoModeCount()) {
        FVideoModeIndex = Index;
    }
    if (ComboBoxVideoModes != nullptr) {
        ComboBoxVideoModes->SetItemIndex(FVideoModeIndex);
    }
    if (wasActive) {
        StartAll();
    }
}

// The pointer leads into FVideoModes and dies when GetVideoModes replaces the list; don't keep it
// across a driver change. GetVideoModeInfo gives a copy for that purpose.
const TVideoModeInfo* TWDirectX::CurrentVideoMode() const {
    return InList(FVideoModes, FVideoModeIndex)
               ? &(*FVideoModes)[static_cast<size_t>(FVideoModeIndex)]
               : nullptr;
}

const TVideoModeInfo* TWDirectX::ScreenVideoMode() const {
    if (!FVideoModes || FVideoModes->empty()) {
        return nullptr;
    }
    // Entry 0 stands in while nothing is selected; an index kept from a longer
    // list names no entry.
    if (FVideoModeIndex < 0) {
        return &FVideoModes->front();
    }
    return CurrentVideoMode();
}

TVideoModeInfo TWDirectX::GetVideoModeInfo() const {
    const TVideoModeInfo* mode = CurrentVideoMode();
    return mode != nullptr ? *mode : TVideoModeInfo{};
}

int32_t TWDirectX::VideoModeCount() const {
    return CountOf(FVideoModes);
}

std::string TWDirectX::VideoModeName(int32_t Index) const {
    if (!InList(FVideoModes, Index)) {
        return "";
    }
    const TVideoModeInfo& m = (*FVideoModes)[static_cast<size_t>(Index)];
    // The desktop size held in the windowed entry is not shown. Another mode reads like "800 x 600
    // x 16".
    if (m.Windowed) {
        return "Windowed";
    }
    return std::to_string(m.Width) + " x " + std::to_string(m.Height) + " x " +
           std::to_string(m.Bits);
}

void TWDirectX::ComboBoxVideoModesChange(TObject*) {
    if (ComboBoxVideoModes != nullptr) {
        SetVideoMode(ComboBoxVideoModes->ItemIndex());
    }
}

// ---- 3D devices --------------------------------------------------------------------------------

HRESULT TWDirectX::EnumD3DDevicesCallback(char* Description, char* Name, D3DDEVICEDESC7* Desc,
                                          void* Context) {
    auto* self = static_cast<TWDirectX*>(Context);
    if (Desc == nullptr) {
        return D3DENUMRET_OK;
    }
    Td3dDeviceInfo info;
    info.GUID = Desc->deviceGUID;
    // The rasterization bit decides where StartDirect3D puts the 3D surface and the z-buffer:
    // video memory when set, system memory when not.
    info.IsHardware = (Desc->dwDevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0;
    info.Description = Description != nullptr ? Description : "";
    info.Name = Name != nullptr ? Name : "";
    info.DeviceDesc = *Desc;
    bool accept = true;
    if (self->OnAcceptD3DDevice) {
        self->OnAcceptD3DDevice(self, info, accept);
    }
    if (accept) {
        self->FD3DDevices->push_back(info);
    }
    return D3DENUMRET_OK;
}

void TWDirectX::GetD3DDevices() {
    Progress("TWDirectX.GetD3DDevices");
    FD3DDevices = std::make_unique<std::vector<Td3dDeviceInfo>>();
    if (!Direct3DObject) {
        return;
    }
    Direct3DObject->EnumDevices(&EnumD3DDevicesCallback, this);
    FillCombo(ComboBoxD3DDevices, D3DDeviceCount(), &TWDirectX::D3DDeviceName);
    SetD3DDevice(0);
    if (OnUpdateD3DDevice) {
        OnUpdateD3DDevice(this);
    }
}

// The z-buffer formats are reloaded even when the index stays the same, because the device list
// behind it may be new.
void TWDirectX::SetD3DDevice(int32_t Index) {
    if (Index != FD3DDeviceIndex && Index >= 0 && Index < D3DDeviceCount()) {
        FD3DDeviceIndex = Index;
    }
    if (ComboBoxD3DDevices != nullptr) {
        ComboBoxD3DDevices->SetItemIndex(FD3DDeviceIndex);
    }
    // With no current device the GUID is the empty one, which no device has.
    GetZBuffers(GetD3DDeviceInfo().GUID);
}

Td3dDeviceInfo TWDirectX::GetD3DDeviceInfo() const {
    return InList(FD3DDevices, FD3DDeviceIndex)
               ? (*FD3DDevices)[static_cast<size_t>(FD3DDeviceIndex)]
               : Td3dDeviceInfo{};
}

int32_t TWDirectX::D3DDeviceCount() const {
    return CountOf(FD3DDevices);
}

std::string TWDirectX::D3DDeviceName(int32_t Index) const {
    if (!InList(FD3DDevices, Index)) {
        return "";
    }
    const Td3dDeviceInfo& d = (*FD3DDevices)[static_cast<size_t>(Index)];
    return d.Name + ", " + d.Description;
}

void TWDirectX::ComboBoxD3DDevicesChange(TObject*) {
    if (ComboBoxD3DDevices != nullptr) {
        SetD3DDevice(ComboBoxD3DDevices->ItemIndex());
    }
}

// ---- Z-buffer formats
// ----------------------------------------------------------------------------

HRESULT TWDirectX::EnumZBuffersCallback(DDPIXELFORMAT* Format, void* Context) {
    auto* self = static_cast<TWDirectX*>(Context);
    if (Format != nullptr) {
        self->FZBuffers->push_back(*Format);
    }
    return D3DENUMRET_OK;
}

void TWDirectX::GetZBuffers(const ::GUID& DeviceGUID) {
    Progress("TWDirectX.GetZBuffers");
    FZBuffers = std::make_unique<std::vector<TDDPixelFormat_DX6>>();
    if (!Direct3DObject) {
        return;
    }
    Direct3DObject->EnumZBufferFormats(DeviceGUID, &EnumZBuffersCallback, this);
    FillCombo(ComboBoxZBuffer, ZBufferCount(), &TWDirectX::ZBufferName);
    // Formats belong to one device, so the selection goes back to the first one. If the new list
    // is empty the old index stays, and GetZBufferFormat then returns a default format.
    SetZBuffer(0);
    if (OnUpdateZBuffer) {
        OnUpdateZBuffer(this);
    }
}

void TWDirectX::SetZBuffer(int32_t Index) {
    if (Index != FZBufferIndex && Index >= 0 && Index < ZBufferCount()) {
        FZBufferIndex = Index;
    }
    if (ComboBoxZBuffer != nullptr) {
        ComboBoxZBuffer->SetItemIndex(FZBufferIndex);
    }
}

int32_t TWDirectX::ZBufferCount() const {
    return CountOf(FZBuffers);
}

TDDPixelFormat_DX6 TWDirectX::GetZBufferFormat(int32_t Index) const {
    return InList(FZBuffers, Index) ? (*FZBuffers)[static_cast<size_t>(Index)]
                                    : TDDPixelFormat_DX6{};
}

std::string TWDirectX::ZBufferName(int32_t Index) const {
    if (!InList(FZBuffers, Index)) {
        return "";
    }
    const TDDPixelFormat_DX6& f = (*FZBuffers)[static_cast<size_t>(Index)];
    return "Z Buffer Depth:" + std::to_string(f.dwZBufferBitDepth) +
           ", Stencil Depth:" + std::to_string(f.dwStencilBitDepth);
}

void TWDirectX::ComboBoxZBufferChange(TObject*) {
    if (ComboBoxZBuffer != nullptr) {
        SetZBuffer(ComboBoxZBuffer->ItemIndex());
    }
}

// ---- Output rectangle
// -------------------------------------------------------------------------------

void TWDirectX::UpdateOutputRect() {
    // IsFullScreen is true only when ScreenVideoMode finds an entry, so the pointer below needs no
    // test of its own.
    if (IsFullScreen()) {
        const TVideoModeInfo* mode = ScreenVideoMode();
        OutputScreenRect = TRect{0, 0, mode->Width, mode->Height};
        OutputClientRect = OutputScreenRect;
        return;
    }
    // Both rectangles are emptied first, so a missing control or one without a window leaves a
    // size of 0 and not the size of an earlier run.
    OutputClientRect = TRect{};
    OutputScreenRect = TRect{};
    if (OutputControl == nullptr) {
        return;
    }
    HWND window = nullptr;
    try {
        window = OutputControl->Handle();
    } catch (const Exception&) {
        return;
    }
    GetClientRect(window, &OutputClientRect);
    // Both corners are converted on their own. A 640 x 480 client area whose corner lies at (100,
    // 50) on the screen gives 100, 50, 740, 530.
    POINT topLeft{OutputClientRect.left, OutputClientRect.top};
    POINT bottomRight{OutputClientRect.right, OutputClientRect.bottom};
    ClientToScreen(window, &topLeft);
    ClientToScreen(window, &bottomRight);
    OutputScreenRect = TRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}
