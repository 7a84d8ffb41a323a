// TWDirectX: lifetime, the DirectX objects, StartAll and StopAll, the idle
// hook and the focus handling.
#include <exception>

#include "dxlayer/WDX.h"
#include "platform/d3d/d3derr.h"
#include "platform/dinput/dinput.h"
#include "platform/dsound/dsound.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/module.h"
#include "platform/win/window.h"

namespace {

// A stage of StartAll that failed, with its finished error text. It never
// leaves StartAll.
struct TStageFailure {
    // Number of the step that failed. StopAll undoes steps with lower numbers, so the number
    // decides what gets released.
    uint8_t Stage = 0;
    std::string Text;
};

// The value FStartStage keeps during the whole start. RaiseError, AppException and the focus
// handlers test for it and leave the teardown to StartAll.
constexpr uint8_t kStageRunning = 1;
// Higher than the numbers of the DirectX steps, so StopAll releases all of them, yet not
// kStageDone, so it skips StopComponents; StartAll has by then stopped what it started.
constexpr uint8_t kStageComponents = 21;
constexpr uint8_t kStageDone = 22;

// Full-screen exclusive access: 0x01 + 0x02 + 0x04 + 0x10 = 0x17.
constexpr DWORD kExclusiveLevel =
    DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_EXCLUSIVE;
static_assert(kExclusiveLevel == 0x17);

// Handle() makes a child control's window on first use and raises for a
// control on no form; the stop path must not raise for that.
HWND HandleOf(TWinControl* Control) {
    if (Control == nullptr) {
        return nullptr;
    }
    try {
        return Control->Handle();
    } catch (const Exception&) {
        return nullptr;
    }
}

}  // namespace

// Sets up the four surface wrappers and takes over the application's handlers. Application holds
// one handler for each event, so a second instance would replace those of the first; it is refused
// instead, and its other methods test FRefused.
TWDirectX::TWDirectX(TComponent* AOwner) : TComponent(AOwner) {
    if (AOwner != nullptr) {
        for (int i = 0; i < AOwner->ComponentCount(); ++i) {
            auto* other = dynamic_cast<TWDirectX*>(AOwner->Components(i));
            if (other != nullptr && other != this) {
                Application->MessageBox(
                    "You only need one instance of\r the TWDirectX component...",
                    "Creating TWDirectX", MB_ICONERROR | MB_OK);
                // Inert from here on: no owner form, no wrappers, no hooks.
                FRefused = true;
                return;
            }
        }
    }
    // The wrappers live as long as the component. A start attaches surfaces to them and a stop
    // lets go of those again, so other code can keep the wrapper pointers across restarts.
    Primary = new TWDirectDrawBasicSurface();
    Back1 = new TWDirectDrawBasicSurface();
    Back2 = new TWDirectDrawBasicSurface();
    Back3 = new TWDirectDrawBasicSurface();
    Application->OnDeactivate = [this](TObject* Sender) { AppDeactivate(Sender); };
    Application->OnActivate = [this](TObject* Sender) { AppActivate(Sender); };
    Application->OnException = [this](TObject* Sender, Exception& E) { AppException(Sender, E); };
    FOwnerForm = dynamic_cast<TForm*>(AOwner);
    if (OutputControl == nullptr) {
        OutputControl = FOwnerForm;
    }
}

TWDirectX::~TWDirectX() {
    if (FRefused || Designing()) {
        return;
    }
    // The z-buffer reference goes before the surface it was attached to is stopped.
    ZBufferSurface.Reset();
    if (FActive) {
        if (RenderSurface != nullptr) {
            RenderSurface->Stop();
        }
        Primary->Stop();
    }
    // RenderSurface only points at one of the wrappers deleted below and is not deleted itself.
    RenderSurface = nullptr;
    delete Primary;
    delete Back1;
    delete Back2;
    delete Back3;
    Primary = Back1 = Back2 = Back3 = nullptr;
    FDrivers.reset();
    FVideoModes.reset();
    FD3DDevices.reset();
    FZBuffers.reset();
    TextureFormats.clear();
    FSurfaces.reset();
    // The handlers captured this; left in place they would call into a destroyed object.
    Application->OnException = nullptr;
    Application->OnDeactivate = nullptr;
    Application->OnActivate = nullptr;
    Application->OnIdle = nullptr;
    Application->OnMessage = nullptr;
}

