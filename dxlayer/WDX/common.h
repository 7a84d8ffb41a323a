// What every part of unit WDX shares: the error and log kinds, the plain
// notification event and the interface through which StartAll reaches the
// components it starts and stops.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vcl/classes.h"

class TWDirectX;

// Which DirectX API's description an error text carries.
enum TdxErrorKind : uint8_t {
    dxerrNone,
    dxerrDirectDraw,
    dxerrDirectSound,
    dxerrDirectInput,
    dxerrDirect3D
};
enum TdxLogging { dxlogNone, dxlogError, dxlogAll };

// The plain notification event of the layer's components.
using TSomeEvent = std::function<void(TObject* Sender)>;

// Which DirectX part a layer component needs; StartAll and StopAll leave the
// component alone while that part is disabled.
enum class TdxPart : uint8_t { DirectDraw, Direct3D, DirectSound, DirectInput };

// Implemented by the layer's components that StartAll starts and StopAll stops
// when they have the TWDirectX's owner. (Palettes and clippers are known to the
// passes by their classes.)
class TWDXStartable {
  public:
    virtual ~TWDXStartable() = default;
    virtual TdxPart StartPart() const = 0;
    // 2 for lights, which go on a device on which everything else exists.
    virtual int StartPass() const { return 1; }
    // False keeps the component out although its part is enabled (a surface
    // component without AutoStart).
    virtual bool StartWanted() const { return true; }
    virtual bool ComponentActive() const = 0;
    virtual void StartComponent(TWDirectX* DX) = 0;
    virtual void StopComponent() = 0;
};
