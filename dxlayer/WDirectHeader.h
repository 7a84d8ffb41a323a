// Unit WDirectHeader: the records and plain routines the DirectX components and
// the game share (vertex, vector and matrix helpers, image files and the file
// lookup).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d/d3dtypes.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddrawtypes.h"
#include "platform/vcl/graphics.h"
#include "platform/win/windef.h"

using TD3DVector = D3DVECTOR;
using TD3DMatrix = D3DMATRIX;
using TD3DValue = D3DVALUE;

// Unlit vertex, D3DFVF_VERTEX.
struct TD3DVertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float tu = 0, tv = 0;
};
// Lit vertex, D3DFVF_LVERTEX.
struct TD3DLVertex {
    float x = 0, y = 0, z = 0;
    DWORD dwReserved = 0;
    DWORD color = 0;
    DWORD specular = 0;
    float tu = 0, tv = 0;
};
// Transformed and lit vertex in screen space, D3DFVF_TLVERTEX.
struct TD3DTLVertex {
    float sx = 0, sy = 0, sz = 0;
    float rhw = 0;
    DWORD color = 0;
    DWORD specular = 0;
    float tu = 0, tv = 0;
};
static_assert(sizeof(TD3DVertex) == 32 && sizeof(TD3DLVertex) == 32 && sizeof(TD3DTLVertex) == 32);

// A reference-counted dynamic array: copies share the elements, as Pascal's
// dynamic arrays do. SetLength gives this holder its own copy when the elements
// are shared, then resizes (new elements are zero).
template <typename T>
class TDynArray {
  public:
    TDynArray() = default;
    int Length() const { return FData ? static_cast<int>(FData->size()) : 0; }
    bool Empty() const { return Length() == 0; }
    void SetLength(int n) {
        if (n <= 0) {
            FData.reset();
            return;
        }
        if (!FData) {
            FData = std::make_shared<std::vector<T>>();
        } else if (FData.use_count() > 1) {
            FData = std::make_shared<std::vector<T>>(*FData);
        }
        FData->resize(static_cast<size_t>(n));
    }
    T& operator[](int i) {
        assert(FData && i >= 0 && i < Length());
        return (*FData)[static_cast<size_t>(i)];
    }
    const T& operator[](int i) const {
        assert(FData && i >= 0 && i < Length());
        return (*FData)[static_cast<size_t>(i)];
    }
    T* Data() { return FData ? FData->data() : nullptr; }
    const T* Data() const { return FData ? FData->data() : nullptr; }
    // How many holders share the elements (0 for an empty array).
    long RefCount() const { return FData.use_count(); }
    bool SharesWith(const TDynArray& other) const { return FData && FData == other.FData; }

  private:
    std::shared_ptr<std::vector<T>> FData;
};

using paTd3dVertex = TDynArray<TD3DVertex>;
using paWord = TDynArray<uint16_t>;
using paTd3dVector = TDynArray<TD3DVector>;
using paTd3dValue = TDynArray<TD3DValue>;

// Texture options (Td3dTextr), held as bits.
using Td3dTextr = uint32_t;
constexpr Td3dTextr d3dTRANSPARENTWHITE = 1;
constexpr Td3dTextr d3dTRANSPARENTBLACK = 2;
constexpr Td3dTextr d3d16BITSPERPIXEL = 4;
constexpr Td3dTextr d3d32BITSPERPIXEL = 8;
constexpr Td3dTextr d3dCREATEWITHALPHA = 16;

// ---- Vector helpers ------------------------------------------------------

TD3DVector MakeVector(float x, float y, float z);
void NegateVector(const TD3DVector& source, TD3DVector& dest);
TD3DVector VectorAdd(const TD3DVector& a, const TD3DVector& b);
TD3DVector VectorSubtract(const TD3DVector& a, const TD3DVector& b);
TD3DVector VectorScale(const TD3DVector& v, float s);
TD3DVector VectorDivide(const TD3DVector& v, float s);
// Component-wise.
TD3DVector VectorMultiply(const TD3DVector& a, const TD3DVector& b);
// Computed in extended precision, returned as a single.
float VectorLength(const TD3DVector& v);
// Divides by the length; a zero vector gives NaNs.
TD3DVector VectorNormalize(const TD3DVector& v);
// Dot and cross: computed in extended precision, each component rounded once to a single.
float VectorDot(const TD3DVector& a, const TD3DVector& b);
TD3DVector VectorCross(const TD3DVector& a, const TD3DVector& b);

// ---- Vertex constructors --------------------------------------------------

TD3DVertex MakeVertex(const TD3DVector& position, const TD3DVector& normal, float tu, float tv);
// dwReserved is left zero.
TD3DLVertex MakeLitVertex(float x, float y, float z, DWORD color, DWORD specular, float tu,
                          float tv);
