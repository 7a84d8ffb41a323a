// TWDirectX: the central component of the layer. It owns the DirectX objects,
// brings DirectX up and down in numbered stages, reports errors, keeps the log
// and the driver, video-mode, 3D-device and z-buffer lists. Part of unit WDX:
// include "dxlayer/WDX.h".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX/common.h"
#include "dxlayer/WDX/registry.h"
#include "dxlayer/WDirectHeader.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/win/com.h"

class TForm;
class TWinControl;
class TComboBox;
class TWDirectDrawBasicSurface;

enum TdxCoopLevel : uint8_t { dxclAlwaysExclusive, dxclNeverExclusive, dxclAuto };
enum TdxVideoMode : uint8_t { dxvmOnlyWindowed, dxvmOnlyFullScreen, dxvmAuto };

// One DirectDraw driver as DirectDrawEnumerateEx reports it.
struct TDriverInfo {
    ::GUID GUID{};
    // False for the primary display driver, which the enumeration gives no GUID.
    bool HasGUID = false;
    std::string Description;
    std::string Name;
    HMONITOR Monitor = nullptr;

    // The address of this record's own GUID, nil for the primary display
    // driver. Worked out on each use, so that copies never point into another
    // record.
    ::GUID* PGUID() { return HasGUID ? &GUID : nullptr; }
    const ::GUID* PGUID() const { return HasGUID ? &GUID : nullptr; }
};

// One video mode; the windowed entry stands for a window at the desktop's mode.
struct TVideoModeInfo {
    bool Windowed = false;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bits = 0;
    DDSURFACEDESC2 SurfaceDesc{};
};

// One Direct3D device as EnumDevices reports it.
struct Td3dDeviceInfo {
    ::GUID GUID{};
    std::string Description;
    std::string Name;
    bool IsHardware = false;
    D3DDEVICEDESC7 DeviceDesc{};

    ::GUID* PGUID() { return &GUID; }
    const ::GUID* PGUID() const { return &GUID; }
};

struct TSavedBounds {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
// The entry is the enumerated one; the handler only decides, through Accept
// (True on entry).
using TAcceptDriverEvent =
    std::function<void(TObject* Sender, const TDriverInfo& Driver, bool& Accept)>;
using TAcceptVideoModeEvent =
    std::function<void(TObject* Sender, const TVideoModeInfo& VideoMode, bool& Accept)>;
using TAcceptD3DDeviceEvent =
    std::function<void(TObject* Sender, const Td3dDeviceInfo& D3DDevice, bool& Accept)>;
// Published for the form's sake; the z-buffer rebuild takes every format and
// never raises it.
using TAcceptZBufferEvent = std::function<void(TObject* Sender, const TDDPixelFormat_DX6& ZBuffer)>;

class TWDirectX : public TComponent {
  public:
    // The owner must be the form the component works for. A second TWDirectX
    // on the same owner is refused with a message box and stays inert.
    explicit TWDirectX(TComponent* AOwner);
    // Does not call StopAll and does not give the owner form back.
    ~TWDirectX() override;

    // ---- Start and stop -------------------------------------------------------

    // Brings DirectX up through the numbered stages and starts the owner's
    // layer components. A failing stage stops everything again and raises an
    // Exception with the stage's error text.
    void StartAll();
    // Tears down exactly what the stages reached; callable at any time.
    void StopAll();
    // Creates (GetCOM) and releases (ReleaseCOM) the DirectDraw, Direct3D,
    // DirectInput and DirectSound objects of the selected driver.
    void GetCOM();
    void ReleaseCOM();
    bool IsFullScreen() const;

    bool IdleEnabled() const { return FIdleEnabled; }
    // While Active, True makes OnIdle the application's idle handler; False
    // (or not active) removes whatever idle handler the application has.
    void WriteIdleEnabled(bool Value);

    // The application's handlers, installed by the constructor.
    void AppDeactivate(TObject* Sender);
    void AppActivate(TObject* Sender);
    void AppException(TObject* Sender, Exception& E);

    // ---- Errors and log ---------------------------------------------------------

