// "xaudio.dll": MP3 decoding with libmpg123, gapless (the encoder's delay and
// padding, as its header records them, are cut away), always 16-bit stereo.
#include <mpg123.h>

#include <cstdio>
#include <new>

#include "platform/xaudio/xaudio_modules.h"

namespace {

// Decodes MP3 tracks with libmpg123 and hands them out as interleaved 16-bit stereo frames of 4
// bytes each. The entry point initialises the library at attach; XaDecoderOpen then configures and
// scans a handle, and reads and seeks move that handle's one position. The caller owns a track
// until XaDecoderClose. Nothing here locks, so calls on one track must not overlap.
struct Track {
    mpg123_handle* handle = nullptr;
};

}  // namespace

XA_MODULE_EXPORT BOOL VelmoraModuleMain(HMODULE, DWORD reason, const ModuleImports*) {
    if (reason == DLL_PROCESS_ATTACH) {
        return mpg123_init() == MPG123_OK ? 1 : 0;
    }
    return 1;
}

XA_MODULE_EXPORT void* XaDecoderOpen(const char* path, XaTrackInfo* info) {
    if (path == nullptr || info == nullptr) {
        return nullptr;
    }
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) {
        return nullptr;
    }
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_STEREO, 0);
    // Clears the accepted output formats first; the loop then allows signed 16-bit stereo at each
    // rate the library supports, so a track is decoded at its own sample rate.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    // Scanning the whole file makes the length exact, gapless cut included.
    if (mpg123_open(h, path) != MPG123_OK ||
        mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || channels != 2 ||
        encoding != MPG123_ENC_SIGNED_16 || mpg123_scan(h) != MPG123_OK) {
        mpg123_delete(h);
        return nullptr;
    }
    const off_t length = mpg123_length(h);
    if (length <= 0) {
        mpg123_delete(h);
        return nullptr;
    }
    auto* track = new (std::nothrow) Track;
    if (track == nullptr) {
        mpg123_delete(h);
        return nullptr;
    }
    track->handle = h;
    info->rate = static_cast<int32_t>(rate);
    info->channels = 2;
    info->frames = static_cast<int64_t>(length);
    return track;
}

XA_MODULE_EXPORT int32_t XaDecoderRead(void* t, int16_t* out, int32_t frames) {
    auto* track = static_cast<Track*>(t);
    if (track == nullptr || out == nullptr || frames <= 0) {
        return 0;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    // A frame is 2 channels of 2 bytes, so 1024 frames ask for 4096 bytes.
    const size_t want = static_cast<size_t>(frames) * 4;
    size_t have = 0;
    while (have < want) {
        size_t got = 0;
        const int r = mpg123_read(track->handle, bytes + have, want - have, &got);
        have += got;
        if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && got > 0)) {
            continue;
        }
        // OK without a byte counts as the end, since repeating such a read could loop for ever.
        if (r == MPG123_DONE || r == MPG123_OK) {
            break;
        }
        // An error after some frames still hands those frames out; -1 is returned when the call
        // decoded nothing at all.
        if (have == 0) {
            return -1;
        }
        break;
    }
    return static_cast<int32_t>(have / 4);
}

XA_MODULE_EXPORT int64_t XaDecoderSeek(void* t, int64_t frame) {
    auto* track = static_cast<Track*>(t);
    if (track == nullptr || frame < 0) {
        return -1;
    }
    const off_t at = mpg123_seek(track->handle, static_cast<off_t>(frame), SEEK_SET);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

XA_MODULE_EXPORT void XaDecoderClose(void* t) {
    auto* track = static_cast<Track*>(t);
    if (track == nullptr) {
        return;
    }
    mpg123_close(track->handle);
    mpg123_delete(track->handle);
    delete track;
}
