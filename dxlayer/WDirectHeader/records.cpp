// Initialisers of DirectX records and two small tests of unit WDirectHeader.
#include <cstring>

#include "dxlayer/WDirectHeader.h"

void ClearSizedStruct(void* record, DWORD size) {
    std::memset(record, 0, size);
    // A record shorter than the size word stays zeroed, since writing the word would run past its
    // end.
    if (size >= sizeof(DWORD)) {
        std::memcpy(record, &size, sizeof(DWORD));
    }
}

void ClearSurfaceDesc(DDSURFACEDESC2& desc, DWORD flags, DWORD caps) {
    ClearSizedStruct(static_cast<void*>(&desc), sizeof(DDSURFACEDESC2));
    desc.dwFlags = flags;
    desc.ddsCaps.dwCaps = caps;
    // The nested pixel format carries its own size field, which the clearing above left at zero.
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
}

void ClearMaterial(D3DMATERIAL7& material, float r, float g, float b, float a) {
    material = D3DMATERIAL7{};
    material.diffuse.r = r;
    material.diffuse.g = g;
    material.diffuse.b = b;
    material.diffuse.a = a;
    // Ambient takes the same colour, alpha included.
    material.ambient = material.diffuse;
}

bool GUIDsEqual(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// True also for every other error, so it means that waiting is over, not that the call succeeded.
bool NotStillDrawing(HRESULT hr) {
    return hr != DDERR_WASSTILLDRAWING;
}
