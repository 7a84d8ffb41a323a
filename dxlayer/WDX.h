// Unit WDX: the DirectX components. Only gathers the unit's parts; each part
// stands on its own.
#pragma once

#include "dxlayer/WDX/basic_surface.h"       // TWDirectDrawBasicSurface
#include "dxlayer/WDX/common.h"              // the shared enums, TSomeEvent, TWDXStartable
#include "dxlayer/WDX/direct_object.h"       // TWDirectObject, the generated shapes
#include "dxlayer/WDX/input_devices.h"       // the DirectInput device components
#include "dxlayer/WDX/light.h"               // TWDirect3DLight
#include "dxlayer/WDX/palette_clipper.h"     // TWDirectDrawPalette, TWDirectDrawClipper
#include "dxlayer/WDX/registry.h"            // TSurfaceContainer, the surface kinds
#include "dxlayer/WDX/sound_buffers.h"       // the wave sound buffers
#include "dxlayer/WDX/surface_components.h"  // surfaces, flexible surfaces, textures
#include "dxlayer/WDX/wdirectx.h"            // TWDirectX
#include "dxlayer/WDX/xfile_component.h"     // TWDirect3DxFile
#include "dxlayer/WDX/xfile_model.h"         // TCD3DFileObject, the X-file model tree
#include "dxlayer/WDirectHeader.h"
