// DirectDraw 7 records and the result codes the layer tests for. Layouts follow
// the DirectDraw 7 SDK records of the same names; sizes are those of the 32-bit
// platform (DDSURFACEDESC2 is 124 bytes) so that dwSize checks keep their values.
#pragma once

#include "platform/base/pixel_format.h"
#include "platform/win/windef.h"

// Defines the records, result codes and flag bits that pass between a DirectDraw caller and the
// software objects. A caller fills a record, names the valid fields in its flags word and passes
// it to an interface method, which answers with an HRESULT. The records start zeroed, dwSize
// included, so the caller has to store the size before a call that checks it. Size assertions pin
// the layouts of the larger records. Flag values repeat from one group to the next, so a constant
// has meaning only in the field or parameter it belongs to.
constexpr HRESULT DD_OK = 0;
// The same form as MakeDDHResult(540), written out because that function is declared further down.
// The top bit makes the value negative as an HRESULT, so FAILED is true for it.
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);

// A range of raw pixel values in the surface's own format, with low equal to high for a single
// colour. A default key is the range 0 to 0, which is a real key, so whether a key is set must be
// stored elsewhere.
struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue = 0;
    DWORD dwColorSpaceHighValue = 0;
};
static_assert(sizeof(DDCOLORKEY) == 8);

struct DDSCAPS2 {
    DWORD dwCaps = 0;
    DWORD dwCaps2 = 0;
    DWORD dwCaps3 = 0;
    DWORD dwCaps4 = 0;
};
static_assert(sizeof(DDSCAPS2) == 16);