// Hooks up the combo boxes and loads the lists here and not in the constructor, because the
// properties read from the form, such as the boxes, are set by now.
void TWDirectX::Loaded() {
    TComponent::Loaded();
    if (FRefused || Designing()) {
        return;
    }
    if (ComboBoxDrivers != nullptr) {
        ComboBoxDrivers->OnChange = [this](TObject* Sender) { ComboBoxDriversChange(Sender); };
    }
    if (ComboBoxD3DDevices != nullptr) {
        ComboBoxD3DDevices->OnChange = [this](TObject* Sender) {
            ComboBoxD3DDevicesChange(Sender);
        };
    }
    if (ComboBoxVideoModes != nullptr) {
        ComboBoxVideoModes->OnChange = [this](TObject* Sender) {
            ComboBoxVideoModesChange(Sender);
        };
    }
    if (ComboBoxZBuffer != nullptr) {
        ComboBoxZBuffer->OnChange = [this](TObject* Sender) { ComboBoxZBufferChange(Sender); };
    }
    GetDrivers();
}

// Forgets the boxes, the output control and the owner form when they are destroyed, since these
// pointers do not own their targets.
void TWDirectX::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove) {
        return;
    }
    // Goes through the addresses of the four members, so that the member itself is cleared and not
    // a copy of it.
    for (TComboBox** combo :
         {&ComboBoxDrivers, &ComboBoxD3DDevices, &ComboBoxVideoModes, &ComboBoxZBuffer}) {
        if (*combo != nullptr && static_cast<TComponent*>(*combo) == AComponent) {
            *combo = nullptr;
        }
    }
    if (OutputControl != nullptr && static_cast<TComponent*>(OutputControl) == AComponent) {
        OutputControl = nullptr;
    }
    if (FOwnerForm != nullptr && static_cast<TComponent*>(FOwnerForm) == AComponent) {
        FOwnerForm = nullptr;
    }
}

HWND TWDirectX::OwnerWindow() const {
    return HandleOf(FOwnerForm);
}

// ---- The DirectX objects ----------------------------------------------------------------

void TWDirectX::GetCOM() {
    // Opens those DirectX objects that are still missing and then reloads the device and mode
    // lists. A failure raises nothing here: the pointer stays empty, and StartAll reports it later
    // if that part is enabled.
    Progress("TWDirectX.GetCOM - DirectDraw");
    if (!DirectDrawObject) {
        // A null GUID makes DirectDraw open the active display driver, which is also the choice
        // when no driver is selected.
        GUID* guid = nullptr;
        if (FDrivers && FDriverIndex >= 0 && FDriverIndex < DriverCount()) {
            guid = (*FDrivers)[static_cast<size_t>(FDriverIndex)].PGUID();
        }
        const HRESULT hr = DirectDrawCreateEx(guid, DirectDrawObject.ReleaseAndGetVoidAddressOf(),
                                              IID_IDirectDraw7, nullptr);
        if (FAILED(hr)) {
            DirectDrawObject.Reset();
        }
        if (DirectDrawObject) {
            DirectDrawObject->SetCooperativeLevel(OwnerWindow(), DDSCL_NORMAL);
            HALCaps = DDCAPS{};
            // DirectDraw uses dwSize to tell which version of the structure it is given, so it
            // must be set before GetCaps.
            HALCaps.dwSize = sizeof(DDCAPS);
            HELCaps = DDCAPS{};
            HELCaps.dwSize = sizeof(DDCAPS);
            DirectDrawObject->GetCaps(&HALCaps, &HELCaps);
        }
    }
    Progress("TWDirectX.GetCOM - Direct3D");
    // Direct3D is an interface of the DirectDraw object, so it can't be had without one and
    // belongs to the same driver.
    if (!Direct3DObject && DirectDrawObject) {
        if (FAILED(DirectDrawObject->QueryInterface(IID_IDirect3D7,
                                                    Direct3DObject.ReleaseAndGetVoidAddressOf()))) {
            Direct3DObject.Reset();
        }
    }
    Progress("TWDirectX.GetCOM - DirectInput");
    if (!DirectInputObject) {
        if (FAILED(DirectInputCreateEx(HInstance, DIRECTINPUT_VERSION, IID_IDirectInput7,
                                       DirectInputObject.ReleaseAndGetVoidAddressOf(), nullptr))) {
            DirectInputObject.Reset();
        }
    }
    Progress("TWDirectX.GetCOM - DirectSound");
    if (!DirectSoundObject) {
        IDirectSound* sound = nullptr;
        if (SUCCEEDED(DirectSoundCreate(nullptr, &sound, nullptr))) {
            sound->SetCooperativeLevel(OwnerWindow(), DSSCL_NORMAL);
            // Attach takes over the reference that DirectSoundCreate returned; adding another
            // would keep the object alive for good.
            DirectSoundObject.Attach(sound);
        }
    }
    // Both lists come from the objects opened above, so they are loaded last. The device list in
    // turn loads the z-buffer formats.
    GetD3DDevices();
    GetVideoModes();
}

