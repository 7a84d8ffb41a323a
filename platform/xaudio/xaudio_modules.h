// The contract between TXaudioPlayer and its two modules, which the project
// builds as shared objects beside the program: the decoder "xaudio.dll" (MP3
// through libmpg123) and the output "xa_dsound_output.dll" (PCM into the
// backend's audio door). A module includes only this header; it reaches the
// host through the ModuleImports table handed to its entry point, and the
// output module finds the audio door there as host procs.
#pragma once

#include <cstdint>

#include "platform/win/module_imports.h"

#define XA_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// PCM as the player hands it out: signed 16-bit, interleaved, native order.
struct XaPcmFormat {
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t bufferFrames = 1024;
};

// Fills `frames` frames at `out` (which arrives silent). Called on the audio
// thread.
using XaFillProc = void (*)(void* user, int16_t* out, int32_t frames);

// ---- Host procs (ModuleImports::HostProc), registered by the player ----------

// A stream at the format, paused; 0 when none can be opened.
using XaHostOpenStream = uint32_t (*)(const XaPcmFormat* format, XaFillProc fill, void* user);
using XaHostPauseStream = void (*)(uint32_t stream, int32_t paused);
// Once it returns, `fill` is not running and never runs again.
using XaHostCloseStream = void (*)(uint32_t stream);
constexpr const char* kXaHostOpenStream = "audio.OpenStream";
constexpr const char* kXaHostPauseStream = "audio.PauseStream";
constexpr const char* kXaHostCloseStream = "audio.CloseStream";

// ---- Exports of the output module ----------------------------------------------

// An output playing what `fill` gives, paused; nullptr when none can be had.
using XaOutputOpenProc = void* (*)(const XaPcmFormat* format, XaFillProc fill, void* user);
using XaOutputPauseProc = void (*)(void* output, int32_t paused);
// Once it returns, `fill` is not running and never runs again.
using XaOutputCloseProc = void (*)(void* output);
constexpr const char* kXaOutputOpen = "XaOutputOpen";
constexpr const char* kXaOutputPause = "XaOutputPause";
constexpr const char* kXaOutputClose = "XaOutputClose";

// ---- Exports of the decoder module ---------------------------------------------

struct XaTrackInfo {
    int32_t rate = 0;
    int32_t channels = 0;  // always 2: mono tracks are doubled
    // The track's length without the encoder's delay and padding.
    int64_t frames = 0;
};

// Opens an MP3 file (a path on disk as it is); nullptr when it is missing or
// not MP3. The track decodes from its first frame.
using XaDecoderOpenProc = void* (*)(const char* path, XaTrackInfo* info);
// Decodes up to `frames` frames; the number written, 0 at the end, < 0 on a
// decoding error.
using XaDecoderReadProc = int32_t (*)(void* track, int16_t* out, int32_t frames);
// Moves to a frame (0 .. frames); the frame it is at afterwards, < 0 on failure.
using XaDecoderSeekProc = int64_t (*)(void* track, int64_t frame);
using XaDecoderCloseProc = void (*)(void* track);
constexpr const char* kXaDecoderOpen = "XaDecoderOpen";
constexpr const char* kXaDecoderRead = "XaDecoderRead";
constexpr const char* kXaDecoderSeek = "XaDecoderSeek";
constexpr const char* kXaDecoderClose = "XaDecoderClose";