#pragma pack(push, 4)
// The packing matters on a 64-bit build: with the pointer's natural alignment of 8, the record's
// 124 bytes would be rounded up to 128.
struct DDSURFACEDESC2 {
    // Must be set to 124 by the caller; the default of 0 does not pass a size check.
    DWORD dwSize = 0;
    // DDSD_ bits that tell which fields hold values. They also decide how the unions below are
    // read.
    DWORD dwFlags = 0;
    DWORD dwHeight = 0;
    DWORD dwWidth = 0;
    // One word with two readings: DDSD_PITCH marks it as bytes per row, DDSD_LINEARSIZE as a total
    // size.
    union {
        LONG lPitch = 0;
        DWORD dwLinearSize;
    };
    // DDSD_BACKBUFFERCOUNT or DDSD_DEPTH tells which name applies; setting both flags would make
    // one number serve as both.
    union {
        DWORD dwBackBufferCount = 0;
        DWORD dwDepth;
    };
    // Test the flag before reading: a mode description with a refresh rate of 60 would otherwise
    // look like a surface with 60 mip levels.
    union {
        DWORD dwMipMapCount = 0;
        DWORD dwRefreshRate;
        DWORD dwSrcVBHandle;
    };
    DWORD dwAlphaBitDepth = 0;
    // On a 64-bit build the surface pointer takes the room of the reserved word
    // and the pointer together, which keeps the record at its 124 bytes.
    union {
        DWORD dwReserved;
        // The initialiser sits on the pointer because it is the wider member; on dwReserved it
        // would clear just 4 of the 8 bytes.
        LPVOID lpSurface = nullptr;
    };
    // DDCOLORKEY has member initialisers and so a non-trivial default constructor. Without an
    // initialiser on one member, this union, and with it the whole record, could not be default
    // constructed.
    union {
        DDCOLORKEY ddckCKDestOverlay = {};
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    // Initialising the format clears the full 32 bytes; an initialiser on dwFVF would cover the
    // first 4.
    union {
        DDPIXELFORMAT ddpfPixelFormat = {};
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage = 0;
};
#pragma pack(pop)
// Eight leading words (32), the pointer (8), four colour keys (32), the pixel format (32), the
// caps (16) and the texture stage (4) add up to 124.
static_assert(sizeof(DDSURFACEDESC2) == 124);

// ---- Result codes -------------------------------------------------------------
// Facility 0x876 codes as DirectDraw 7 numbers them; the generic ones are the
// COM codes of the same meaning.

constexpr HRESULT MakeDDHResult(uint32_t code) {
    // Codes must stay below 0x10000 so that the OR leaves the upper half alone: code 10 gives
    // 0x8876000A. The work is done unsigned, and the cast then yields a negative HRESULT.
    return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT DDERR_ALREADYINITIALIZED = MakeDDHResult(5);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MakeDDHResult(10);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = MakeDDHResult(20);
constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = MakeDDHResult(40);
constexpr HRESULT DDERR_EXCEPTION = MakeDDHResult(55);
// An alias, as are DDERR_INVALIDPARAMS, DDERR_OUTOFMEMORY and DDERR_UNSUPPORTED. A switch cannot
// list both the alias and its COM name, since duplicate case values do not compile.
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_HEIGHTALIGN = MakeDDHResult(90);
constexpr HRESULT DDERR_INCOMPATIBLEPRIMARY = MakeDDHResult(95);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDDHResult(100);
constexpr HRESULT DDERR_INVALIDCLIPLIST = MakeDDHResult(110);
constexpr HRESULT DDERR_INVALIDMODE = MakeDDHResult(120);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDDHResult(130);
// This is 0x80070057, outside facility 0x876, so code that recognises DirectDraw errors by their
// upper half misses it.
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDDHResult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDDHResult(150);
constexpr HRESULT DDERR_LOCKEDSURFACES = MakeDDHResult(160);
constexpr HRESULT DDERR_NO3D = MakeDDHResult(170);
constexpr HRESULT DDERR_NOALPHAHW = MakeDDHResult(180);
constexpr HRESULT DDERR_NOCLIPLIST = MakeDDHResult(205);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDDHResult(212);
constexpr HRESULT DDERR_NOCOLORKEY = MakeDDHResult(215);
constexpr HRESULT DDERR_NOCOLORKEYHW = MakeDDHResult(220);
constexpr HRESULT DDERR_NODIRECTDRAWSUPPORT = MakeDDHResult(222);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDDHResult(225);
constexpr HRESULT DDERR_NOFLIPHW = MakeDDHResult(230);
constexpr HRESULT DDERR_NOGDI = MakeDDHResult(240);
constexpr HRESULT DDERR_NOTFOUND = MakeDDHResult(255);
constexpr HRESULT DDERR_NOOVERLAYHW = MakeDDHResult(260);
constexpr HRESULT DDERR_NORASTEROPHW = MakeDDHResult(280);
constexpr HRESULT DDERR_NOSTRETCHHW = MakeDDHResult(310);
constexpr HRESULT DDERR_NOTEXTUREHW = MakeDDHResult(330);
constexpr HRESULT DDERR_NOZBUFFERHW = MakeDDHResult(340);
constexpr HRESULT DDERR_OUTOFCAPS = MakeDDHResult(360);
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
// 0x8876017C, a different value from DDERR_OUTOFMEMORY; a caller that falls back on low memory has
// to test for both.
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDDHResult(380);
constexpr HRESULT DDERR_PALETTEBUSY = MakeDDHResult(387);
constexpr HRESULT DDERR_COLORKEYNOTSET = MakeDDHResult(400);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MakeDDHResult(410);
constexpr HRESULT DDERR_SURFACEALREADYDEPENDENT = MakeDDHResult(420);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDDHResult(430);
constexpr HRESULT DDERR_CANTLOCKSURFACE = MakeDDHResult(435);
constexpr HRESULT DDERR_SURFACEISOBSCURED = MakeDDHResult(440);
constexpr HRESULT DDERR_SURFACELOST = MakeDDHResult(450);
constexpr HRESULT DDERR_SURFACENOTATTACHED = MakeDDHResult(460);
constexpr HRESULT DDERR_TOOBIGHEIGHT = MakeDDHResult(470);
constexpr HRESULT DDERR_TOOBIGSIZE = MakeDDHResult(480);
constexpr HRESULT DDERR_TOOBIGWIDTH = MakeDDHResult(490);
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = MakeDDHResult(510);
constexpr HRESULT DDERR_UNSUPPORTEDMASK = MakeDDHResult(520);
constexpr HRESULT DDERR_VERTICALBLANKINPROGRESS = MakeDDHResult(537);
constexpr HRESULT DDERR_XALIGN = MakeDDHResult(560);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDDHResult(561);
constexpr HRESULT DDERR_DIRECTDRAWALREADYCREATED = MakeDDHResult(562);
constexpr HRESULT DDERR_NODIRECTDRAWHW = MakeDDHResult(563);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDDHResult(564);
constexpr HRESULT DDERR_NOEMULATION = MakeDDHResult(565);
constexpr HRESULT DDERR_REGIONTOOSMALL = MakeDDHResult(566);
constexpr HRESULT DDERR_CLIPPERISUSINGHWND = MakeDDHResult(567);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = MakeDDHResult(568);
constexpr HRESULT DDERR_NOHWND = MakeDDHResult(569);
constexpr HRESULT DDERR_HWNDSUBCLASSED = MakeDDHResult(570);
constexpr HRESULT DDERR_HWNDALREADYSET = MakeDDHResult(571);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MakeDDHResult(572);
constexpr HRESULT DDERR_NOPALETTEHW = MakeDDHResult(573);
constexpr HRESULT DDERR_BLTFASTCANTCLIP = MakeDDHResult(574);
constexpr HRESULT DDERR_NOBLTHW = MakeDDHResult(575);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = MakeDDHResult(581);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDDHResult(582);
constexpr HRESULT DDERR_CANTDUPLICATE = MakeDDHResult(583);
constexpr HRESULT DDERR_NOTLOCKED = MakeDDHResult(584);
constexpr HRESULT DDERR_CANTCREATEDC = MakeDDHResult(585);
constexpr HRESULT DDERR_NODC = MakeDDHResult(586);
constexpr HRESULT DDERR_WRONGMODE = MakeDDHResult(587);
constexpr HRESULT DDERR_IMPLICITLYCREATED = MakeDDHResult(588);
constexpr HRESULT DDERR_NOTPALETTIZED = MakeDDHResult(589);
constexpr HRESULT DDERR_UNSUPPORTEDMODE = MakeDDHResult(590);
constexpr HRESULT DDERR_NOMIPMAPHW = MakeDDHResult(591);
constexpr HRESULT DDERR_INVALIDSURFACETYPE = MakeDDHResult(592);
constexpr HRESULT DDERR_NOTONMIPMAPSUBLEVEL = MakeDDHResult(603);
constexpr HRESULT DDERR_DCALREADYCREATED = MakeDDHResult(620);
constexpr HRESULT DDERR_CANTPAGELOCK = MakeDDHResult(640);
constexpr HRESULT DDERR_CANTPAGEUNLOCK = MakeDDHResult(660);
constexpr HRESULT DDERR_NOTPAGELOCKED = MakeDDHResult(680);
constexpr HRESULT DDERR_MOREDATA = MakeDDHResult(690);
constexpr HRESULT DDERR_TESTFINISHED = MakeDDHResult(692);
constexpr HRESULT DDERR_NEWMODE = MakeDDHResult(693);
constexpr HRESULT DDERR_NODRIVERSUPPORT = MakeDDHResult(697);
constexpr HRESULT DDERR_DEVICEDOESNTOWNSURFACE = MakeDDHResult(699);
// The value of COM's CO_E_NOTINITIALIZED. Its upper half is 0x8004, so MakeDDHResult cannot
// produce it.
constexpr HRESULT DDERR_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// ---- Surface description fields (DDSURFACEDESC2::dwFlags) ---------------------

constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x00100000;
constexpr DWORD DDSD_FVF = 0x00200000;
constexpr DWORD DDSD_SRCVBHANDLE = 0x00400000;
constexpr DWORD DDSD_DEPTH = 0x00800000;
// Not simply the OR of the flags above: bit 0, DDSD_CAPS, is clear in it, so masking dwFlags with
// this value drops that flag.
constexpr DWORD DDSD_ALL = 0x00FFF9EE;

// ---- Surface capabilities (DDSCAPS2::dwCaps, dwCaps2) ---------------------------

constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x00010000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_OWNDC = 0x00040000;
constexpr DWORD DDSCAPS_LIVEVIDEO = 0x00080000;
constexpr DWORD DDSCAPS_HWCODEC = 0x00100000;
constexpr DWORD DDSCAPS_MODEX = 0x00200000;
constexpr DWORD DDSCAPS_MIPMAP = 0x00400000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x04000000;
constexpr DWORD DDSCAPS_VIDEOPORT = 0x08000000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr DWORD DDSCAPS_STANDARDVGAMODE = 0x40000000;
// The top bit of the word. Test it with &, since a copy held in a signed 32-bit integer would be
// negative.
constexpr DWORD DDSCAPS_OPTIMIZED = 0x80000000;

// From here on the bits belong in dwCaps2. The same number means something else in dwCaps:
// 0x00000008 is DDSCAPS_COMPLEX there and DDSCAPS2_HINTSTATIC here.
constexpr DWORD DDSCAPS2_HINTDYNAMIC = 0x00000004;
constexpr DWORD DDSCAPS2_HINTSTATIC = 0x00000008;
constexpr DWORD DDSCAPS2_TEXTUREMANAGE = 0x00000010;
constexpr DWORD DDSCAPS2_OPAQUE = 0x00000080;
constexpr DWORD DDSCAPS2_HINTANTIALIASING = 0x00000100;
constexpr DWORD DDSCAPS2_CUBEMAP = 0x00000200;
constexpr DWORD DDSCAPS2_MIPMAPSUBLEVEL = 0x00010000;
// Combined with DDSCAPS2_TEXTUREMANAGE in kManagedTextureCaps (0x00020010). A nonzero AND with
// that mask means at least one of the two is set, not both.
constexpr DWORD DDSCAPS2_D3DTEXTUREMANAGE = 0x00020000;
constexpr DWORD DDSCAPS2_DONOTPERSIST = 0x00040000;

// ---- Cooperative levels -------------------------------------------------------------

constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
// DisplayState::FullScreen asks for this bit together with DDSCL_FULLSCREEN and a set display
// mode; one bit alone does not count as full screen.
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_SETFOCUSWINDOW = 0x00000080;
constexpr DWORD DDSCL_SETDEVICEWINDOW = 0x00000100;
constexpr DWORD DDSCL_CREATEDEVICEWINDOW = 0x00000200;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
constexpr DWORD DDSCL_FPUSETUP = 0x00000800;
constexpr DWORD DDSCL_FPUPRESERVE = 0x00001000;

// ---- Blt, BltFast, Flip, Lock -----------------------------------------------------------

constexpr DWORD DDBLT_ALPHADEST = 0x00000001;
constexpr DWORD DDBLT_ALPHASRC = 0x00000020;
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_DDROPS = 0x00001000;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x00004000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_KEYSRCOVERRIDE = 0x00010000;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_ROTATIONANGLE = 0x00040000;
constexpr DWORD DDBLT_ZBUFFER = 0x00080000;
// The wait flag differs by call: 0x01000000 for Blt, 0x10 for BltFast, and 0x01 for Flip and Lock.
// They cannot be exchanged.
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x08000000;

// Zero, so it cannot be tested with &. Blitting without a key means that neither of the two
// COLORKEY bits below is set.
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x00000000;
constexpr DWORD DDBLTFAST_SRCCOLORKEY = 0x00000001;
constexpr DWORD DDBLTFAST_DESTCOLORKEY = 0x00000002;
constexpr DWORD DDBLTFAST_WAIT = 0x00000010;
constexpr DWORD DDBLTFAST_DONOTWAIT = 0x00000020;

constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_EVEN = 0x00000002;
constexpr DWORD DDFLIP_ODD = 0x00000004;
constexpr DWORD DDFLIP_NOVSYNC = 0x00000008;
constexpr DWORD DDFLIP_DONOTWAIT = 0x00000020;

// Also zero: it is the default, and an AND with it is false for any flags.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_EVENT = 0x00000002;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;
constexpr DWORD DDLOCK_NOOVERWRITE = 0x00001000;
constexpr DWORD DDLOCK_DISCARDCONTENTS = 0x00002000;
constexpr DWORD DDLOCK_DONOTWAIT = 0x00004000;

constexpr DWORD DDGBS_CANBLT = 0x00000001;
constexpr DWORD DDGBS_ISBLTDONE = 0x00000002;
// These two values equal the DDGBS_ pair above, so the method called, not the number, decides
// whether blits or flips are asked about.
constexpr DWORD DDGFS_CANFLIP = 0x00000001;
constexpr DWORD DDGFS_ISFLIPDONE = 0x00000002;

// ---- Colour keys --------------------------------------------------------------------------

constexpr DWORD DDCKEY_COLORSPACE = 0x00000001;
// This bit and the next three are consecutive and in the order of Surface's keys_ array, so
// changing a value or the order here affects that indexing.
constexpr DWORD DDCKEY_DESTBLT = 0x00000002;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x00000004;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x00000010;

// ---- Palettes -------------------------------------------------------------------------------

constexpr DWORD DDPCAPS_4BIT = 0x00000001;
// Easily confused with DDPCAPS_8BIT (0x04): this one concerns the size of an entry, not the number
// of entries.
constexpr DWORD DDPCAPS_8BITENTRIES = 0x00000002;
constexpr DWORD DDPCAPS_8BIT = 0x00000004;
constexpr DWORD DDPCAPS_INITIALIZE = 0x00000008;
constexpr DWORD DDPCAPS_PRIMARYSURFACE = 0x00000010;
constexpr DWORD DDPCAPS_PRIMARYSURFACELEFT = 0x00000020;
constexpr DWORD DDPCAPS_ALLOW256 = 0x00000040;
constexpr DWORD DDPCAPS_VSYNC = 0x00000080;
constexpr DWORD DDPCAPS_1BIT = 0x00000100;
constexpr DWORD DDPCAPS_2BIT = 0x00000200;
constexpr DWORD DDPCAPS_ALPHA = 0x00000400;

// ---- Enumeration ------------------------------------------------------------------------------

constexpr DWORD DDENUM_ATTACHEDSECONDARYDEVICES = 0x00000001;
constexpr DWORD DDENUM_DETACHEDSECONDARYDEVICES = 0x00000002;
constexpr DWORD DDENUM_NONDISPLAYDEVICES = 0x00000004;
// Callback results run against the usual sense of HRESULTs: 0 stops the enumeration and 1
// continues it. A callback that returns DD_OK therefore ends after its first item.
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;
constexpr DWORD DDEDM_REFRESHRATES = 0x00000001;
constexpr DWORD DDEDM_STANDARDVGAMODES = 0x00000002;
constexpr DWORD DDENUMSURFACES_ALL = 0x00000001;
constexpr DWORD DDENUMSURFACES_MATCH = 0x00000002;
constexpr DWORD DDENUMSURFACES_NOMATCH = 0x00000004;
constexpr DWORD DDENUMSURFACES_CANBECREATED = 0x00000008;
constexpr DWORD DDENUMSURFACES_DOESEXIST = 0x00000010;
constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x00000001;
constexpr DWORD DDWAITVB_BLOCKBEGINEVENT = 0x00000002;
constexpr DWORD DDWAITVB_BLOCKEND = 0x00000004;
constexpr DWORD DDGDI_GETHOSTIDENTIFIER = 0x00000001;

// ---- Driver capabilities ------------------------------------------------------------------------

constexpr DWORD DDCAPS_3D = 0x00000001;
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
constexpr DWORD DDCAPS_PALETTE = 0x00008000;
constexpr DWORD DDCAPS_CANCLIP = 0x20000000;
constexpr DWORD DDCAPS_CANCLIPSTRETCHED = 0x40000000;
constexpr DWORD DDCAPS_CANBLTSYSMEM = 0x80000000;
// DDCAPS2_ bits go in dwCaps2, not in dwCaps beside the group above.
constexpr DWORD DDCAPS2_NOPAGELOCKREQUIRED = 0x00004000;
constexpr DWORD DDCAPS2_WIDESURFACES = 0x00001000;
constexpr DWORD DDCAPS2_CANRENDERWINDOWED = 0x00080000;
constexpr DWORD DDCAPS2_FLIPNOVSYNC = 0x08000000;
// Belongs in dwCKeyCaps. In dwCaps the same 0x00000200 would read as DDCAPS_BLTSTRETCH.
constexpr DWORD DDCKEYCAPS_SRCBLT = 0x00000200;
// Belongs in dwFXCaps. Enlarging and shrinking have a bit per axis, so scaling freely both ways
// takes all four.
constexpr DWORD DDFXCAPS_BLTSTRETCHX = 0x00200000;
constexpr DWORD DDFXCAPS_BLTSTRETCHY = 0x02000000;
constexpr DWORD DDFXCAPS_BLTSHRINKX = 0x00080000;
constexpr DWORD DDFXCAPS_BLTSHRINKY = 0x00100000;

// Driver capabilities. The leading fields are those of the DirectX 7 record;
// the rest of it (ROP bit tables, stride alignments, system-memory blit caps)
// is kept as reserved words so that the record keeps its DirectX 7 size of
// 380 bytes and a caller's dwSize check holds. GetCaps fills only what is here.
struct DDCAPS {
    DWORD dwSize = 0;
    DWORD dwCaps = 0;
    DWORD dwCaps2 = 0;
    DWORD dwCKeyCaps = 0;
    DWORD dwFXCaps = 0;
    DWORD dwFXAlphaCaps = 0;
    DWORD dwPalCaps = 0;
    DWORD dwSVCaps = 0;
    DWORD dwAlphaBltConstBitDepths = 0;
    DWORD dwAlphaBltPixelBitDepths = 0;
    DWORD dwAlphaBltSurfaceBitDepths = 0;
    DWORD dwAlphaOverlayConstBitDepths = 0;
    DWORD dwAlphaOverlayPixelBitDepths = 0;
    DWORD dwAlphaOverlaySurfaceBitDepths = 0;
    DWORD dwZBufferBitDepths = 0;
    DWORD dwVidMemTotal = 0;
    DWORD dwVidMemFree = 0;
    DWORD dwMaxVisibleOverlays = 0;
    DWORD dwCurrVisibleOverlays = 0;
    DWORD dwNumFourCCCodes = 0;
    // Twenty words (80 bytes) come before this, then 71 * 4 = 284, then 16 for ddsCaps, 380 in
    // all. Giving one of these words a name means shortening the array by one, or ddsCaps moves.
    DWORD dwReserved[71] = {};
    DDSCAPS2 ddsCaps;
};
static_assert(sizeof(DDCAPS) == 380);
// The same number as in the assertion above; a change of the record's size has to touch both.
constexpr DWORD DDCAPS_DX7_SIZE = 380;

// Blit effects (dwSize 100). Only the fill values are read: COLORFILL writes
// dwFillColor as the raw pixel value, DEPTHFILL writes dwFillDepth. The
// surface-pointer alternatives of the original record are not supported, so
// every member is a word and the size stays 100 on every platform.
struct DDBLTFX {
    DWORD dwSize = 0;
    DWORD dwDDFX = 0;
    DWORD dwROP = 0;
    DWORD dwDDROP = 0;
    DWORD dwRotationAngle = 0;
    DWORD dwZBufferOpCode = 0;
    DWORD dwZBufferLow = 0;
    DWORD dwZBufferHigh = 0;
    DWORD dwZBufferBaseDest = 0;
    DWORD dwZDestConstBitDepth = 0;
    DWORD dwZDestConst = 0;
    DWORD dwZSrcConstBitDepth = 0;
    DWORD dwZSrcConst = 0;
    DWORD dwAlphaEdgeBlendBitDepth = 0;
    DWORD dwAlphaEdgeBlend = 0;
    DWORD dwReserved = 0;
    DWORD dwAlphaDestConstBitDepth = 0;
    DWORD dwAlphaDestConst = 0;
    DWORD dwAlphaSrcConstBitDepth = 0;
    DWORD dwAlphaSrcConst = 0;
    // Three names for one word, so a value stored as dwFillDepth is also what dwFillColor reads.
    // The value is in the destination's own format: pure red on a 5-6-5 surface is 0xF800, not
    // 0x00FF0000.
    union {
        DWORD dwFillColor = 0;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
    };
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
// Twenty words (80), the fill union (4) and two colour keys (16). A pointer member would break
// this sum on a 64-bit build.
static_assert(sizeof(DDBLTFX) == 100);

constexpr int MAX_DDDEVICEID_STRING = 512;
struct DDDEVICEIDENTIFIER2 {
    // The length includes the terminating zero, which leaves 511 characters of text; this holds
    // for szDescription too.
    char szDriver[MAX_DDDEVICEID_STRING] = {};
    char szDescription[MAX_DDDEVICEID_STRING] = {};
    int64_t liDriverVersion = 0;
    DWORD dwVendorId = 0;
    DWORD dwDeviceId = 0;
    DWORD dwSubSysId = 0;
    DWORD dwRevision = 0;
    GUID guidDeviceIdentifier;
    DWORD dwWHQLLevel = 0;
};

// A clip list: the header followed by nCount RECTs.
struct RGNDATAHEADER {
    DWORD dwSize = 0;  // of the header: 32
    DWORD iType = 0;   // RDH_RECTANGLES
    DWORD nCount = 0;
    // Follows from nCount at 16 bytes a RECT: three rectangles give 48.
    DWORD nRgnSize = 0;  // bytes of the rectangles
    RECT rcBound;
};
constexpr DWORD RDH_RECTANGLES = 1;
struct RGNDATA {
    RGNDATAHEADER rdh;
    // Marks where the rectangles begin; a real list runs on past this one byte. Compute its size
    // as 32 + nCount * 16, so 64 bytes for two rectangles. sizeof(RGNDATA) will not do as the
    // header size, since padding makes it 36.
    char Buffer[1] = {};
};