    // Builds the error text, logs it (unless dxlogNone), stops DirectX (unless
    // ExceptionIgnore, or while StartAll runs: StartAll then tears down by its
    // stages), records it as LastError and raises an Exception carrying it.
    [[noreturn]] void RaiseError(TdxErrorKind Kind, const std::string& Msg, HRESULT Code);
    // Text := Msg, a carriage return, the description of Code for Kind.
    void BuildErrorText(TdxErrorKind Kind, const std::string& Msg, HRESULT Code, std::string& Text);
    // Appends "date time Msg" CR LF to the log beside the executable, opening
    // and closing the file for the one line. Callers test LogType first. A
    // file that cannot be opened or written raises EInOutError.
    void WriteLog(const std::string& Msg);

    // ---- Render targets ------------------------------------------------------------

    // While Active the Primary's colour key changes at once.
    void WriteColorKey(TColor Value);
    // 0..3; anything else is ignored.
    void WriteBacksurfaces(int32_t Value);
    TColor ColorKey() const { return FColorKey; }
    int32_t Backsurfaces() const { return FBacksurfaces; }
    int32_t OutputWidth() const { return OutputScreenRect.right - OutputScreenRect.left; }
    int32_t OutputHeight() const { return OutputScreenRect.bottom - OutputScreenRect.top; }
    // Off-screen surface in the display's format that Direct3D can render
    // into; the result code of CreateSurface, nothing reported.
    HRESULT Create3DSurface(bool SystemMemory, bool VideoMemory, int32_t Width, int32_t Height,
                            ComPtr<IDirectDrawSurface7>& Surface);
    HRESULT CreateZBufferSurface(bool SystemMemory, bool VideoMemory,
                                 const TDDPixelFormat_DX6& Format, int32_t Width, int32_t Height,
                                 ComPtr<IDirectDrawSurface7>& Surface);
    // Raise through RaiseError on failure.
    void CreateClipper(ComPtr<IDirectDrawClipper>& Clipper);
    void CreatePalette(const std::array<PALETTEENTRY, 256>& Entries,
                       ComPtr<IDirectDrawPalette>& Palette);

    // ---- Viewport, materials and render states ----------------------------------------

    // Clears the whole viewport (colour, and z to 1.0 with UseZBuffer). Only
    // while Active; a failure raises through RaiseError.
    void ClearViewPort(D3DCOLOR Color);
    void ClearRecViewPort(D3DCOLOR Color, int32_t Count, D3DRECT* Rects);
    // Ambient, specular and emissive alphas are 1.0; ApplyMaterial's diffuse
    // alpha too. These and the setters below do nothing without a device;
    // the device's result is ignored.
    void ApplyMaterial(float DR, float DG, float DB, float AR, float AG, float AB, float SR,
                       float SG, float SB, float ER, float EG, float EB, float Power);
    void ApplyMaterialAlpha(float DR, float DG, float DB, float DA, float AR, float AG, float AB,
                            float SR, float SG, float SB, float ER, float EG, float EB,
                            float Power);
    // Blending off, source and destination factors ONE.
    void DisableAlphaBlending();
    void DisableAlphaTest();
    void SetAmbientLight(D3DCOLOR Color);
    void SetZEnable(bool Value);
    void SetSpecularEnable(bool Value);
    void SetAntialias(DWORD Mode);
    void SetShadeMode(DWORD Mode);
    void SetFillMode(DWORD Mode);
    void SetCullMode(DWORD Mode);
    void SetColorKeyEnable(bool Value);
    void SetDitherEnable(bool Value);
    void SetTexturePerspective(bool Value);
    // The states every new device starts with: no blending or alpha test,
    // black ambient, z by UseZBuffer, no specular, no antialias, Gouraud,
    // solid, CCW culling, no colour key, no dither, perspective texturing.
    void SetDefaultRenderStates();

    // ---- Selection lists ------------------------------------------------------------

    void GetDrivers();
    void SetDriver(int32_t Index);
    // Copies of the current entries; an empty record when there is none.
    TDriverInfo GetDriverInfo() const;
    int32_t DriverCount() const;
    std::string DriverName(int32_t Index) const;
    void ComboBoxDriversChange(TObject* Sender);