void TWDirectX::ReleaseCOM() {
    DirectDrawObject.Reset();
    Direct3DObject.Reset();
    DirectInputObject.Reset();
    DirectSoundObject.Reset();
}

// ---- StartAll ---------------------------------------------------------------------------

bool TWDirectX::PartEnabled(TdxPart Part) const {
    switch (Part) {
        case TdxPart::DirectDraw:
            return !DisableDirectDraw;
        case TdxPart::Direct3D:
            return !DisableDirect3D;
        case TdxPart::DirectSound:
            return !DisableDirectSound;
        case TdxPart::DirectInput:
            return !DisableDirectInput;
    }
    return false;
}

// Leaves the current step by throwing a TStageFailure, so code after a call to it does not run.
// StartAll catches it, tears down and throws an Exception with the same text.
void TWDirectX::StageError(uint8_t Stage, TdxErrorKind Kind, const std::string& Msg, HRESULT Code) {
    TStageFailure failure;
    failure.Stage = Stage;
    BuildErrorText(Kind, Msg, Code, failure.Text);
    throw failure;
}

void TWDirectX::EndFailedStart(uint8_t Stage, const std::string& Text) {
    // The stage must be set before StopAll, which reads it to decide what to release. A failure at
    // step 7, for example, stops Back1 and Primary but not Back2, which was never made.
    FStartStage = Stage;
    Progress("TWDirectX.StartAll - Error:" + Text);
    StopAll();
}

bool TWDirectX::IsFullScreen() const {
    const TVideoModeInfo* mode = ScreenVideoMode();
    return mode != nullptr && !mode->Windowed;
}

