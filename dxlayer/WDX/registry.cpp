// TWDirectX: the surface registry. Plain surfaces and textures made from
// image files (or empty), shared by name, destroyed by index or name.
#include <memory>

#include "dxlayer/WDX.h"
#include "platform/vcl/forms.h"
#include "platform/win/gdi.h"

namespace {

// The code of a failed step that has no DirectX result of its own.
constexpr HRESULT kStepFailed = 1;

}  // namespace

// What one CreateNewSurface call works with, from the image to the surface.
struct TWDirectX::TNewSurface {
    // Copies of the caller's arguments, set before the first step runs; the steps read them and
    // leave them unchanged.
    std::string Name;
    Td3dTextr Flags = 0;
    int32_t Stage = 0;
    TdxMemoryType MemoryType = dxmtAuto;
    TdxSurfaceType SurfaceType = dxstImage;
    // Set only for a mip level: the surface is then taken from this one's chain instead of being
    // created.
    IDirectDrawSurface7* Parent = nullptr;
    int32_t MipCount = 0;

    // The size starts as the picture's and may be replaced by the SurfaceDimension rule. B is a
    // depth for plain surfaces only; 0 leaves the pixel format out of the request.
    int32_t W = 0;
    int32_t H = 0;
    int32_t B = 0;
    std::unique_ptr<TBitmap> Bitmap;
    // The loaded bitmap's depth, as GDI reports it.
    int32_t BitmapBits = 0;
    TRGBAImage TGA;
    bool HasTGA = false;
    // Set by MakeTextureSurface alone, so a plain surface is registered without alpha.
    bool Alpha = false;
    ComPtr<IDirectDrawSurface7> Surface;

    // A failed step is recorded here instead of raised on the spot, so that CreateNewSurface can
    // report every failure in one place, with the size reached so far.
    bool Failed = false;
    std::string Step;
    HRESULT Code = 0;

    void Fail(const std::string& AStep, HRESULT ACode) {
        Failed = true;
        Step = AStep;
        Code = ACode;
    }
    // False, and the step failed, when CreateSurface did not make Surface.
    bool Created(HRESULT hr) {
        // A success code without a surface is a failure too. It is reported as DDERR_GENERIC,
        // since hr itself would say that all went well.
        if (FAILED(hr) || !Surface) {
            const HRESULT code = FAILED(hr) ? hr : DDERR_GENERIC;
            Fail(DirectDrawErrorText(code), code);
            return false;
        }
        return true;
    }
    // The loaded picture into Surface. A copy that fails fails the step, or an
    // empty surface would be registered as the image.
    void CopyPicture(IDirectDraw7* DD, bool TextureMode) {
        // Stays true when there is no picture, so the empty kinds pass through here untouched.
        bool copied = true;
        if (Bitmap) {
            copied =
                TransferBitmapToSurface(TextureMode, DD, Surface.Get(), Bitmap->Handle(), Flags);
        } else if (HasTGA) {
            copied = TransferRGBAToSurface(DD, Surface.Get(), TGA, Flags);
        }
        if (!copied) {
            Fail("CopyBitmapToSurface", kStepFailed);
        }
    }
};

namespace {

bool TypeIsTexture(TdxSurfaceType Type) {
    return Type == dxstEmptyTexture || Type == dxstTexture || Type == dxstMipMaps;
}

}  // namespace

