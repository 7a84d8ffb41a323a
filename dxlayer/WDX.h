// Unit WDX: the DirectX components.
#pragma once

#include <functional>
#include <string>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"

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

class TWDirectX;

#include "dxlayer/WDX/basic_surface.h"    // TWDirectDrawBasicSurface
#include "dxlayer/WDX/palette_clipper.h"  // TWDirectDrawPalette, TWDirectDrawClipper
#include "dxlayer/WDX/registry.h"         // TSurfaceContainer, the surface kinds
#include "dxlayer/WDX/wdirectx.h"         // TWDirectX

// These build on TWDirectX's component interface.
#include "dxlayer/WDX/light.h"               // TWDirect3DLight
#include "dxlayer/WDX/surface_components.h"  // surfaces, flexible surfaces, textures
#include "dxlayer/WDX/xfile_component.h"     // TWDirect3DxFile
#include "dxlayer/WDX/xfile_model.h"         // TCD3DFileObject, the X-file model tree