// Starts the engine in a fixed order: DirectDraw, Direct3D, checks for sound and input, then the
// owner's components. FPendingStage names the step being tried, while FStartStage stays at the
// running mark until the start has succeeded or failed. On failure the finished steps are undone
// and an exception leaves the method; FActive becomes true only at the very end.
void TWDirectX::StartAll() {
    if (FRefused) {
        return;
    }
    LastError.clear();
    // The handler runs before the mode is read, so a mode it selects still counts for this start.
    if (OnBeforeStart) {
        OnBeforeStart(this);
    }
    if (OutputControl == nullptr) {
        OutputControl = FOwnerForm;
    }
    // A second call while started keeps the saved bounds and the style flag:
    // the next StopAll must still give the full-screen form back as it was.
    if (FActive) {
        Progress("TWDirectX.StartAll - Already active");
        return;
    }
    FFormStyleChanged = false;
    // The bounds are saved before the form loses its border and is maximized, as they could not be
    // found out afterwards.
    if (FOwnerForm != nullptr) {
        SavedBounds.Left = FOwnerForm->Left();
        SavedBounds.Top = FOwnerForm->Top();
        SavedBounds.Width = FOwnerForm->Width();
        SavedBounds.Height = FOwnerForm->Height();
    }

    Progress("TWDirectX.StartAll");
    // Worked out once and passed on. A windowed mode can be exclusive as well, through
    // dxCoopLevel, but still gets no flip chain.
    const bool exclusive = IsFullScreen() || dxCoopLevel == dxclAlwaysExclusive;
    FStartStage = kStageRunning;
    FPendingStage = kStageRunning;
    FRestartOnActivate = false;
    // A new registry for this run. It must exist before the surfaces and components are started,
    // and StopAll frees it.
    FSurfaces = std::make_unique<TSurfaceRegistry>();
    ++FRegistryRun;

    try {
        if (!DisableDirectDraw && IsFullScreen() && FOwnerForm != nullptr) {
            FOwnerForm->SetBorderStyle(bsNone);
            FOwnerForm->SetFormStyle(fsStayOnTop);
            // Set after the style calls; from here on StopAll has to give the form back.
            FFormStyleChanged = true;
            // Lets the form's new style take effect before DirectDraw uses its window. Focus
            // messages handled in this call are ignored, because FStartStage is at the running
            // mark.
            Application->ProcessMessages();
        }
        Progress("TWDirectX.StartAll - Start DirectDraw");
        if (!DisableDirectDraw) {
            StartDirectDraw(exclusive);
        }
        // Back1 serves both cases: in a window StartDirect3D starts it on the off-screen 3D
        // surface, full screen it already holds the back buffer.
        RenderSurface = Back1;
        Progress("TWDirectX.StartAll - Start Direct3D");
        if (!DisableDirect3D) {
            StartDirect3D();
        }
        Progress("TWDirectX.StartAll - Start DirectSound");
        // The objects were opened by GetCOM, so nothing is started here; a part that is enabled
        // but has no object ends the start.
        if (!DisableDirectSound && !DirectSoundObject) {
            StageError(19, dxerrNone, "TWDirectX.StartAll - No COM for DirectSound", DS_OK);
        }
        if (!DisableDirectInput && !DirectInputObject) {
            StageError(20, dxerrNone, "TWDirectX.StartAll - No COM for DirectInput", DI_OK);
        }
    } catch (const TStageFailure& failure) {
        EndFailedStart(failure.Stage, failure.Text);
        throw Exception(failure.Text);
    } catch (...) {
        // Raised inside a step (a wrapper whose colour key failed has already
        // logged, recorded LastError and stopped itself): tear down by the
        // stage that was running and pass the exception on.
        const std::exception_ptr error = std::current_exception();
        std::string text;
        // Throws the current exception again just to read its text for the log. One that is not a
        // std::exception leaves the text empty, and error still holds the original.
        try {
            throw;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        EndFailedStart(FPendingStage, text);
        std::rethrow_exception(error);
    }

    Progress("TWDirectX.StartAll - Finding other components");
    // Lists the components that this call brought up, in order, so that a failure can stop exactly
    // those.
    std::vector<TComponent*> started;
    try {
        StartComponents(started);
        if (!DisableDirect3D) {
            // White diffuse and ambient, no specular or emissive light: components may draw before
            // the application sets a material of its own.
            ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 40.0f);
        }
    } catch (...) {
        // The components started so far would keep pointers into the registry
        // that StopAll frees: stop them before the teardown.
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            try {
                TComponent* c = *it;
                if (auto* palette = dynamic_cast<TWDirectDrawPalette*>(c)) {
                    palette->Stop();
                } else if (auto* clipper = dynamic_cast<TWDirectDrawClipper*>(c)) {
                    clipper->Stop();
                } else if (auto* startable = dynamic_cast<TWDXStartable*>(c)) {
                    startable->StopComponent();
                }
            } catch (...) {
            }
        }
        const std::string text = "TWDirectX.StartAll - Failed to start other component";
        EndFailedStart(kStageComponents, text);
        throw Exception(text);
    }

    // Set before OnAfterStart, because drawing calls such as ClearRecViewPort do nothing while
    // FActive is false.
    FActive = true;
    FStartStage = kStageDone;
    Progress("TWDirectX.StartAll - All ok");
    if (OnAfterStart) {
        OnAfterStart(this);
    }
    // Runs after the handler and tests FActive again: if OnAfterStart stopped the engine, no idle
    // hook is installed.
    WriteIdleEnabled(FIdleEnabled);
}

