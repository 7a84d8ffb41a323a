/*
 * Turns an HRESULT from DirectDraw or COM into a fixed English sentence for messages and logs. One
 * switch does all the work: it keeps no state, looks at nothing but the code, and gives codes it
 * does not know a common fallback, so the result is never empty. The sentences are general
 * descriptions of each code; the conditions that lead to many of them are decided in
 * directdraw.cpp and can be narrower than the wording.
 */
#include "platform/ddraw/ddraw.h"

// Returns a string of its own, which the caller may keep or change. Case labels must have distinct
// values, and several DirectDraw names are aliases of general COM codes, DDERR_GENERIC of E_FAIL
// for instance, so adding the COM name beside its alias would not compile.
std::string DirectDrawErrorText(HRESULT code) {
    switch (code) {
        // Success has its own sentence, so a caller may pass a result on without testing it first.
        case DD_OK:
            return "The request completed successfully.";
        // DirectDraw::Initialize gives this on each call, because an object from
        // DirectDrawCreateEx is ready for use as soon as it exists.
        case DDERR_ALREADYINITIALIZED:
            return "This object is already initialized.";
        case DDERR_CANNOTATTACHSURFACE:
            return "This surface can not be attached to the requested surface.";
        case DDERR_CANNOTDETACHSURFACE:
            return "This surface can not be detached from the requested surface.";
        case DDERR_CURRENTLYNOTAVAIL:
            return "Support is currently not available.";
        case DDERR_EXCEPTION:
            return "An exception was encountered while performing the requested operation.";
        case DDERR_GENERIC:
            return "Generic failure.";
        case DDERR_HEIGHTALIGN:
            return "Height of rectangle provided is not a multiple of reqd alignment.";
        case DDERR_INCOMPATIBLEPRIMARY:
            // Adjacent literals are joined with nothing between them, so the space before the
            // closing quote has to stay or two words run together. The same holds for the other
            // split sentences below.
            return "Unable to match primary surface creation request with existing primary "
                   "surface.";
        // Surface creation uses this for flags that contradict each other, such as a z-buffer that
        // is also a texture, or a back buffer count without the flip flag. No callback need be
        // involved, despite the wording.
        case DDERR_INVALIDCAPS:
            return "One or more of the caps bits passed to the callback are incorrect.";
        case DDERR_INVALIDCLIPLIST:
            return "DirectDraw does not support the provided cliplist.";
        // Comes from SetDisplayMode when the size and depth are not in the list built by
        // DisplayModes. 1024 x 768 at 24 bits is an example, as that depth is offered only up to
        // 800 wide.
        case DDERR_INVALIDMODE:
            return "DirectDraw does not support the requested mode.";
        case DDERR_INVALIDOBJECT:
            return "DirectDraw received a pointer that was an invalid DIRECTDRAW object.";
        // Covers many causes: null pointers, a wrong dwSize, a missing or zero width or height, a
        // primary with a size of its own, or unknown flags. The text cannot tell them apart, so
        // the failing call has to be known as well.
        case DDERR_INVALIDPARAMS:
            return "One or more of the parameters passed to the function are incorrect.";
        // Surface creation has three ways to get here: a format without a known pixel size, a
        // depth format that does not match the z-buffer flag, or a z-buffer without any format.
        case DDERR_INVALIDPIXELFORMAT:
            return "The pixel format was invalid as specified.";
        case DDERR_INVALIDRECT:
            return "Rectangle provided was invalid.";
        case DDERR_LOCKEDSURFACES:
            return "Operation could not be carried out because one or more surfaces are locked.";
        case DDERR_NO3D:
            return "There is no 3D present.";
        case DDERR_NOALPHAHW:
            return "Operation could not be carried out because there is no alpha accleration "
                   "hardware present or available.";
        case DDERR_NOCLIPLIST:
            return "No cliplist available.";
        // Also returned outside creation: SetDisplayMode and TestCooperativeLevel give it as long
        // as the stored level is 0.
        case DDERR_NOCOOPERATIVELEVELSET:
            return "Create function called without DirectDraw object method SetCooperativeLevel "
                   "being called.";
        case DDERR_NOCOLORKEY:
            return "Surface doesn't currently have a color key";
        case DDERR_NOCOLORKEYHW:
            return "Operation could not be carried out because there is no hardware support of the "
                   "destination color key.";
        case DDERR_NODIRECTDRAWSUPPORT:
            return "No DirectDraw support possible with current display driver.";
        // Returned for a primary with back buffers while the display is not full screen. A primary
        // without them can be created in a window.
        case DDERR_NOEXCLUSIVEMODE:
            return "Operation requires the application to have exclusive mode but the application "
                   "does not have exclusive mode.";
        case DDERR_NOFLIPHW:
            return "Flipping visible surfaces is not supported.";
        case DDERR_NOGDI:
            return "There is no GDI present.";
        // GetGDISurface returns this while there is no primary, and GetSurfaceFromDC for any
        // device context.
        case DDERR_NOTFOUND:
            return "Requested item was not found.";
        case DDERR_NOOVERLAYHW:
            return "Operation could not be carried out because there is no overlay hardware "
                   "present or available.";
        case DDERR_NORASTEROPHW:
            return "Operation could not be carried out because there is no appropriate raster op "
                   "hardware present or available.";
        case DDERR_NOSTRETCHHW:
            return "Operation could not be carried out because there is no hardware support for "
                   "stretching.";
        case DDERR_NOTEXTUREHW:
            return "Operation could not be carried out because there is no texture mapping "
                   "hardware present or available.";
        case DDERR_NOZBUFFERHW:
            return "Operation could not be carried out because there is no hardware support for "
                   "zbuffer blitting.";
        case DDERR_OUTOFCAPS:
            return "The hardware needed for the requested operation has already been allocated.";
        case DDERR_OUTOFMEMORY:
            return "DirectDraw does not have enough memory to perform the operation.";
        // Has the same sentence as the code before it, so the text cannot be turned back into a
        // code. CreateSurfaceChecked reports a failed allocation as DDERR_OUTOFMEMORY even for
        // surfaces flagged as video memory.
        case DDERR_OUTOFVIDEOMEMORY:
            return "DirectDraw does not have enough memory to perform the operation.";
        case DDERR_PALETTEBUSY:
            return "Access to this palette is being refused because the palette is already locked "
                   "by another thread.";
        case DDERR_COLORKEYNOTSET:
            return "No src color key specified for this operation.";
        case DDERR_SURFACEALREADYATTACHED:
            return "This surface is already attached to the surface it is being attached to.";
        case DDERR_SURFACEALREADYDEPENDENT:
            return "This surface is already a dependency of the surface it is being made a "
                   "dependency of.";
        case DDERR_SURFACEBUSY:
            return "Access to this surface is being refused because the surface is already locked "
                   "by another thread.";
        case DDERR_CANTLOCKSURFACE:
            return "Access to this surface is being refused because no driver exists which can "
                   "supply a pointer to the surface.";
        case DDERR_SURFACEISOBSCURED:
            return "Access to Surface refused because Surface is obscured.";
        case DDERR_SURFACELOST:
            return "Access to this surface is being refused because the surface memory is gone. "
                   "The DirectDrawSurface object representing this surface should have Restore "
                   "called on it.";
        case DDERR_SURFACENOTATTACHED:
            return "The requested surface is not attached.";
        // The height is tested after the width, so this implies that the width was within its
        // limit.
        case DDERR_TOOBIGHEIGHT:
            return "Height requested by DirectDraw is too large.";
        // Reached only after both sides have passed their own limits. 16384 x 16384 at 4 bytes a
        // pixel has allowed sides but needs 1 GiB, above the 256 MiB limit.
        case DDERR_TOOBIGSIZE:
            return "Size requested by DirectDraw is too large, but the individual height and width "
                   "are OK.";
        // Tested first of the three limits: a request for 20000 x 20000 is reported as too wide,
        // and its height is not mentioned.
        case DDERR_TOOBIGWIDTH:
            return "Width requested by DirectDraw is too large.";
        // The answer of EnumSurfaces, StartModeTest and EvaluateMode to any call, and of
        // WaitForVerticalBlank to flags other than its two blocking ones.
        case DDERR_UNSUPPORTED:
            return "Action not supported.";
        case DDERR_UNSUPPORTEDFORMAT:
            return "FOURCC format requested is unsupported by DirectDraw.";
        case DDERR_UNSUPPORTEDMASK:
            return "Bitmask in the pixel format requested is unsupported by DirectDraw.";
        case DDERR_VERTICALBLANKINPROGRESS:
            return "Vertical blank is in progress.";
        case DDERR_WASSTILLDRAWING:
            return "Informs DirectDraw that the previous Blt which is transfering information to "
                   "or from this Surface is incomplete.";
        case DDERR_XALIGN:
            return "Rectangle provided was not horizontally aligned on reqd. boundary.";
        // DirectDrawCreateEx accepts a null GUID and the two special values; a pointer to a real
        // GUID ends here.
        case DDERR_INVALIDDIRECTDRAWGUID:
            return "The GUID passed to DirectDrawCreate is not a valid DirectDraw driver "
                   "identifier.";
        case DDERR_DIRECTDRAWALREADYCREATED:
            return "A DirectDraw object representing this driver has already been created for this "
                   "process.";
        case DDERR_NODIRECTDRAWHW:
            return "A hardware-only DirectDraw object creation was attempted but the driver did "
                   "not support any hardware.";
        // The text speaks of the process, but the check is made on the DisplayState, and each
        // DirectDraw object has its own. Two objects can therefore each have a primary.
        case DDERR_PRIMARYSURFACEALREADYEXISTS:
            return "This process already has created a primary surface.";
        case DDERR_NOEMULATION:
            return "Software emulation not available.";
        case DDERR_REGIONTOOSMALL:
            return "Region passed to Clipper::GetClipList is too small.";
        case DDERR_CLIPPERISUSINGHWND:
            return "An attempt was made to set a cliplist for a clipper object that is already "
                   "monitoring an hwnd.";
        case DDERR_NOCLIPPERATTACHED:
            return "No clipper object attached to surface object.";
        // SetCooperativeLevel returns this for the exclusive level without a window. A null window
        // is accepted at the normal level, and a handle that is no window gives
        // DDERR_INVALIDPARAMS instead.
        case DDERR_NOHWND:
            return "Clipper notification requires an HWND or no HWND has previously been set as "
                   "the CooperativeLevel HWND.";
        case DDERR_HWNDSUBCLASSED:
            return "HWND used by DirectDraw CooperativeLevel has been subclassed, this prevents "
                   "DirectDraw from restoring state.";
        case DDERR_HWNDALREADYSET:
            return "The CooperativeLevel HWND has already been set. It can not be reset while the "
                   "process has surfaces or palettes created.";
        case DDERR_NOPALETTEATTACHED:
            return "No palette object attached to this surface.";
        case DDERR_NOPALETTEHW:
            return "No hardware support for 16 or 256 color palettes.";
        case DDERR_BLTFASTCANTCLIP:
            return "If a clipper object is attached to the source surface passed into a BltFast "
                   "call.";
        case DDERR_NOBLTHW:
            return "No blitter.";
        case DDERR_EXCLUSIVEMODEALREADYSET:
            return "An attempt was made to set the cooperative level when it was already set to "
                   "exclusive.";
        case DDERR_NOTFLIPPABLE:
            return "An attempt has been made to flip a surface that is not flippable.";
        // DuplicateSurface gives this for any surface, including the plain ones that the sentence
        // does not name.
        case DDERR_CANTDUPLICATE:
            return "Can't duplicate primary & 3D surfaces, or surfaces that are implicitly "
                   "created.";
        case DDERR_NOTLOCKED:
            return "Surface was not locked.  An attempt to unlock a surface that was not locked at "
                   "all, or by this process, has been attempted.";
        case DDERR_CANTCREATEDC:
            return "Windows can not create any more DCs, or a DC was requested for a "
                   "paltte-indexed surface when the surface had no palette AND the display mode "
                   "was not palette-indexed (in this case DirectDraw cannot select a proper "
                   "palette into the DC)";
        case DDERR_NODC:
            return "No DC was ever created for this surface.";
        case DDERR_WRONGMODE:
            return "This surface can not be restored because it was created in a different mode.";
        case DDERR_IMPLICITLYCREATED:
            return "This surface can not be restored because it is an implicitly created surface.";
        case DDERR_NOTPALETTIZED:
            return "The surface being used is not a palette-based surface.";
        case DDERR_UNSUPPORTEDMODE:
            return "The display is currently in an unsupported mode.";
        case DDERR_NOMIPMAPHW:
            return "Operation could not be carried out because there is no mip-map texture mapping "
                   "hardware present or available.";
        case DDERR_INVALIDSURFACETYPE:
            return "The requested action could not be performed because the surface was of the "
                   "wrong type.";
        case DDERR_NOTONMIPMAPSUBLEVEL:
            return "The method can not be used on a mipmap sublevel.";
        case DDERR_DCALREADYCREATED:
            return "A DC has already been returned for this surface. Only one DC can be retrieved "
                   "per surface.";
        case DDERR_CANTPAGELOCK:
            return "The attempt to page lock a surface failed.";
        case DDERR_CANTPAGEUNLOCK:
            return "The attempt to page unlock a surface failed.";
        case DDERR_NOTPAGELOCKED:
            return "An attempt was made to page unlock a surface with no outstanding page locks.";
        case DDERR_MOREDATA:
            return "There is more data available than the specified buffer size could hold.";
        case DDERR_TESTFINISHED:
            return "The mode test has finished executing.";
        case DDERR_NEWMODE:
            return "The mode test has switched to a new mode.";
        case DDERR_NODRIVERSUPPORT:
            return "The driver does not enumerate display mode refresh rates.";
        case DDERR_DEVICEDOESNTOWNSURFACE:
            return "Surfaces created by one direct draw device cannot be used directly by another "
                   "direct draw device.";
        case DDERR_NOTINITIALIZED:
            return "An attempt was made to invoke an interface member of a DirectDraw object "
                   "created by CoCreateInstance before it was initialized.";
        // Among other cases, the answer to a query for IDirect3D7 while no factory has been
        // registered.
        case E_NOINTERFACE:
            return "The requested COM interface is not available.";
        // A general COM code. CreateSurface and CreatePalette report a null pointer as
        // DDERR_INVALIDPARAMS, so this sentence points to some other source.
        case E_POINTER:
            return "An invalid pointer was passed.";
        // Takes any value without a case, including success codes other than DD_OK. The number
        // does not appear in the text, so a caller that wants to trace such a result should print
        // the code next to it.
        default:
            return "Unrecognized Error";
    }
}
