// Direct3D 7 records used by the layer's helpers. Layouts and sizes are those
// of the Direct3D 7 SDK records of the same names.
#pragma once

#include "platform/win/windef.h"

using D3DVALUE = float;
using D3DCOLOR = DWORD;

struct D3DVECTOR {
    D3DVALUE x = 0;
    D3DVALUE y = 0;
    D3DVALUE z = 0;
};
static_assert(sizeof(D3DVECTOR) == 12);

// Row-major; a point is a row vector multiplied from the left, translation in _41.._43.
struct D3DMATRIX {
    D3DVALUE _11 = 0, _12 = 0, _13 = 0, _14 = 0;
    D3DVALUE _21 = 0, _22 = 0, _23 = 0, _24 = 0;
    D3DVALUE _31 = 0, _32 = 0, _33 = 0, _34 = 0;
    D3DVALUE _41 = 0, _42 = 0, _43 = 0, _44 = 0;

    D3DVALUE& m(int row, int col) { return (&_11)[row * 4 + col]; }
    D3DVALUE m(int row, int col) const { return (&_11)[row * 4 + col]; }
};
static_assert(sizeof(D3DMATRIX) == 64);

struct D3DCOLORVALUE {
    D3DVALUE r = 0;
    D3DVALUE g = 0;
    D3DVALUE b = 0;
    D3DVALUE a = 0;
};
static_assert(sizeof(D3DCOLORVALUE) == 16);

struct D3DMATERIAL7 {
    D3DCOLORVALUE diffuse;
    D3DCOLORVALUE ambient;
    D3DCOLORVALUE specular;
    D3DCOLORVALUE emissive;
    D3DVALUE power = 0;
};
static_assert(sizeof(D3DMATERIAL7) == 68);

// ---- Flexible vertex formats ---------------------------------------------------------

constexpr DWORD D3DFVF_RESERVED0 = 0x001;
constexpr DWORD D3DFVF_POSITION_MASK = 0x00E;
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_RESERVED1 = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;

// The three whole formats the device draws (D3DVERTEX, D3DLVERTEX and
// D3DTLVERTEX), each 32 bytes a vertex.
constexpr DWORD D3DFVF_VERTEX = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr DWORD D3DFVF_LVERTEX =
    D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
constexpr DWORD D3DFVF_TLVERTEX = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
static_assert(D3DFVF_VERTEX == 0x112 && D3DFVF_LVERTEX == 0x1E2 && D3DFVF_TLVERTEX == 0x1C4);

namespace d3d_device {
// Bytes per vertex of a whole format; 0 for a code the device does not draw.
constexpr DWORD FvfStride(DWORD fvf) {
    return fvf == D3DFVF_VERTEX || fvf == D3DFVF_LVERTEX || fvf == D3DFVF_TLVERTEX ? 32 : 0;
}
}  // namespace d3d_device
