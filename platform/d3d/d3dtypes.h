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
