// Unit D3DEngine: the thin layer the game uses on top of the components. It
// keeps the engine's TWDirectX, measures frame times, transforms points, sets
// the race's device states, takes plain meshes out of X files, draws textured
// screen rectangles and tests boxes against the view frustum.
//
// Threads: main thread only; the globals are shared without locking.
#pragma once

#include <cstdint>
#include <string>

#include "dxlayer/WDX.h"
#include "dxlayer/WDirectHeader.h"

class TWDirect3DxFile;

// ---- Globals ---------------------------------------------------------------------------

// Set by EngineInit; every routine below that touches the device uses this
// engine's 3D device. Not owned.
extern TWDirectX* Engine;

// The performance counter is in use; otherwise the millisecond clock is.
extern bool HighResTimer;
// Counts per second of the performance counter.
extern int64_t TimerFrequency;
// The previous and the latest timer samples, in counts or milliseconds.
extern int64_t LastCount;
extern int64_t CurrentCount;
// 1 / TimerFrequency, or 0.001 with the millisecond clock.
extern double SecondsPerTick;
// The last result of FrameTime, in seconds.
extern double LastFrameTime;

// The frequency query ResetFrameTimer asks; QueryPerformanceFrequency unless a
// test replaces it (a failing query selects the millisecond clock).
extern BOOL (*EngineFrequencyQuery)(int64_t* frequency);

// A plane a·x + b·y + c·z + d = 0 with its normal pointing out of the frustum:
// a point lies outside when the distance is above 0.
struct TFrustumPlane {
    float a = 0, b = 0, c = 0, d = 0;
};
// Left, right, top, bottom, near side, far.
extern TFrustumPlane FrustumPlanes[6];

// ---- Records ---------------------------------------------------------------------------

// A mesh taken out of a model. The arrays are counted references to the mesh
// node's own arrays: they outlive the model, and a change through them changes
// the node while it lives.
struct TGeometry {
    paWord Indices;  // a triangle list
    uint32_t NumIndices = 0;
    paTd3dVertex Vertices;
    uint32_t NumVertices = 0;
};

// The X-object holder. XFileObject has no owner. The game destroys each model
// itself (or through FreeXObject) and clears FileLoaded; LoadXObject then
// replaces XFileObject without touching it.
struct TEngineXObject {
    bool FileLoaded = false;
    TWDirect3DxFile* XFileObject = nullptr;
};

// A textured screen rectangle. Corners: 0 top left, 1 top right, 2 bottom
// left, 3 bottom right (a triangle strip). Texture has no owner.
struct TOverlayImage {
    TD3DTLVertex Vertices[4];
    TWDirect3DTexture* Texture = nullptr;
};

// ---- Engine and frame timer ----------------------------------------------------------------

// Engine := AEngine, then ResetFrameTimer.
void EngineInit(TWDirectX* AEngine);
// Chooses the clock and takes the first sample.
void ResetFrameTimer();
// Seconds since the previous call or since ResetFrameTimer. With the
// millisecond clock the difference is taken modulo 2^32, so the clock's wrap
// gives the true short interval and never a negative time.
double FrameTime();

// ---- Points and states ---------------------------------------------------------------------

// Out := (x, y, z, 1) × M, its first three components, without a division by
// w. Out may be P.
void TransformPoint(const TD3DVector& P, const TD3DMatrix& M, TD3DVector& Out);
// The race's texture-stage and render states on the engine's device (nothing
// without one). Alpha blending and the texture factor are left alone.
void SetEngineRenderStates();

// ---- X objects -----------------------------------------------------------------------------

// Loads Name into a new model, replacing a loaded one. A failing start raises;
// the holder then keeps the new, inactive component and its old FileLoaded.
void LoadXObject(TEngineXObject& Holder, const std::string& Name);
// Scales every mesh vertex of the holder's model; nothing without a model.
void ScaleXObject(TEngineXObject& Holder, float SX, float SY, float SZ);
// Shares the arrays of the node named NodeName (exact, case-sensitive; "" is
// the root). A name the model lacks, or a holder without a loaded tree, gives
// an empty geometry.
void GetXObjectGeometry(TEngineXObject& Holder, const std::string& NodeName, TGeometry& Geometry);
// Stops and destroys the holder's model and clears the holder.
void FreeXObject(TEngineXObject& Holder);

// ---- Overlay images ------------------------------------------------------------------------

// A new texture of Image with white transparent, started on Engine, and the
// corners' texture coordinates. A texture the overlay already had is freed
// first. A failing start raises; Texture is then the new, inactive component.
void CreateOverlayImage(TOverlayImage& Overlay, const std::string& Image);
// Draws the rectangle at (X, Y), W x H pixels, with Alpha 0..255 (clamped; 255
// draws without blending). Afterwards blending is off, the texture factor is
// opaque black, ZENABLE is TRUE again only if it was D3DZB_TRUE, and the
// stage-0 texture is the overlay's surface (none: drawn untextured).
void DrawOverlayImage(TOverlayImage& Overlay, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                      int32_t Alpha);
// Stops and destroys the overlay's texture.
void FreeOverlayImage(TOverlayImage& Overlay);

// ---- View frustum --------------------------------------------------------------------------

// Divides a, b, c, d by the length of (a, b, c); a plane without a normal is
// left as it is.
void NormalizePlane(TFrustumPlane& Plane);
float PlaneDistance(const TFrustumPlane& Plane, const TD3DVector& Point);
// Recomputes FrustumPlanes from the engine device's VIEW and PROJECTION
// transforms; without a device the planes are left as they are.
void UpdateFrustumPlanes();
// The same from the given matrices.
void UpdateFrustumPlanes(const TD3DMatrix& View, const TD3DMatrix& Projection);
// 0 outside, 1 partly inside, 2 completely inside, for the world-space
// axis-aligned box Min..Max. Reads the device's transforms at every call.
int32_t BoxInFrustum(const TD3DVector& Min, const TD3DVector& Max);
// The same against the planes of the given matrices.
int32_t BoxInFrustum(const TD3DVector& Min, const TD3DVector& Max, const TD3DMatrix& View,
                     const TD3DMatrix& Projection);
