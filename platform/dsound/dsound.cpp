/*
 * Mixes sound buffers in software into one 16-bit stereo backend stream per DirectSound object.
 * CreateSoundBuffer adds a BufferData to the object's Mixer, and Play marks it playing and opens
 * the stream if there is none. From then on the stream's callback pulls the audio: it walks the
 * list, resamples and scales the playing buffers and sums them. BufferData is shared by the
 * caller's SoundBuffer and the mixer, so Mixer::lock guards its changing fields; the format and
 * the size of bytes stay fixed after creation and are read without it.
 */
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/dsound/dsound_testing.h"

namespace {

std::atomic<HRESULT> gCreateFailure{DS_OK};

// volume and pan are in hundredths of a decibel, 0 meaning full level and centre. bytes is never
// resized once set up, which keeps the pointer given out by Lock valid while the buffer lives.
struct BufferData {
    std::vector<uint8_t> bytes;
    WAVEFORMATEX format{};
    DWORD frequency = 0;
    LONG volume = 0;
    LONG pan = 0;
    bool playing = false;
    bool looping = false;
    bool locked = false;
    // In source frames; fractional because of resampling.
    double position = 0;
    DWORD Frames() const { return static_cast<DWORD>(bytes.size() / format.nBlockAlign); }
};

// Turns decibels into an amplitude factor, 10^(dB/20): -2000 gives 0.1 and 0 gives 1.
// DSBVOLUME_MIN gives exactly 0, so the lowest setting is silence and not just very quiet.
float Attenuation(LONG hundredthsDb) {
    return hundredthsDb <= DSBVOLUME_MIN
               ? 0.0f
               : std::pow(10.0f, static_cast<float>(hundredthsDb) / 2000.0f);
}

// One sample of one channel as a 16-bit value.
int SampleAt(const BufferData& b, DWORD frame, int channel) {
    const uint8_t* p = b.bytes.data() + size_t(frame) * b.format.nBlockAlign;
    if (b.format.nChannels == 2) {
        p += channel * (b.format.wBitsPerSample / 8);
    }
    if (b.format.wBitsPerSample == 8) {
        // 8-bit PCM is unsigned around 128: 0 becomes -32768, 128 becomes 0, 255 becomes 32512.
        return (int(p[0]) - 128) * 256;
    }
    // Little-endian; the int16_t cast brings back the sign, so bytes 00 80 give -32768. Reading
    // byte by byte asks no alignment of p.
    return int(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8));
}

// The buffers of one DirectSound object and the stream they are mixed into.
class Mixer {
  public:
    // The stream's callback holds this, so the stream is closed before the list and the lock it
    // uses are destroyed.
    ~Mixer() {
        if (stream_ != 0) {
            backend::CloseAudioStream(stream_);
        }
    }

    std::mutex lock;
    std::vector<std::shared_ptr<BufferData>> buffers;

    // Called with the lock held.
    void EnsureStream() {
        // If opening fails, stream_ stays 0 and the next Play tries again. Mix takes the same
        // lock, so a callback starting meanwhile on another thread waits for Play to finish.
        if (stream_ != 0) {
            return;
        }
        backend::AudioFormat f;
        f.rate = kDirectSoundMixRate;
        f.channels = 2;
        f.sample = backend::SampleFormat::S16;
        f.bufferFrames = 441;
        stream_ = backend::OpenAudioStream(f, [this](void* out, int frames) { Mix(out, frames); });
        if (stream_ != 0) {
            backend::PauseAudioStream(stream_, false);
        }
    }

  private:
    void Mix(void* out, int frames) {
        // Sums in float and clamps once at the end, so two samples of 30000 give 32767 instead of
        // wrapping round. With nothing playing, the zeros go out as silence.
        std::vector<float> acc(size_t(frames) * 2, 0.0f);
        {
            std::lock_guard<std::mutex> g(lock);
            for (const auto& b : buffers) {
                if (b->playing) {
                    MixOne(*b, acc.data(), frames);
                }
            }
        }
        auto* s = static_cast<int16_t*>(out);
        for (size_t i = 0; i < acc.size(); ++i) {
            s[i] = static_cast<int16_t>(std::clamp(std::lround(acc[i]), -32768L, 32767L));
        }
    }