    void GetVideoModes();
    void SetVideoMode(int32_t Index);
    TVideoModeInfo GetVideoModeInfo() const;
    int32_t VideoModeCount() const;
    std::string VideoModeName(int32_t Index) const;
    void ComboBoxVideoModesChange(TObject* Sender);

    void GetD3DDevices();
    void SetD3DDevice(int32_t Index);
    Td3dDeviceInfo GetD3DDeviceInfo() const;
    int32_t D3DDeviceCount() const;
    std::string D3DDeviceName(int32_t Index) const;
    void ComboBoxD3DDevicesChange(TObject* Sender);

    void GetZBuffers(const ::GUID& DeviceGUID);
    void SetZBuffer(int32_t Index);
    int32_t ZBufferCount() const;
    TDDPixelFormat_DX6 GetZBufferFormat(int32_t Index) const;
    std::string ZBufferName(int32_t Index) const;
    void ComboBoxZBufferChange(TObject* Sender);

    // Full screen: the mode's rectangle; in a window OutputControl's client
    // area, in client and in screen coordinates.
    void UpdateOutputRect();

    int32_t DriverIndex() const { return FDriverIndex; }
    int32_t VideoModeIndex() const { return FVideoModeIndex; }
    int32_t D3DDeviceIndex() const { return FD3DDeviceIndex; }
    int32_t ZBufferIndex() const { return FZBufferIndex; }

    // ---- State ------------------------------------------------------------------------

    // True from a complete StartAll to the next StopAll.
    bool Active() const { return FActive; }
    // False from an application deactivation to the next activation.
    bool HasFocus() const { return FHasFocus; }
    // 0 stopped, 1 StartAll running, 2..21 the failed stage (until the StopAll
    // that follows the failure), 22 everything started.
    uint8_t StartStage() const { return FStartStage; }
    // Active as it was at the last deactivation.
    bool RestartOnActivate() const { return FRestartOnActivate; }
    bool FormStyleChanged() const { return FFormStyleChanged; }
    bool HardwareDevice() const { return FHardwareDevice; }
    // False for an instance refused because its owner already had a TWDirectX.
    bool Accepted() const { return !FRefused; }
    TForm* OwnerForm() const { return FOwnerForm; }
    // The DirectDraw 7 object of the selected driver, or nullptr.
    IDirectDraw7* DirectDraw() const { return DirectDrawObject.Get(); }
    // The surface registry; exists from the start of StartAll to the end of
    // StopAll.
    TSurfaceRegistry* Surfaces() const { return FSurfaces.get(); }
    // Counts the registries made: a component's index is valid only in the
    // run that gave it out (0 before the first StartAll).
    uint32_t RegistryRun() const { return FRegistryRun; }

    // ---- Surface registry --------------------------------------------------------------

    // The index of the entry for Name: the registered one (another holder is
    // counted; nothing is loaded and the other arguments are ignored), else a
    // new plain surface or texture made from the image, or empty. Failures
    // raise through RaiseError; nothing is then registered.
    int32_t CreateNewSurface(const std::string& Name, Td3dTextr Flags, int32_t Width,
                             int32_t Height, int32_t Bits, TColor ColorKey, int32_t Stage,
                             TdxMemoryType MemoryType, TddSurfaceDimension SurfaceDimension,
                             TdxSurfaceType SurfaceType, IDirectDrawSurface7* ParentSurface,
                             int32_t MipCount);
    // Gives back one holder of entry Index; the last one destroys it. Nothing
    // for an index out of range or an empty slot.
    void DestroySurface(int32_t Index);
    void DestroySurfaceByName(const std::string& Name);
    // nil without a registry, out of range or for an empty slot.
    TSurfaceContainer* SurfaceContainer(int32_t Index) const;
    // The last live entry whose name equals Name without regard to case; -1
    // when none or no registry.
    int32_t FindSurfaceIndex(const std::string& Name) const;
    TSurfaceContainer* FindSurfaceContainer(const std::string& Name) const;
    TSurfaceContainer* SurfaceContainerByName(const std::string& Name) const;
    // nil, or the named entry's surface as a new counted reference.
    void GetSurfaceByName(const std::string& Name, ComPtr<IDirectDrawSurface7>& Surface) const;
    // Replaces TextureFormats with the formats Device enumerates.
    void GetTextureFormats(IDirect3DDevice7* Device);
    // -1 while no texture-format list was made.
    int32_t TextureFormatCount() const;
    // Nothing is copied for an index that names no format.
    void GetTextureFormat(int32_t Index, TDDPixelFormat_DX6& Format) const;
    int32_t FindTextureFormat(bool Palettized, bool Alpha, int32_t Bits) const;

