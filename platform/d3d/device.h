// The software Direct3D 7 device, made by IDirect3D7::CreateDevice.
// Internal to platform/d3d.
#pragma once

#include "platform/d3d/d3d.h"

namespace d3d_device {

// A device drawing into target (a 3D-device surface of 16 or 32 bits) and
// its attached z-buffer. hardware: the HAL-flagged device, drawing with
// every core. On failure *out is nil.
HRESULT CreateDevice(IDirect3D7* direct3D, bool hardware, IDirectDrawSurface7* target,
                     IDirect3DDevice7** out);

// The caps both devices report; hardware adds HWRASTERIZATION and video
// memory textures.
D3DDEVICEDESC7 DeviceDescription(bool hardware);

// The texture formats, in the order EnumTextureFormats lists them.
int TextureFormatCount();
DDPIXELFORMAT TextureFormat(int index);

}  // namespace d3d_device