    static void MixOne(BufferData& b, float* acc, int frames) {
        const DWORD n = b.Frames();
        if (n == 0) {
            b.playing = false;
            return;
        }
        const float gain = Attenuation(b.volume);
        // Pan only weakens the far side: 1000 leaves right at gain and multiplies left by about
        // 0.316. A negative pan already reads as an attenuation, so it is passed on unchanged for
        // the right.
        const float left = gain * (b.pan > 0 ? Attenuation(-b.pan) : 1.0f);
        const float right = gain * (b.pan < 0 ? Attenuation(b.pan) : 1.0f);
        // Source frames per output frame. At half the mix rate it is 0.5 and a source frame is
        // used twice, without interpolation.
        const double step = double(b.frequency) / kDirectSoundMixRate;
        for (int f = 0; f < frames; ++f) {
            // Tested before each read, so SampleAt never gets a frame past the end. A buffer that
            // does not loop rewinds here, and the next Play starts from the beginning.
            if (b.position >= n) {
                if (!b.looping) {
                    b.playing = false;
                    b.position = 0;
                    return;
                }
                // Keeps the fraction so that looping does not drift: with 100 frames, 100.5
                // becomes 0.5. fmod also copes with a step longer than the whole buffer.
                b.position = std::fmod(b.position, double(n));
            }
            const DWORD frame = static_cast<DWORD>(b.position);
            acc[2 * f] += left * float(SampleAt(b, frame, 0));
            acc[2 * f + 1] += right * float(SampleAt(b, frame, 1));
            b.position += step;
        }
    }

    backend::AudioStreamId stream_ = 0;
};

class SoundBuffer final : public ComObject<IDirectSoundBuffer> {
  public:
    SoundBuffer(std::shared_ptr<Mixer> mixer, std::shared_ptr<BufferData> data)
        : mixer_(std::move(mixer)), data_(std::move(data)) {}
    ~SoundBuffer() override {
        // The lock keeps Mix from walking the list while it changes. The guard ends before mixer_
        // is released, which matters when this is the last owner and the Mixer is destroyed along
        // with its lock.
        std::lock_guard<std::mutex> g(mixer_->lock);
        auto& list = mixer_->buffers;
        list.erase(std::remove(list.begin(), list.end(), data_), list.end());
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectSoundBuffer, out);
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        std::lock_guard<std::mutex> g(mixer_->lock);
        // The fraction is dropped before multiplying, so the result lies on a frame boundary: 10.7
        // at 4 bytes per frame gives 40. The play and write cursors are reported as the same
        // place.
        const DWORD pos = static_cast<DWORD>(data_->position) * data_->format.nBlockAlign;
        if (play) {
            *play = pos;
        }
        if (write) {
            *write = pos;
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        std::lock_guard<std::mutex> g(mixer_->lock);
        if (position >= data_->bytes.size()) {
            return DSERR_INVALIDPARAM;
        }
        data_->position = position / data_->format.nBlockAlign;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override {
        if (!frequency) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        *frequency = data_->frequency;
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override {
        // Replaced before the range test. FormatAccepted held the original rate to the same range,
        // so this choice is not refused.
        if (frequency == DSBFREQUENCY_ORIGINAL) {
            frequency = data_->format.nSamplesPerSec;
        }
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        data_->frequency = frequency;
        return DS_OK;
    }
    HRESULT GetPan(LONG* pan) override {
        if (!pan) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        *pan = data_->pan;
        return DS_OK;
    }
    HRESULT SetPan(LONG pan) override {
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        data_->pan = pan;
        return DS_OK;
    }
    HRESULT GetVolume(LONG* volume) override {
        if (!volume) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        *volume = data_->volume;
        return DS_OK;
    }
    HRESULT SetVolume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        data_->volume = volume;
        return DS_OK;
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status) {
            return DSERR_INVALIDPARAM;
        }
        // looping keeps its value after Stop, so it is reported only together with playing.
        std::lock_guard<std::mutex> g(mixer_->lock);
        *status = (data_->playing ? DSBSTATUS_PLAYING : 0) |
                  (data_->playing && data_->looping ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        if (format == nullptr) {
            if (written == nullptr) {
                return DSERR_INVALIDPARAM;
            }
            *written = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        const DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
        std::memcpy(format, &data_->format, n);
        if (written) {
            *written = n;
        }
        return DS_OK;
    }
    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                 DWORD* bytes2, DWORD flags) override {
        if (!part1 || !bytes1) {
            return DSERR_INVALIDPARAM;
        }
        *part1 = nullptr;
        *bytes1 = 0;
        if (part2) {
            *part2 = nullptr;
        }
        if (bytes2) {
            *bytes2 = 0;
        }
        const size_t size = data_->bytes.size();
        if ((flags & DSBLOCK_ENTIREBUFFER) != 0) {
            offset = 0;
            bytes = static_cast<DWORD>(size);
        }
        // offset is tested first, so size - offset cannot wrap below 0. A range running past the
        // end is refused and not split, which is why part2 stays nil.
        if (bytes == 0 || offset >= size || bytes > size - offset) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> g(mixer_->lock);
        if (data_->locked) {
            return DSERR_INVALIDCALL;
        }
        data_->locked = true;
        *part1 = data_->bytes.data() + offset;
        *bytes1 = bytes;
        return DS_OK;
    }
    HRESULT Unlock(void* part1, DWORD bytes1, void*, DWORD) override {
        std::lock_guard<std::mutex> g(mixer_->lock);
        const uint8_t* p = static_cast<const uint8_t*>(part1);
        const uint8_t* begin = data_->bytes.data();
        // The caller wrote straight into bytes, so there is nothing to copy back. part1 need only
        // lie inside the buffer with bytes1 fitting behind it; a refused call leaves the buffer
        // locked.
        if (!data_->locked || p < begin || p + bytes1 > begin + data_->bytes.size()) {
            return DSERR_INVALIDPARAM;
        }
        data_->locked = false;
        return DS_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        std::lock_guard<std::mutex> g(mixer_->lock);
        // position is not touched, so play resumes where Stop left it. DS_OK comes back even if no
        // stream could be opened.
        data_->looping = (flags & DSBPLAY_LOOPING) != 0;
        data_->playing = true;
        mixer_->EnsureStream();
        return DS_OK;
    }
    HRESULT Stop() override {
        std::lock_guard<std::mutex> g(mixer_->lock);
        data_->playing = false;
        return DS_OK;
    }

  private:
    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<BufferData> data_;
};

// The derived fields must agree with the others, as later code divides by nBlockAlign and steps by
// it. 16-bit stereo at 22050 needs nBlockAlign 4 and nAvgBytesPerSec 88200.
bool FormatAccepted(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

class DirectSound final : public ComObject<IDirectSound> {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectSound, out);
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out,
                              IUnknown* outer) override {
        if (!out) {
            return DSERR_INVALIDPARAM;
        }
        *out = nullptr;
        if (outer) {
            return DSERR_NOAGGREGATION;
        }
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC) || !desc->lpwfxFormat ||
            desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) {
            return DSERR_INVALIDPARAM;
        }
        const DWORD known =
            DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        if ((desc->dwFlags & ~known) != 0) {
            return DSERR_UNSUPPORTED;
        }
        if (!FormatAccepted(*desc->lpwfxFormat)) {
            return DSERR_BADFORMAT;
        }
        auto data = std::make_shared<BufferData>();
        try {
            data->bytes.assign(desc->dwBufferBytes, 0);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        data->format = *desc->lpwfxFormat;
        data->format.cbSize = 0;
        data->frequency = data->format.nSamplesPerSec;
        {
            // The list takes its own reference here, before data is moved into the SoundBuffer and
            // left empty. The buffer is not heard yet, as playing starts false.
            std::lock_guard<std::mutex> g(mixer_->lock);
            mixer_->buffers.push_back(data);
        }
        *out = new SoundBuffer(mixer_, std::move(data));
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        return level >= DSSCL_NORMAL && level <= DSSCL_WRITEPRIMARY ? DS_OK : DSERR_INVALIDPARAM;
    }

  private:
    // Shared with the buffers made here, so they can go on sounding after the DirectSound object
    // is gone.
    std::shared_ptr<Mixer> mixer_ = std::make_shared<Mixer>();
};

}  // namespace