    // ---- Published properties ----------------------------------------------------------

    TComboBox* ComboBoxDrivers = nullptr;
    TComboBox* ComboBoxD3DDevices = nullptr;
    TComboBox* ComboBoxVideoModes = nullptr;
    TComboBox* ComboBoxZBuffer = nullptr;
    bool ExceptionIgnore = false;
    std::string LogFile = "Log.log";
    TdxLogging LogType = dxlogNone;
    bool AutoStart = false;
    bool AlwaysStopOnDeActivating = true;
    TdxCoopLevel dxCoopLevel = dxclAuto;
    TdxVideoMode dxVideoMode = dxvmAuto;
    std::string PathImages = "images\\";
    std::string Path3DxFiles = "xfiles\\";
    std::string PathWaves = "waves\\";
    bool DisableDirectDraw = false;
    bool DisableDirectSound = true;
    bool DisableDirect3D = false;
    bool DisableDirectInput = true;
    float vpMinZ = 0.0f;
    float vpMaxZ = 1.0f;
    bool UseZBuffer = false;
    // Whose client area is the output in a window; the owner by default.
    TWinControl* OutputControl = nullptr;

    TIdleEvent OnIdle;
    TSomeEvent OnActivating;
    TSomeEvent OnDeActivating;
    TSomeEvent OnException;
    TSomeEvent OnBeforeStart;
    TSomeEvent OnAfterStart;
    TSomeEvent OnAfterStop;
    TAcceptDriverEvent OnAcceptDriver;
    TSomeEvent OnUpdateDriver;
    TAcceptVideoModeEvent OnAcceptVideoMode;
    TSomeEvent OnUpdateVideoMode;
    TAcceptD3DDeviceEvent OnAcceptD3DDevice;
    TSomeEvent OnUpdateD3DDevice;
    TAcceptZBufferEvent OnAcceptZBuffer;
    TSomeEvent OnUpdateZBuffer;

    // ---- Read by the application and the other components ------------------------------

    std::string LastError;
    TRect OutputScreenRect{};
    TRect OutputClientRect{};
    // Owned, alive for the component's whole life; each holds a surface only
    // while started.
    TWDirectDrawBasicSurface* Primary = nullptr;
    TWDirectDrawBasicSurface* Back1 = nullptr;
    TWDirectDrawBasicSurface* Back2 = nullptr;
    TWDirectDrawBasicSurface* Back3 = nullptr;
    // Not a wrapper of its own: StartAll points it at Back1, which holds back
    // buffer 1 in full screen and the off-screen 3D surface in a window.
    TWDirectDrawBasicSurface* RenderSurface = nullptr;
    ComPtr<IDirectDrawSurface7> ZBufferSurface;
    DDCAPS HALCaps{};
    DDCAPS HELCaps{};
    TSavedBounds SavedBounds;
    // The current device's texture pixel formats, rebuilt at every texture
    // creation; HasTextureFormats tells an empty list from none made.
    std::vector<TDDPixelFormat_DX6> TextureFormats;
    bool HasTextureFormats = false;

    ComPtr<IDirectDraw7> DirectDrawObject;
    ComPtr<IDirect3D7> Direct3DObject;
    // From the device stage of StartAll to StopAll.
    ComPtr<IDirect3DDevice7> D3DDeviceObject;
    D3DVIEWPORT7 ViewPort{};
    ComPtr<IUnknown> DirectInputObject;
    ComPtr<IUnknown> DirectSoundObject;