void TWDirectX::StartDirectDraw(bool Exclusive) {
    // A number is set before its step is tried. An exception thrown inside the step then counts it
    // as not done, and StopAll, which compares with "greater than", leaves it alone.
    FPendingStage = 2;
    if (!DirectDrawObject) {
        StageError(2, dxerrNone, "TWDirectX.StartAll - No COM for DirectDraw", DD_OK);
    }
    Progress("TWDirectX.StartAll - DirectDraw: Coop Level");
    FPendingStage = 3;
    // The access level comes before the display mode, since DirectDraw changes the mode only for
    // an exclusive owner.
    HRESULT hr = DirectDrawObject->SetCooperativeLevel(OwnerWindow(),
                                                       Exclusive ? kExclusiveLevel : DDSCL_NORMAL);
    if (FAILED(hr)) {
        StageError(3, dxerrDirectDraw, "TWDirectX.StartAll - Setting DirectDraw coop level", hr);
    }

    Progress("TWDirectX.StartAll - DirectDraw: Resolution");
    FPendingStage = 4;
    const TVideoModeInfo* mode = CurrentVideoMode();
    // No mode is current when every mode was refused or the list is gone: the
    // start cannot choose between a window and a display mode.
    if (mode == nullptr) {
        StageError(4, dxerrDirectDraw, "TWDirectX.StartAll - Setting display mode",
                   DDERR_INVALIDMODE);
    }
    if (!mode->Windowed) {
        // The two zeros ask for the default refresh rate and no special mode flags.
        hr = DirectDrawObject->SetDisplayMode(static_cast<DWORD>(mode->Width),
                                              static_cast<DWORD>(mode->Height),
                                              static_cast<DWORD>(mode->Bits), 0, 0);
        if (FAILED(hr)) {
            StageError(4, dxerrDirectDraw, "TWDirectX.StartAll - Setting display mode", hr);
        }
        if (FOwnerForm != nullptr) {
            FOwnerForm->SetWindowState(wsMaximized);
        }
    }
    // Must follow the mode change and the maximizing, and come before StartDirect3D, which sizes
    // the 3D surface, the z-buffer and the viewport by this rectangle.
    UpdateOutputRect();

    Progress("TWDirectX.StartAll - DirectDraw: Primary");
    FPendingStage = 5;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(DDSURFACEDESC2);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // A primary meant for Direct3D must say so when it is created; the ability can't be added
    // later.
    if (!DisableDirect3D) {
        desc.ddsCaps.dwCaps |= DDSCAPS_3DDEVICE;
    }
    // Only a full-screen mode gets a flip chain: in a window the off-screen 3D
    // surface is the render target, and Back1 must stay free for it.
    const bool flipChain = FBacksurfaces > 0 && Exclusive && IsFullScreen();
    if (flipChain) {
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        // Counts the back buffers without the primary: 2 gives a chain of three surfaces.
        desc.dwBackBufferCount = static_cast<DWORD>(FBacksurfaces);
        desc.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;
    }
    ComPtr<IDirectDrawSurface7> primary;
    hr = DirectDrawObject->CreateSurface(&desc, primary.ReleaseAndGetAddressOf(), nullptr);
    if (FAILED(hr) || !primary) {
        StageError(5, dxerrDirectDraw, "TWDirectX.StartAll - Creating Primary",
                   FAILED(hr) ? hr : DDERR_GENERIC);
    }
    Primary->Start(this, primary.Get());
    Primary->SetColorKey(FColorKey);
    if (!flipChain) {
        // Without a flip chain there are no attached surfaces to fetch, and Back1 stays free for
        // the off-screen one.
        return;
    }

    // Back1 is the primary's back buffer; Back2 and Back3 follow it in the
    // chain, each the flip surface attached to the one before.
    DDSCAPS2 caps{};
    FPendingStage = 6;
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    hr = Primary->AttachedSurfaceInto(primary.Get(), caps, *Back1);
    if (FAILED(hr)) {
        StageError(6, dxerrDirectDraw, "TWDirectX.StartAll - Creating Back1", hr);
    }
    if (FBacksurfaces >= 2) {
        FPendingStage = 7;
        // The back buffer is found from the primary by its BACKBUFFER capability, the ones behind
        // it by FLIP.
        caps.dwCaps = DDSCAPS_FLIP;
        hr = Back1->AttachedSurfaceInto(Back1->DDSurface(), caps, *Back2);
        if (FAILED(hr)) {
            StageError(7, dxerrDirectDraw, "TTWDirectX.StartAll - Creating Back2", hr);
        }
    }
    if (FBacksurfaces == 3) {
        FPendingStage = 8;
        caps.dwCaps = DDSCAPS_FLIP;
        hr = Back2->AttachedSurfaceInto(Back2->DDSurface(), caps, *Back3);
        if (FAILED(hr)) {
            StageError(8, dxerrDirectDraw, "TWDirectX.StartAll - Creating Back3", hr);
        }
    }
}

