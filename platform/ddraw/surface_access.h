// The software DirectDraw's surfaces as memory, for the other parts of
// platform/ (the Direct3D device draws straight into its render target and
// z-buffer). Not for the layers above.
#pragma once

#include <cstdint>

#include "platform/base/pixels.h"
#include "platform/ddraw/ddraw.h"

// A surface's memory: bits valid until the surface ends or flips. False for
// nil or a surface not made here.
bool GetSurfaceMemory(IDirectDrawSurface7* surface, base_pixels::PixelBuffer& view);
// The z-buffer attached with AddAttachedSurface, or nil. No new reference.
IDirectDrawSurface7* AttachedZBuffer(IDirectDrawSurface7* surface);
// Tells the surface that its memory was written outside Lock/Blt (rect nil:
// all of it): the primary is presented, the uniqueness value changes.
void SurfaceWritten(IDirectDrawSurface7* surface, const RECT* rect);
// Called at the start of every Lock, GetDC, Blt, BltFast (for both surfaces),
// GetSurfaceDesc and Flip, so that a deferred renderer can finish its work on
// the surface first. nil removes it. Set it before the surfaces are in use.
using SurfaceAccessObserver = void (*)(IDirectDrawSurface7* surface);
void SetSurfaceAccessObserver(SurfaceAccessObserver observer);

// Direct3D sits above DirectDraw, so it registers what QueryInterface
// (IID_IDirect3D7) hands out; without a factory that answers E_NOINTERFACE.
using Direct3DFactory = HRESULT (*)(IDirectDraw7* directDraw, void** out);
void SetDirect3DFactory(Direct3DFactory factory);