  protected:
    void Loaded() override;
    // Drops the references to combo boxes and the output control that go away.
    void Notification(TComponent* AComponent, TOperation Operation) override;

  private:
    bool Designing() const { return (ComponentState() & csDesigning) != 0; }
    // A progress line at dxlogAll. A log that cannot be written must not break
    // the start or stop it describes, so the failure is dropped here.
    void Progress(const std::string& Msg);
    // Leaves the stage being run with its error text; StartAll catches it,
    // records the stage and tears down (EndFailedStart).
    [[noreturn]] void StageError(uint8_t Stage, TdxErrorKind Kind, const std::string& Msg,
                                 HRESULT Code);
    void EndFailedStart(uint8_t Stage, const std::string& Text);
    HWND OwnerWindow() const;
    // The current video mode, or nullptr when none is (IsFullScreen's entry:
    // entry 0 while nothing is selected).
    const TVideoModeInfo* CurrentVideoMode() const;
    const TVideoModeInfo* ScreenVideoMode() const;
    void StartDirectDraw(bool Exclusive);
    void StartDirect3D();
    // Pass 1 and pass 2 over the owner's components. Started collects every
    // component that Start made active, for the teardown of a failed start.
    void StartComponents(std::vector<TComponent*>& Started);
    void StopComponents();
    bool PartEnabled(TdxPart Part) const;
    void GiveFormBack();
    // Destroys entry Index whatever its holders (StopAll).
    void FreeSurfaceEntry(int32_t Index);
    // Registry steps of CreateNewSurface; each fills Error on failure.
    struct TNewSurface;
    void MakePlainSurface(TNewSurface& S);
    void MakeTextureSurface(TNewSurface& S);
    // The selected device's texture caps.
    DWORD TextureCaps() const;
    void FillCombo(TComboBox* Combo, int32_t Count, std::string (TWDirectX::*Name)(int32_t) const);
    void OfferVideoMode(const TVideoModeInfo& Mode);

    static BOOL EnumDriversCallback(GUID* Guid, char* Description, char* Name, void* Context,
                                    HMONITOR Monitor);
    static HRESULT EnumVideoModesCallback(DDSURFACEDESC2* Desc, void* Context);
    static HRESULT EnumD3DDevicesCallback(char* Description, char* Name, D3DDEVICEDESC7* Desc,
                                          void* Context);
    static HRESULT EnumZBuffersCallback(DDPIXELFORMAT* Format, void* Context);
    static HRESULT EnumTextureFormatsCallback(DDPIXELFORMAT* Format, void* Context);
    void SetRenderState(D3DRENDERSTATETYPE State, DWORD Value);

    bool FRefused = false;
    TForm* FOwnerForm = nullptr;
    bool FIdleEnabled = false;
    bool FHasFocus = true;
    bool FActive = false;
    uint8_t FStartStage = 0;
    bool FRestartOnActivate = false;
    bool FFormStyleChanged = false;
    bool FHardwareDevice = false;
    // StopAll running: RaiseError then does not call it again.
    bool FStopping = false;
    // The stage StartAll is attempting; an exception from inside a step
    // (a wrapper's colour key) fails the start at this stage.
    uint8_t FPendingStage = 0;
    TColor FColorKey = clBlack;
    int32_t FBacksurfaces = 0;
    std::unique_ptr<TSurfaceRegistry> FSurfaces;
    uint32_t FRegistryRun = 0;

    std::unique_ptr<std::vector<TDriverInfo>> FDrivers;
    std::unique_ptr<std::vector<TVideoModeInfo>> FVideoModes;
    std::unique_ptr<std::vector<Td3dDeviceInfo>> FD3DDevices;
    std::unique_ptr<std::vector<TDDPixelFormat_DX6>> FZBuffers;
    int32_t FDriverIndex = -1;
    int32_t FVideoModeIndex = -1;
    int32_t FD3DDeviceIndex = -1;
    int32_t FZBufferIndex = -1;
};