// Makes the render target where needed, then the z-buffer, the device and the viewport. The
// z-buffer has to be attached before the device is created, because Direct3D looks for it at that
// moment.
void TWDirectX::StartDirect3D() {
    FPendingStage = 9;
    if (!Direct3DObject) {
        StageError(9, dxerrNone, "TWDirectX.StartAll - No COM for Direct3D", D3D_OK);
    }
    // A copy, so the GUID and the hardware flag stay the same for the whole step whatever happens
    // to the list.
    const Td3dDeviceInfo device = GetD3DDeviceInfo();
    FHardwareDevice = device.IsHardware;
    Progress(FHardwareDevice ? "TWDirectX.StartAll - Device is hardware"
                             : "TWDirectX.StartAll - Device is software");
    const bool fullScreen = IsFullScreen();
    HRESULT hr = DD_OK;

    FPendingStage = 11;
    if (!fullScreen) {
        ComPtr<IDirectDrawSurface7> surface;
        hr = Create3DSurface(!FHardwareDevice, FHardwareDevice, OutputWidth(), OutputHeight(),
                             surface);
        if (FAILED(hr) && FHardwareDevice) {
            // Video memory may be full or too small for the window, so a hardware device gets a
            // second try in system memory. A software device began there and has no second choice.
            hr = Create3DSurface(true, false, OutputWidth(), OutputHeight(), surface);
        }
        if (FAILED(hr) || !surface) {
            StageError(11, dxerrDirect3D, "TWDirectX.StartAll - Create 3D surface",
                       FAILED(hr) ? hr : DDERR_GENERIC);
        }
        RenderSurface->Start(this, surface.Get());
        // Key value 0 for the render target; FColorKey is for the primary.
        RenderSurface->SetColorKey(0);
    } else if (!Back1->Active()) {
        // Full screen without a back buffer: there is no surface to attach the
        // z-buffer to and to make the device on.
        StageError(11, dxerrDirect3D, "TWDirectX.StartAll - Create 3D surface", DDERR_NOTFOUND);
    }
    IDirectDrawSurface7* target = fullScreen ? Back1->DDSurface() : RenderSurface->DDSurface();

    if (UseZBuffer) {
        FPendingStage = 12;
        const bool system = !FHardwareDevice;
        const bool video = FHardwareDevice;
        std::string firstText;
        // Stands for the case that no valid format is selected: the creation is skipped, and this
        // code sends the start into the search below.
        HRESULT firstCode = DDERR_INVALIDPIXELFORMAT;
        if (FZBuffers && FZBufferIndex >= 0 && FZBufferIndex < ZBufferCount()) {
            firstCode = CreateZBufferSurface(system, video, GetZBufferFormat(FZBufferIndex),
                                             OutputWidth(), OutputHeight(), ZBufferSurface);
        }
        if (FAILED(firstCode) || !ZBufferSurface) {
            BuildErrorText(dxerrDirectDraw, "TWDirectX.StartAll - Create Z buffer",
                           FAILED(firstCode) ? firstCode : DDERR_GENERIC, firstText);
            firstText += Format(" W:%d H:%d", {OutputWidth(), OutputHeight()});
            bool made = false;
            // Tries the listed formats from the first one on until one works. SetZBuffer moves the
            // selection and the box along, so they show the format in use: if 0 fails and 1 works,
            // index 1 stays selected.
            for (int32_t i = 0; i < ZBufferCount() && !made; ++i) {
                SetZBuffer(i);
                hr = CreateZBufferSurface(system, video, GetZBufferFormat(i), OutputWidth(),
                                          OutputHeight(), ZBufferSurface);
                made = SUCCEEDED(hr) && ZBufferSurface;
            }
            if (!made) {
                ZBufferSurface.Reset();
                TStageFailure failure;
                failure.Stage = 12;
                // Reports the error of the user's own choice with the size asked for, not that of
                // the last format tried. The text is already finished, so StageError, which would
                // build a new one, is not used.
                failure.Text = firstText;
                throw failure;
            }
        }
        FPendingStage = 13;
        // Kept as a step apart from 12: if attaching fails, the stage is 13 and StopAll releases
        // the z-buffer made just before.
        hr = target != nullptr ? target->AddAttachedSurface(ZBufferSurface.Get()) : DDERR_NOTFOUND;
        if (FAILED(hr)) {
            StageError(13, dxerrDirectDraw, "TWDirectX.StartAll - Attached Z buffer)", hr);
        }
    }

    FPendingStage = 14;
    // The device is made on the same surface that got the z-buffer.
    hr = target != nullptr ? Direct3DObject->CreateDevice(device.GUID, target,
                                                          D3DDeviceObject.ReleaseAndGetAddressOf())
                           : DDERR_NOTFOUND;
    if (FAILED(hr) || !D3DDeviceObject) {
        D3DDeviceObject.Reset();
        StageError(14, dxerrDirect3D, "TWDirectX.StartAll - Create 3D Device",
                   FAILED(hr) ? hr : D3DERR_INVALID_DEVICE);
    }

    FPendingStage = 17;
    // Covers the whole output area. The member is kept because ClearViewPort builds its rectangle
    // from it.
    ViewPort = D3DVIEWPORT7{};
    ViewPort.dwX = 0;
    ViewPort.dwY = 0;
    ViewPort.dwWidth = static_cast<DWORD>(OutputWidth());
    ViewPort.dwHeight = static_cast<DWORD>(OutputHeight());
    ViewPort.dvMinZ = vpMinZ;
    ViewPort.dvMaxZ = vpMaxZ;
    hr = D3DDeviceObject->SetViewport(&ViewPort);
    if (FAILED(hr)) {
        StageError(17, dxerrDirect3D, "TWDirectX.StartAll - Set ViewPort", hr);
    }
    // Comes last, since the setters it calls do nothing without a device.
    SetDefaultRenderStates();
}