// Returns the index of the entry for Name, which the caller gives back with DestroySurface. A new
// entry is made in a fixed order: picture, size, surface, wrapper, and the registry slot last.
int32_t TWDirectX::CreateNewSurface(const std::string& Name, Td3dTextr Flags, int32_t Width,
                                    int32_t Height, int32_t Bits, TColor ColorKey, int32_t Stage,
                                    TdxMemoryType MemoryType, TddSurfaceDimension SurfaceDimension,
                                    TdxSurfaceType SurfaceType, IDirectDrawSurface7* ParentSurface,
                                    int32_t MipCount) {
    Progress("TWDirectX.CreateNewSurface: " + Name);
    // The code below relies on RaiseError not returning: FSurfaces is used at the end without
    // another test.
    if (!FSurfaces) {
        RaiseError(dxerrDirectDraw, "TWDirectX.CreateNewSurface " + Name + " (0x0x0) No registry",
                   DDERR_NOTINITIALIZED);
    }
    // The name alone decides sharing. If "Ship.bmp" is registered and "SHIP.BMP" is asked for with
    // another size or colour key, the caller gets the existing index, Users goes from 1 to 2, and
    // the other arguments are ignored.
    if (TSurfaceContainer* shared = FindSurfaceContainer(Name)) {
        ++shared->Users;
        return shared->SurfaceIndex;
    }

    TNewSurface s;
    s.Name = Name;
    s.Flags = Flags;
    s.Stage = Stage;
    s.MemoryType = MemoryType;
    s.SurfaceType = SurfaceType;
    s.Parent = ParentSurface;
    s.MipCount = MipCount;

    // For the empty kinds Name is only the registry key; no file is looked for.
    if (SurfaceType != dxstEmptyImage && SurfaceType != dxstEmptyTexture) {
        std::string found;
        bool isResource = false;
        TBitmap* bitmap = nullptr;
        bool loaded = FindFileOrResource(Application->ExeName(), Name, PathImages, found,
                                         isResource, "IMAGE");
        if (loaded) {
            loaded = LoadImageFile(found, isResource, bitmap, s.TGA);
            // Taken over before the result is tested, so a bitmap handed back by a failed load is
            // freed as well.
            s.Bitmap.reset(bitmap);
        }
        if (!loaded) {
            s.Fail("File not found", kStepFailed);
        } else if (s.Bitmap) {
            BITMAP info;
            GetObject(s.Bitmap->Handle(), sizeof(BITMAP), &info);
            s.W = info.bmWidth;
            s.H = info.bmHeight;
            s.BitmapBits = info.bmBitsPixel != 0 ? info.bmBitsPixel : s.Bitmap->BitsPerPixel();
        } else {
            s.HasTGA = true;
            s.W = s.TGA.Width;
            s.H = s.TGA.Height;
        }
    }

    if (!s.Failed) {
        switch (SurfaceDimension) {
            // Keeps the picture's size. An empty surface has none, so both sides are still 0 and
            // fall to the primary's below.
            case sdFromFile:
                break;
            case sdFromScreen:
                s.W = Primary->Width();
                s.H = Primary->Height();
                break;
            case sdExact:
                // A zero argument means "not given" and keeps the picture's side: a 64x32 picture
                // with Width 128 and Height 0 becomes 128x32.
                if (Width != 0) {
                    s.W = Width;
                }
                if (Height != 0) {
                    s.H = Height;
                }
                if (Bits != 0) {
                    s.B = Bits;
                }
                break;
            case sdFromWindow:
                s.W = OutputWidth();
                s.H = OutputHeight();
                break;
        }
        // Each side is filled in on its own: an empty surface asked for as 256x0 on an 800x600
        // primary becomes 256x600.
        if (s.W == 0) {
            s.W = Primary->Width();
        }
        if (s.H == 0) {
            s.H = Primary->Height();
        }
        // Sizes come from image headers and callers: refuse what no surface
        // can hold before any arithmetic on them.
        if (s.W <= 0 || s.H <= 0 || s.W > kMaxSurfaceSide || s.H > kMaxSurfaceSide) {
            s.Fail("Surface size", DDERR_INVALIDPARAMS);
        }
    }

    if (!s.Failed) {
        if (TypeIsTexture(SurfaceType)) {
            MakeTextureSurface(s);
        } else {
            MakePlainSurface(s);
        }
    }
    // The pixels are on the surface by now, or a step has failed. W, H and B stay for the error
    // text.
    s.Bitmap.reset();
    s.TGA.PixelData.clear();

    if (s.Failed) {
        // The name goes into the text as it is: no formatting pass over it.
        const std::string text = "TWDirectX.CreateNewSurface " + Name + " (" + std::to_string(s.W) +
                                 "x" + std::to_string(s.H) + "x" + std::to_string(s.B) + ") " +
                                 s.Step;
        // Raised before anything is registered, so a failed call uses up no index and the name can
        // be tried again.
        RaiseError(dxerrDirectDraw, text, s.Code);
    }

    // Held by a unique_ptr until the entry takes it, so that a raise from Start, ColorFill or
    // SetColorKey does not leak the wrapper.
    auto wrapper = std::make_unique<TWDirectDrawBasicSurface>();
    wrapper->Start(this, s.Surface.Get());
    // A new surface has undefined contents; an empty image starts out filled with its key colour
    // instead.
    if (SurfaceType == dxstEmptyImage) {
        wrapper->ColorFill(wrapper->ColorToPixelProc(ColorKey));
    }
    if (SurfaceType != dxstMipMaps) {
        wrapper->SetColorKey(ColorKey);
    }
    auto entry = std::make_unique<TSurfaceContainer>();
    // From here the entry's destructor stops and deletes the wrapper.
    entry->Surface = wrapper.release();
    entry->Name = Name;
    entry->HasAlpha = s.Alpha;
    entry->OwnsSurface = ParentSurface == nullptr;
    entry->ParentSurface = ComPtr<IDirectDrawSurface7>(ParentSurface);
    // The slot that push_back is about to fill. Emptied slots still count: with three slots, one
    // of them empty, the new index is 3.
    entry->SurfaceIndex = static_cast<int32_t>(FSurfaces->size());
    // Copied out because entry is null once it has been moved into the registry.
    const int32_t index = entry->SurfaceIndex;
    FSurfaces->push_back(std::move(entry));
    Progress("TWDirectX.CreateNewSurface: " + Name + ", Result:" + std::to_string(index));
    return index;
}

