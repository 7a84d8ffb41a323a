// Audio on an SDL device. A driver that plays into nothing (dummy, disk) or
// no device at all counts as none: the caller then paces the stream itself.
#include <SDL.h>
#include <strings.h>

#include <cstring>

#include "platform/backend/sdl_driver.h"

namespace backend::detail {
namespace {

class SdlAudio final : public AudioDevice {
  public:
    SdlAudio(AudioCallback callback, int bytesPerFrame)
        : callback_(std::move(callback)), bytes_per_frame_(bytesPerFrame) {}

    ~SdlAudio() override {
        if (device_ != 0) {
            // Returns only once the callback has finished.
            SDL_CloseAudioDevice(device_);
        }
    }

    bool Open(const AudioFormat& format) {
        SDL_AudioSpec want{};
        want.freq = format.rate;
        want.format = format.sample == SampleFormat::S16 ? AUDIO_S16SYS : AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(std::min(format.bufferFrames, 32768));
        want.callback = &SdlAudio::Fill;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        return device_ != 0;
    }

    void Pause(bool paused) override { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

  private:
    static void Fill(void* self, Uint8* stream, int len) {
        auto* me = static_cast<SdlAudio*>(self);
        std::memset(stream, 0, static_cast<size_t>(len));
        me->callback_(stream, len / me->bytes_per_frame_);
    }

    AudioCallback callback_;
    int bytes_per_frame_ = 4;
    SDL_AudioDeviceID device_ = 0;
};

bool PlaysIntoNothing(const char* driver) {
    return driver == nullptr || strcasecmp(driver, "dummy") == 0 || strcasecmp(driver, "disk") == 0;
}

}  // namespace

std::unique_ptr<AudioDevice> SdlDriver::OpenAudio(const AudioFormat& format,
                                                  AudioCallback callback) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return nullptr;
    }
    if (PlaysIntoNothing(SDL_GetCurrentAudioDriver())) {
        return nullptr;
    }
    const int bytesPerFrame = format.channels * (format.sample == SampleFormat::S16 ? 2 : 4);
    auto device = std::make_unique<SdlAudio>(std::move(callback), bytesPerFrame);
    if (!device->Open(format)) {
        return nullptr;
    }
    return device;
}

}  // namespace backend::detail