// ---- The component passes -----------------------------------------------------------------

void TWDirectX::StartComponents(std::vector<TComponent*>& Started) {
    TComponent* owner = Owner();
    if (owner == nullptr) {
        return;
    }
    for (int pass = 1; pass <= 2; ++pass) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            TComponent* c = owner->Components(i);
            if (auto* palette = dynamic_cast<TWDirectDrawPalette*>(c)) {
                if (pass == 1 && PartEnabled(TdxPart::DirectDraw)) {
                    const bool was = palette->Active();
                    palette->Start(this);
                    // Noted only when this call made it active; one that was already running, or
                    // stayed inactive, is not StartAll's to stop after a failure.
                    if (!was && palette->Active()) {
                        Started.push_back(c);
                    }
                }
            } else if (auto* clipper = dynamic_cast<TWDirectDrawClipper*>(c)) {
                if (pass == 1 && PartEnabled(TdxPart::DirectDraw)) {
                    const bool was = clipper->Active();
                    clipper->Start(this);
                    if (!was && clipper->Active()) {
                        Started.push_back(c);
                    }
                }
            } else if (auto* startable = dynamic_cast<TWDXStartable*>(c)) {
                if (startable->StartPass() == pass && PartEnabled(startable->StartPart()) &&
                    startable->StartWanted()) {
                    const bool was = startable->ComponentActive();
                    startable->StartComponent(this);
                    if (!was && startable->ComponentActive()) {
                        Started.push_back(c);
                    }
                }
            }
        }
    }
}

