// "xa_dsound_output.dll": the player's PCM into the backend's audio door, which
// it reaches only through the host procs of its import table (it links no SDL
// and nothing of the platform). Without those procs the module refuses to load.
#include <new>

#include "platform/xaudio/xaudio_modules.h"

namespace {

struct Door {
    XaHostOpenStream open = nullptr;
    XaHostPauseStream pause = nullptr;
    XaHostCloseStream close = nullptr;
};

Door gDoor;

struct Output {
    uint32_t stream = 0;
};

}  // namespace

XA_MODULE_EXPORT BOOL VelmoraModuleMain(HMODULE, DWORD reason, const ModuleImports* imports) {
    if (reason != DLL_PROCESS_ATTACH) {
        gDoor = Door{};
        return 1;
    }
    if (imports == nullptr || imports->size < sizeof(ModuleImports) ||
        imports->HostProc == nullptr) {
        return 0;
    }
    gDoor.open = reinterpret_cast<XaHostOpenStream>(imports->HostProc(kXaHostOpenStream));
    gDoor.pause = reinterpret_cast<XaHostPauseStream>(imports->HostProc(kXaHostPauseStream));
    gDoor.close = reinterpret_cast<XaHostCloseStream>(imports->HostProc(kXaHostCloseStream));
    return gDoor.open != nullptr && gDoor.pause != nullptr && gDoor.close != nullptr ? 1 : 0;
}

XA_MODULE_EXPORT void* XaOutputOpen(const XaPcmFormat* format, XaFillProc fill, void* user) {
    if (gDoor.open == nullptr || format == nullptr || fill == nullptr) {
        return nullptr;
    }
    const uint32_t stream = gDoor.open(format, fill, user);
    if (stream == 0) {
        return nullptr;
    }
    auto* output = new (std::nothrow) Output;
    if (output == nullptr) {
        gDoor.close(stream);
        return nullptr;
    }
    output->stream = stream;
    return output;
}

XA_MODULE_EXPORT void XaOutputPause(void* o, int32_t paused) {
    auto* output = static_cast<Output*>(o);
    if (output != nullptr) {
        gDoor.pause(output->stream, paused);
    }
}

XA_MODULE_EXPORT void XaOutputClose(void* o) {
    auto* output = static_cast<Output*>(o);
    if (output == nullptr) {
        return;
    }
    gDoor.close(output->stream);
    delete output;
}
