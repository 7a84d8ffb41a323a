// The device's geometry stage: vertex decoding, transforms, fixed-function
// lighting, primitive assembly, clipping, culling and the viewport mapping,
// ending in screen-space triangle lists for the rasteriser. Internal to
// platform/d3d (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d/d3d.h"
#include "platform/d3d/rasterizer.h"

namespace d3d_geometry {

// A vertex in homogeneous clip space with its shaded attributes.
struct ClipVertex {
    float x = 0, y = 0, z = 0, w = 1;
    float r = 1, g = 1, b = 1, a = 1;  // diffuse, 0..1
    float sr = 0, sg = 0, sb = 0;      // specular, 0..1
    float u = 0, v = 0;
};

// A light as the lighting loop uses it: colours and vectors in world space,
// the direction normalised, cone cosines worked out.
struct PreparedLight {
    D3DLIGHTTYPE type = D3DLIGHT_DIRECTIONAL;
    D3DCOLORVALUE diffuse, specular, ambient;
    D3DVECTOR position;
    D3DVECTOR toLight;   // directional: the unit vector towards the light
    D3DVECTOR spotAxis;  // spot: unit direction the light travels
    float range = 0;
    float falloff = 1;
    float att0 = 1, att1 = 0, att2 = 0;
    float cosHalfTheta = 1, cosHalfPhi = 1;
};
PreparedLight PrepareLight(const D3DLIGHT7& light);

struct LightingSetup {
    D3DMATERIAL7 material;
    D3DCOLORVALUE ambient;              // the AMBIENT render state
    std::vector<PreparedLight> lights;  // the enabled ones
    bool normalizeNormals = false;
    bool specular = false;  // SPECULARENABLE: work out the specular term at all (local viewer)
    D3DVECTOR eye;          // the camera in world space (for specular)
};

// Direct3D 7 vertex lighting at a world-space position and normal:
// emissive + ambient x (global ambient + sum of the lights' ambient) +
// diffuse x light diffuse x max(0, N.L) (+ specular), each light scaled by
// its attenuation and spot factor; alpha is the material diffuse alpha.
// Colours come out clamped to 0..1.
void LightVertex(const LightingSetup& setup, const D3DVECTOR& position, const D3DVECTOR& normal,
                 float diffuse[4], float specular[3]);

// Vertex indices of triangle `k` of a primitive of `type`: lists 3k..3k+2,
// strips (k, k+1, k+2) for even k and (k, k+2, k+1) for odd k, so every
// triangle keeps the first one's winding; fans (0, k+1, k+2).
size_t TriangleCount(D3DPRIMITIVETYPE type, size_t vertexCount);
void TriangleVertices(D3DPRIMITIVETYPE type, size_t k, uint32_t out[3]);

// Clips a convex polygon against the near (z >= 0) and far (z <= w) planes
// and keeps w positive. Returns the vertex count of the result (0: nothing
// left, else >= 3); out holds at least kMaxClipVertices.
constexpr int kMaxClipVertices = 9;
int ClipPolygon(const ClipVertex* in, int count, ClipVertex* out);

// True when the triangle is to be dropped for its winding on screen (y down):
// D3DCULL_CW drops clockwise ones, D3DCULL_CCW counter-clockwise ones;
// triangles without area are always dropped.
bool Culled(DWORD cullMode, float x0, float y0, float x1, float y1, float x2, float y2);

// Everything the geometry stage reads of the device's state for one draw.
struct DrawSetup {
    D3DMATRIX world, view, projection;
    bool lighting = true;
    LightingSetup lightingSetup;
    DWORD cullMode = D3DCULL_CCW;
    bool flatShade = false;
    D3DVIEWPORT7 viewport;
};

// Reusable buffers, so that a draw allocates only when it grows.
struct Scratch {
    std::vector<ClipVertex> vertices;
    std::vector<RasterVertex> screen;  // of the vertices that need no clipping
    std::vector<uint8_t> outcodes;
    std::vector<uint8_t> done;
};

// Turns a draw into a triangle list for Rasterizer::DrawTriangles (appended
// to out). indices nil: the vertices in order. fvf must be D3DFVF_VERTEX,
// D3DFVF_LVERTEX or D3DFVF_TLVERTEX and every index below vertexCount:
// otherwise false and nothing added.
// Screen positions follow Direct3D's rule that pixel centres lie on whole
// coordinates; the rasteriser's lie on halves, so 0.5 is added on the way.
bool BuildTriangles(const DrawSetup& setup, D3DPRIMITIVETYPE type, DWORD fvf, const void* vertices,
                    size_t vertexCount, const WORD* indices, size_t indexCount, Scratch& scratch,
                    std::vector<RasterVertex>& out);

// The 4x4 product a x b (row vectors: a is applied first).
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);
D3DMATRIX Identity();

}  // namespace d3d_geometry