// Selects components by the same tests as StartComponents and goes through the passes in the same
// order, 1 before 2.
void TWDirectX::StopComponents() {
    TComponent* owner = Owner();
    if (owner == nullptr) {
        return;
    }
    // Every component is stopped although one of them raises; the first
    // exception is passed on once the pass is through.
    std::exception_ptr first;
    for (int pass = 1; pass <= 2; ++pass) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            // The try sits inside the loop, so that after an exception the pass goes on with the
            // next component.
            try {
                TComponent* c = owner->Components(i);
                if (auto* palette = dynamic_cast<TWDirectDrawPalette*>(c)) {
                    if (pass == 1 && PartEnabled(TdxPart::DirectDraw)) {
                        palette->Stop();
                    }
                } else if (auto* clipper = dynamic_cast<TWDirectDrawClipper*>(c)) {
                    if (pass == 1 && PartEnabled(TdxPart::DirectDraw)) {
                        clipper->Stop();
                    }
                } else if (auto* startable = dynamic_cast<TWDXStartable*>(c)) {
                    if (startable->StartPass() == pass && PartEnabled(startable->StartPart()) &&
                        startable->StartWanted()) {
                        startable->StopComponent();
                    }
                }
            } catch (...) {
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// ---- StopAll --------------------------------------------------------------------------------

void TWDirectX::GiveFormBack() {
    // Cleared first, so the form is given back once: AppException may call this ahead of the
    // StopAll that would do it too.
    FFormStyleChanged = false;
    if (FOwnerForm == nullptr) {
        return;
    }
    FOwnerForm->SetBorderStyle(bsSizeable);
    FOwnerForm->SetWindowState(wsNormal);
    FOwnerForm->SetFormStyle(fsNormal);
    // The bounds come last, because the window is no longer maximized by then and keeps the size
    // it is given.
    FOwnerForm->SetBounds(SavedBounds.Left, SavedBounds.Top, SavedBounds.Width, SavedBounds.Height);
}

// Undoes a complete or a failed start, judged by FStartStage. Step N is undone when the stage is
// greater than N, in roughly the reverse order of the start. Called with nothing started it
// releases nothing, but still repaints the output control and raises OnAfterStop.
void TWDirectX::StopAll() {
    if (FRefused || FStopping) {
        return;
    }
    // Stops a second call from inside: a component that raises an error while stopping reaches
    // RaiseError, which tests this flag too.
    FStopping = true;
    Progress("TWDirectX.StopAll");
    // Taken out first, so the idle handler can't draw on objects that are being released.
    Application->OnIdle = nullptr;

    std::exception_ptr componentError;
    if (FStartStage == kStageDone) {
        try {
            StopComponents();
        } catch (...) {
            // Held back until the end, because the DirectX objects must be released even when a
            // component failed to stop.
            componentError = std::current_exception();
        }
    }
    const uint8_t stage = FStartStage;
    const bool direct3D = !DisableDirect3D;
    const bool directDraw = !DisableDirectDraw;
    // The device goes before the z-buffer and the target surface it was made on. A stage of 14
    // means its creation failed, so there is nothing to release.
    if (stage > 14 && direct3D) {
        D3DDeviceObject.Reset();
    }
    if (stage > 12 && direct3D && ZBufferSurface) {
        ZBufferSurface.Reset();
    }
    if (stage > 11 && direct3D && RenderSurface != nullptr) {
        RenderSurface->Stop();
    }
    if (directDraw) {
        if (stage > 8) {
            Back3->Stop();
        }
        if (stage > 7) {
            Back2->Stop();
        }
        if (stage > 6) {
            Back1->Stop();
        }
        if (stage > 5) {
            Primary->Stop();
        }
    }
    if (stage > 4 && directDraw && DirectDrawObject) {
        // The desktop mode comes back before the form gets its old bounds, which were measured in
        // that mode.
        DirectDrawObject->RestoreDisplayMode();
    }
    if (FFormStyleChanged) {
        GiveFormBack();
    }
    if (stage > 3 && directDraw && DirectDrawObject) {
        Progress("TWDirectX.StopAll - Setting CoopLevel to normal");
        DirectDrawObject->SetCooperativeLevel(OwnerWindow(), DDSCL_NORMAL);
    }
    // Every entry goes, also those of components not stopped above, whatever
    // their holders.
    if (FSurfaces) {
        for (size_t i = 0; i < FSurfaces->size(); ++i) {
            FreeSurfaceEntry(static_cast<int32_t>(i));
        }
        FSurfaces.reset();
    }
    FActive = false;
    // Back to "not started", so a repeated StopAll skips the stage-dependent releases and the
    // focus handlers react again.
    FStartStage = 0;
    if (HWND window = HandleOf(OutputControl)) {
        InvalidateRect(window, nullptr, 1);
    }
    Progress("TWDirectX.StopAll - Done");
    // Cleared before the event, so that a handler may start or stop the engine again.
    FStopping = false;
    if (OnAfterStop) {
        OnAfterStop(this);
    }
    if (componentError) {
        std::rethrow_exception(componentError);
    }
}

// ---- Idle hook and focus ----------------------------------------------------------------------

void TWDirectX::WriteIdleEnabled(bool Value) {
    // The wish is stored even while the engine is stopped; StartAll passes it in again once
    // FActive is true.
    FIdleEnabled = Value;
    if (FRefused) {
        return;
    }
    if (Value && FActive) {
        Application->OnIdle = OnIdle;
    } else {
        Application->OnIdle = nullptr;
    }
}

void TWDirectX::AppDeactivate(TObject*) {
    if (Designing()) {
        return;
    }
    // The start itself can move the focus through the form's style or the display mode. Stopping
    // here would take away the steps in progress.
    if (FStartStage == kStageRunning) {
        Progress("TWDirectX.AppDeactivate - Ignoring");
        return;
    }
    Progress("TWDirectX.AppDeactivate");
    FHasFocus = false;
    // Taken before StopAll clears FActive, so that AppActivate knows whether to start again.
    FRestartOnActivate = FActive;
    if (OnDeActivating) {
        OnDeActivating(this);
    }
    // A full-screen mode is given up with the focus, so that the desktop gets its display mode
    // back. In a window the engine runs on unless AlwaysStopOnDeActivating is set.
    if (!DisableDirectDraw && (IsFullScreen() || AlwaysStopOnDeActivating)) {
        StopAll();
    }
}

void TWDirectX::AppActivate(TObject*) {
    if (Designing()) {
        return;
    }
    if (FStartStage == kStageRunning) {
        Progress("TWDirectX.AppActivate - Ignoring");
        return;
    }
    Progress("TWDirectX.AppActivate");
    FHasFocus = true;
    if (OnActivating) {
        OnActivating(this);
    }
    // If the engine was never stopped, StartAll finds it active and returns without a restart.
    if (AutoStart || FRestartOnActivate) {
        StartAll();
    }
}
