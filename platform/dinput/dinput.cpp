#include "platform/dinput/dinput.h"

HRESULT DirectInputCreateEx(HINSTANCE, DWORD, REFIID, void** out, IUnknown* outer) {
    if (!out) {
        return DIERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer) {
        return DIERR_NOAGGREGATION;
    }
    return DIERR_DEVICENOTREG;
}

std::string DirectInputErrorText(HRESULT code) {
    switch (code) {
        case DI_OK:
            return "The operation completed successfully.";
        case DIERR_DEVICENOTREG:
            return "The device or device instance or effect is not registered with DirectInput.";
        case DIERR_NOTINITIALIZED:
            return "This object has not been initialized.";
        case DIERR_INVALIDPARAM:
            return "An invalid parameter was passed to the returning function, or the object was "
                   "not in a state that admitted the function to be called.";
        case DIERR_OUTOFMEMORY:
            return "The DirectInput subsystem couldn't allocate sufficient memory to complete the "
                   "caller's request.";
        case DIERR_NOINTERFACE:
            return "The specified interface is not supported by the object.";
        case DIERR_UNSUPPORTED:
            return "The function called is not supported at this time.";
        case DIERR_GENERIC:
            return "An undetermined error occurred inside the DirectInput subsystem.";
        case DIERR_OLDDIRECTINPUTVERSION:
            return "The application requires a newer version of DirectInput.";
        case DIERR_BETADIRECTINPUTVERSION:
            return "The application was written for an unsupported prerelease version of "
                   "DirectInput.";
        case DIERR_NOAGGREGATION:
            return "This object does not support aggregation.";
        default:
            return "Unrecognized Error";
    }
}
