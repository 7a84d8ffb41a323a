#include "platform/dsound/dsound.h"

HRESULT DirectSoundCreate(GUID*, IDirectSound** out, IUnknown* outer) {
    if (!out) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer) {
        return DSERR_NOAGGREGATION;
    }
    return DSERR_NODRIVER;
}

std::string DirectSoundErrorText(HRESULT code) {
    switch (code) {
        case DS_OK:
            return "The request completed successfully.";
        case DSERR_NODRIVER:
            return "No sound driver is available for use.";
        case DSERR_ALLOCATED:
            return "The request failed because resources, such as a priority level, were already "
                   "in use by another caller.";
        case DSERR_INVALIDPARAM:
            return "An invalid parameter was passed to the returning function.";
        case DSERR_OUTOFMEMORY:
            return "The DirectSound subsystem could not allocate sufficient memory to complete the "
                   "caller's request.";
        case DSERR_NOAGGREGATION:
            return "This object does not support aggregation.";
        case DSERR_UNSUPPORTED:
            return "The function called is not supported at this time.";
        case DSERR_GENERIC:
            return "An undetermined error occurred inside the DirectSound subsystem.";
        default:
            return "Unrecognized Error";
    }
}