TD3DTLVertex MakeScreenVertex(float sx, float sy, float sz, float rhw, DWORD color, DWORD specular,
                              float tu, float tv);

// ---- Matrices ------------------------------------------------------------

extern const TD3DMatrix IdentityMatrix;

// Left-handed view looking along +z. E_INVALIDARG (matrix untouched) when eye
// and target coincide or no up axis can be found.
HRESULT MakeLookAtMatrix(TD3DMatrix& m, const TD3DVector& eye, const TD3DVector& target,
                         const TD3DVector& worldUp);
// fov: full vertical angle in radians; aspect multiplies the horizontal scale
// (height / width). E_INVALIDARG (matrix untouched) for near ~ far or fov ~ 0.
HRESULT MakePerspectiveMatrix(TD3DMatrix& m, float fov, float aspect, float nearPlane,
                              float farPlane);
void MakeRotationX(TD3DMatrix& m, float angle);
void MakeRotationY(TD3DMatrix& m, float angle);
void MakeRotationZ(TD3DMatrix& m, float angle);
void MakeTranslation(const TD3DVector& v, TD3DMatrix& m);
// r := b x a (b applied first); r may be a or b.
void MultiplyMatrices(const TD3DMatrix& a, const TD3DMatrix& b, TD3DMatrix& r);

// ---- Record initialisers and small tests ------------------------------------

// Zeroes size bytes at record and stores size in its first 32-bit word.
void ClearSizedStruct(void* record, DWORD size);
void ClearSurfaceDesc(DDSURFACEDESC2& desc, DWORD flags, DWORD caps);
void ClearMaterial(D3DMATERIAL7& material, float r, float g, float b, float a);
bool GUIDsEqual(const GUID& a, const GUID& b);
// False exactly for DDERR_WASSTILLDRAWING.
bool NotStillDrawing(HRESULT hr);

// ---- Image files and file lookup --------------------------------------------

// A TGA image in memory. PixelData holds Width x Height values R<<24|G<<16|B<<8|A,
// top row first; empty when nothing was loaded.
struct TRGBAImage {
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint16_t Bits = 0;
    std::vector<uint32_t> PixelData;
    bool HasAlpha = false;
};

// The text after the last "." lower-cased, at most 255 characters; "" without a dot.
std::string LowerFileExt(const std::string& FileName);

// Finds a data file: an embedded resource of ResType named Name without its
// extension, else the first existing file of Name, Path + Name and the
// executable's folder + "\" + Path + Name. False when none exists; FoundName is
// then the last candidate.
bool FindFileOrResource(const std::string& ExeName, const std::string& Name,
                        const std::string& Path, std::string& FoundName, bool& IsResource,
                        const std::string& ResType);

// Loads BMP and JPEG into a new Bitmap (the caller frees it), TGA into Image,
// choosing by extension. False for another extension or a refused TGA; a BMP or
// JPEG the class library cannot read raises its exception.
bool LoadImageFile(const std::string& FileName, bool IsResource, TBitmap*& Bitmap,
                   TRGBAImage& Image);

// TGA types 2 and 10 at 24 or 32 bits from a stream. False (Image empty) for a
// refused or truncated file. Sides above kMaxImageSide, more pixels than
// kMaxImagePixels and other depths are refused, as is a file too short to
// hold its pixels (a run-length packet stands for at most 128), before the
// image is allocated.
bool ReadTGA(TStream& Stream, TRGBAImage& Image);
// The same, except that data ending early raises EReadError (Image empty), as a
// resource stream's ReadBuffer does; the loader reads resources this way.
bool ReadTGA(TStream& Stream, TRGBAImage& Image, bool ShortReadRaises);

// Copies a GDI bitmap into Surface, stretched to its size, through a temporary
// surface: in TextureMode one in the target's format and texture stage, else a
// plain one in the display's format. The transparency options of Flags become
// alpha: palette flags on an 8-bit target (black transparent first), else the
// alpha mask on 16- and 32-bit targets with alpha (white the key first).
// False when the temporary surface, a device context, the copy or a lock fails.
bool TransferBitmapToSurface(bool TextureMode, IDirectDraw7* DirectDraw,
                             IDirectDrawSurface7* Surface, HBITMAP Bitmap, Td3dTextr Flags);
// Copies Image into Surface, stretched to its size, through a temporary
// texture of the target's format. Each channel keeps its top bits. Only 16-
// and 32-bit RGB targets are served: False for any other, and when the
// temporary surface, its lock or the copy fails. Flags is not used.
bool TransferRGBAToSurface(IDirectDraw7* DirectDraw, IDirectDrawSurface7* Surface,
                           const TRGBAImage& Image, Td3dTextr Flags);