// Makes an offscreen surface of S.W by S.H and, for dxstImage, copies the picture onto it.
// Failures are left in S for the caller to raise.
void TWDirectX::MakePlainSurface(TNewSurface& S) {
    DDSURFACEDESC2 desc;
    desc.dwSize = sizeof(DDSURFACEDESC2);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(S.W);
    desc.dwHeight = static_cast<DWORD>(S.H);
    // Without a pixel format DirectDraw gives the surface the format of the primary.
    if (S.B != 0) {
        desc.dwFlags |= DDSD_PIXELFORMAT;
        DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
        pf.dwSize = sizeof(DDPIXELFORMAT);
        pf.dwRGBBitCount = static_cast<DWORD>(S.B);
        switch (S.B) {
            case 8:
                pf.dwFlags = DDPF_PALETTEINDEXED8 | DDPF_RGB;
                break;
            case 16:
                // 555, as the layer has always made its 16-bit plain surfaces.
                pf.dwFlags = DDPF_RGB;
                // Five bits for each colour with the top bit unused, so white is 0x7FFF.
                pf.dwRBitMask = 0x7C00;
                pf.dwGBitMask = 0x03E0;
                pf.dwBBitMask = 0x001F;
                break;
            case 24:
            case 32:
                pf.dwFlags = DDPF_RGB;
                // Both depths keep eight bits per colour in the same places; at 32 bits the top
                // byte belongs to no mask.
                pf.dwRBitMask = 0xFF0000;
                pf.dwGBitMask = 0xFF00;
                pf.dwBBitMask = 0xFF;
                break;
            default:
                break;
        }
    }
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    // With dxmtAuto neither flag is set and DirectDraw chooses the memory.
    if (S.MemoryType == dxmtSystemMemory) {
        desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    } else if (S.MemoryType == dxmtVideoMemory) {
        desc.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    }
    const HRESULT hr = DirectDrawObject ? DirectDrawObject->CreateSurface(
                                              &desc, S.Surface.ReleaseAndGetAddressOf(), nullptr)
                                        : DDERR_NOTINITIALIZED;
    if (S.Created(hr) && S.SurfaceType == dxstImage) {
        S.CopyPicture(DirectDrawObject.Get(), false);
    }
}

