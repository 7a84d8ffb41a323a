// Vertex buffers of the software Direct3D: plain memory that the device's
// DrawPrimitiveVB calls read. Internal to platform/d3d.
#pragma once

#include <cstdint>

#include "platform/d3d/d3d.h"

namespace d3d_device {

// A buffer as IDirect3D7::CreateVertexBuffer makes it (desc checked there).
HRESULT CreateVertexBuffer(const D3DVERTEXBUFFERDESC& desc, IDirect3DVertexBuffer7** out);

// The memory, vertex format and vertex count of a buffer made here; false
// for nil or anything else.
bool VertexBufferMemory(IDirect3DVertexBuffer7* buffer, const uint8_t*& data, DWORD& fvf,
                        DWORD& count);

}  // namespace d3d_device