FOURCC mmioStringToFOURCCA(const char* text, UINT flags) {
    FOURCC code = 0;
    // Once the text ends, ended stays set and nothing past the terminator is read; spaces fill the
    // rest. nil gives four spaces.
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
        char c = ended ? '\0' : text[i];
        if (c == '\0') {
            ended = true;
            c = ' ';
        } else if ((flags & MMIO_TOUPPER) != 0 && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        // The first character goes in the lowest byte: "ab" with MMIO_TOUPPER gives 0x20204241.
        // The uint8_t cast stops a negative char from setting the higher bytes.
        code |= FOURCC(uint8_t(c)) << (8 * i);
    }
    return code;
}

HRESULT DirectSoundCreate(GUID* device, IDirectSound** out, IUnknown* outer) {
    if (!out) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer) {
        return DSERR_NOAGGREGATION;
    }
    if (device) {
        return DSERR_NODRIVER;
    }
    // Looked at last, so bad arguments still get their own codes. A success code stored by
    // FailCreate has no effect.
    if (const HRESULT failure = gCreateFailure.load(); FAILED(failure)) {
        return failure;
    }
    *out = new DirectSound();
    return DS_OK;
}

namespace dsound_testing {

void FailCreate(HRESULT code) {
    gCreateFailure = code;
}
void Reset() {
    gCreateFailure = DS_OK;
}

}  // namespace dsound_testing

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
        case DSERR_BADFORMAT:
            return "The specified wave format is not supported.";
        case DSERR_INVALIDCALL:
            return "This function is not valid for the current state of this object.";
        case DSERR_UNINITIALIZED:
            return "This object has not been initialized.";
        case DSERR_GENERIC:
            return "An undetermined error occurred inside the DirectSound subsystem.";
        default:
            return "Unrecognized Error";
    }
}