// Fits size and format to what the device's caps allow, then either creates the texture or, for a
// mip level, fetches the surface from the parent's chain. The picture is copied last. Failures are
// left in S.
void TWDirectX::MakeTextureSurface(TNewSurface& S) {
    const DWORD caps = TextureCaps();
    DDSURFACEDESC2 desc;
    desc.dwSize = sizeof(DDSURFACEDESC2);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_TEXTURESTAGE;
    desc.dwWidth = static_cast<DWORD>(S.W);
    desc.dwHeight = static_cast<DWORD>(S.H);
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    desc.dwTextureStage = static_cast<DWORD>(S.Stage);
    desc.ddsCaps.dwCaps2 = 0;
    // On a hardware device DirectX manages the texture and moves it into video memory when needed;
    // otherwise it must stay in system memory.
    if (FHardwareDevice) {
        desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    } else {
        desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    }
    // DDSCAPS_COMPLEX makes the whole chain in one call. The lower levels are later registered one
    // by one, each with the level above as Parent.
    if (S.MipCount != 0) {
        desc.dwFlags |= DDSD_MIPMAPCOUNT;
        desc.dwMipMapCount = static_cast<DWORD>(S.MipCount);
        desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
    // Only the descriptor is rounded up, never S.W and S.H. On a device with both limits a 100x60
    // picture gets 128x64 here and 128x128 from the square rule.
    if ((caps & D3DPTEXTURECAPS_POW2) != 0) {
        desc.dwWidth = TexturePow2(desc.dwWidth);
        desc.dwHeight = TexturePow2(desc.dwHeight);
    }
    if ((caps & D3DPTEXTURECAPS_SQUAREONLY) != 0) {
        desc.dwWidth = desc.dwHeight = std::max(desc.dwWidth, desc.dwHeight);
    }

    // Alpha is what the registry entry will report, wantAlpha what the format must offer. They
    // differ for the transparent flags: d3dTRANSPARENTBLACK on a plain bitmap asks for an alpha
    // format, yet the entry's HasAlpha stays false.
    S.Alpha = (S.Flags & d3dCREATEWITHALPHA) != 0 || (S.HasTGA && S.TGA.HasAlpha);
    bool wantAlpha = S.Alpha;
    // Without a bitmap (a TGA image or an empty texture) there is no GDI depth
    // to start from: the TGA's own, else 16.
    bool palettized = false;
    int32_t depth = 16;
    if (S.Bitmap) {
        palettized = S.BitmapBits <= 8;
        depth = S.BitmapBits;
    } else if (S.HasTGA) {
        depth = S.TGA.Bits;
    }
    if ((S.Flags & d3d16BITSPERPIXEL) != 0) {
        depth = 16;
    }
    // Tested after the 16-bit flag, so 32 wins when both are set.
    if ((S.Flags & d3d32BITSPERPIXEL) != 0) {
        depth = 32;
    }
    if ((S.Flags & (d3dTRANSPARENTWHITE | d3dTRANSPARENTBLACK)) != 0) {
        wantAlpha = true;
        // A palettized format can stand in for an alpha format only if the device takes alpha from
        // the palette; otherwise an RGB format with alpha is looked for.
        if (palettized) {
            palettized = (caps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0;
        }
    }

    GetTextureFormats(D3DDeviceObject.Get());
    int32_t index = FindTextureFormat(palettized, wantAlpha, depth);
    // The second try gives up the palette and the depth but not the alpha. A 24-bit bitmap on a
    // device with only 16-bit and 32-bit formats finds no match at 24 and ends up at 16, unless
    // d3d32BITSPERPIXEL raised the depth to 32.
    if (index == -1) {
        index = FindTextureFormat(false, wantAlpha, 16);
    }
    if (index == -1) {
        S.Fail("Looking for texture", kStepFailed);
        return;
    }
    GetTextureFormat(index, desc.ddpfPixelFormat);

    HRESULT hr = DD_OK;
    // The level was made together with its chain, so desc plays no part here.
    if (S.Parent != nullptr) {
        DDSCAPS2 levelCaps;
        levelCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
        hr = S.Parent->GetAttachedSurface(&levelCaps, S.Surface.ReleaseAndGetAddressOf());
        if (FAILED(hr) || !S.Surface) {
            S.Fail("GetAttachedSurface", FAILED(hr) ? hr : DDERR_NOTFOUND);
            return;
        }
    } else {
        hr = DirectDrawObject ? DirectDrawObject->CreateSurface(
                                    &desc, S.Surface.ReleaseAndGetAddressOf(), nullptr)
                              : DDERR_NOTINITIALIZED;
        if (!S.Created(hr)) {
            return;
        }
    }
    S.CopyPicture(DirectDrawObject.Get(), true);
}

// Gives back one use. With Users at 2 the first call only lowers it to 1 and the second frees the
// entry. An unknown or already emptied index is ignored.
void TWDirectX::DestroySurface(int32_t Index) {
    TSurfaceContainer* entry = SurfaceContainer(Index);
    if (entry == nullptr) {
        return;
    }
    if (--entry->Users > 0) {
        return;
    }
    FreeSurfaceEntry(Index);
}

// Frees the entry whatever its Users count says; DestroySurface is the counted way in.
void TWDirectX::FreeSurfaceEntry(int32_t Index) {
    if (!FSurfaces || Index < 0 || static_cast<size_t>(Index) >= FSurfaces->size()) {
        return;
    }
    // The slot is emptied before the surface is stopped, so lookups no longer find the entry and a
    // repeated call returns below. The vector keeps its length, and so the other indices stay
    // valid.
    std::unique_ptr<TSurfaceContainer> entry = std::move((*FSurfaces)[static_cast<size_t>(Index)]);
    if (!entry) {
        return;
    }
    Progress("TWDirectX.DestroySurface: " + std::to_string(Index));
    // A mip level's wrapper goes too: it holds a reference to the level, which
    // its chain keeps alive on its own.
    if (entry->Surface != nullptr) {
        entry->Surface->Stop();
        if (entry->OwnsSurface) {
            Progress("TWDirectX.DestroySurface STOPPED: " + std::to_string(Index));
        }
        delete entry->Surface;
        // Keeps the entry's destructor from deleting the wrapper a second time.
        entry->Surface = nullptr;
    }
}

// Gives back one use, as DestroySurface does; other holders of the name keep the surface.
void TWDirectX::DestroySurfaceByName(const std::string& Name) {
    const int32_t index = FindSurfaceIndex(Name);
    if (index != -1) {
        DestroySurface(index);
    }
}

// The pointer is borrowed and lasts until the entry is freed. It is nullptr for an index out of
// range, for an emptied slot and when there is no registry.
TSurfaceContainer* TWDirectX::SurfaceContainer(int32_t Index) const {
    if (!FSurfaces || Index < 0 || static_cast<size_t>(Index) >= FSurfaces->size()) {
        return nullptr;
    }
    return (*FSurfaces)[static_cast<size_t>(Index)].get();
}

int32_t TWDirectX::FindSurfaceIndex(const std::string& Name) const {
    if (!FSurfaces) {
        return -1;
    }
    const std::string wanted = UpperCase(Name);
    int32_t found = -1;
    for (size_t i = 0; i < FSurfaces->size(); ++i) {
        const TSurfaceContainer* entry = (*FSurfaces)[i].get();
        if (entry != nullptr && UpperCase(entry->Name) == wanted) {
            // The search does not stop here, so if two entries had the same name the later one
            // would be returned.
            found = static_cast<int32_t>(i);
        }
    }
    return found;
}

TSurfaceContainer* TWDirectX::FindSurfaceContainer(const std::string& Name) const {
    // A name not found gives -1, which SurfaceContainer turns into nullptr.
    return SurfaceContainer(FindSurfaceIndex(Name));
}

TSurfaceContainer* TWDirectX::SurfaceContainerByName(const std::string& Name) const {
    return FindSurfaceContainer(Name);
}

void TWDirectX::GetSurfaceByName(const std::string& Name,
                                 ComPtr<IDirectDrawSurface7>& Surface) const {
    // Cleared first, so that an unknown name leaves the caller with an empty pointer and not with
    // the surface it held before.
    Surface.Reset();
    const TSurfaceContainer* entry = FindSurfaceContainer(Name);
    if (entry != nullptr && entry->Surface != nullptr) {
        Surface = ComPtr<IDirectDrawSurface7>(entry->Surface->DDSurface());
    }
}
