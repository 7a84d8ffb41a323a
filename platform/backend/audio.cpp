// Audio streams: the registry and tap both implementations share, and the
// paced output that plays into nothing when there is no device.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/backend/backend_internal.h"
#include "platform/base/clock.h"

namespace backend {
namespace detail {
namespace {

// The paced output checks the platform clock at least this often (real
// time), so a test's clock that jumps is followed at once.
constexpr int kPacedPollMicros = 2000;

int BytesPerFrame(const AudioFormat& f) {
    return f.channels * (f.sample == SampleFormat::S16 ? 2 : 4);
}

// Buffer k goes out when the clock reaches the moment it would start playing
// on a device: the first at once, each further one a buffer's length later.
// Behind the clock (a test's clock that jumped) it catches up at once.
class PacedAudio final : public AudioDevice {
  public:
    PacedAudio(const AudioFormat& format, AudioCallback callback)
        : format_(format),
          callback_(std::move(callback)),
          buffer_(static_cast<size_t>(format.bufferFrames) * BytesPerFrame(format)),
          thread_([this] { Run(); }) {}

    ~PacedAudio() override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            quit_ = true;
        }
        signal_.notify_all();
        thread_.join();
    }

    void Pause(bool paused) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (paused == paused_) {
                return;
            }
            paused_ = paused;
            // Read here, not on the thread: the pace starts at this call.
            if (!paused) {
                restart_ = true;
                restartAt_ = base_clock::NowMicroseconds();
            }
        }
        signal_.notify_all();
    }

  private:
    void Run() {
        uint64_t start = 0;
        uint64_t framesOut = 0;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            signal_.wait(lock, [&] { return quit_ || !paused_; });
            if (quit_) {
                return;
            }
            if (restart_) {
                restart_ = false;
                start = restartAt_;
                framesOut = 0;
            }
            const uint64_t due = start + framesOut * 1000000 / format_.rate;
            const uint64_t now = base_clock::NowMicroseconds();
            if (now < start) {
                // The clock was replaced by one that is behind: begin again there.
                start = now;
                framesOut = 0;
                continue;
            }
            if (now >= due) {
                lock.unlock();
                std::memset(buffer_.data(), 0, buffer_.size());
                callback_(buffer_.data(), format_.bufferFrames);
                lock.lock();
                framesOut += format_.bufferFrames;
                continue;
            }
            const uint64_t wait = std::min<uint64_t>(due - now, kPacedPollMicros);
            signal_.wait_for(lock, std::chrono::microseconds(wait));
        }
    }

    const AudioFormat format_;
    const AudioCallback callback_;
    std::vector<uint8_t> buffer_;
    std::mutex lock_;
    std::condition_variable signal_;
    bool paused_ = true;
    bool restart_ = false;
    uint64_t restartAt_ = 0;
    bool quit_ = false;
    // Last: it starts running in the constructor.
    std::thread thread_;
};

struct Stream {
    std::unique_ptr<AudioDevice> device;
    bool paced = false;
};

struct Audio {
    std::mutex lock;
    AudioStreamId nextId = 1;
    std::map<AudioStreamId, Stream> streams;
    // Read on the audio threads for every buffer; copied out under its own lock.
    std::mutex tapLock;
    std::shared_ptr<const AudioTap> tap;
};

Audio& A() {
    static Audio* a = new Audio;
    return *a;
}

bool Usable(const AudioFormat& f) {
    return f.rate >= 8000 && f.rate <= 192000 && f.channels >= 1 && f.channels <= 8 &&
           f.bufferFrames >= 64 && f.bufferFrames <= 65536 &&
           (f.sample == SampleFormat::S16 || f.sample == SampleFormat::F32);
}

}  // namespace

std::unique_ptr<AudioDevice> MakePacedAudio(const AudioFormat& format, AudioCallback callback) {
    return std::make_unique<PacedAudio>(format, std::move(callback));
}

}  // namespace detail

AudioStreamId OpenAudioStream(const AudioFormat& format, AudioCallback callback) {
    if (!detail::Usable(format) || !callback) {
        return 0;
    }
    detail::Audio& a = detail::A();
    std::lock_guard<std::mutex> lock(a.lock);
    const AudioStreamId id = a.nextId++;
    // Every buffer passes the tap after the caller's callback, whoever plays it.
    AudioCallback tapped = [id, callback = std::move(callback)](void* out, int frames) {
        callback(out, frames);
        std::shared_ptr<const AudioTap> tap;
        {
            std::lock_guard<std::mutex> guard(detail::A().tapLock);
            tap = detail::A().tap;
        }
        if (tap && *tap) {
            (*tap)(id, out, frames);
        }
    };
    detail::Stream stream;
    stream.device = detail::D().OpenAudio(format, tapped);
    if (!stream.device) {
        stream.device = detail::MakePacedAudio(format, std::move(tapped));
        stream.paced = true;
    }
    a.streams[id] = std::move(stream);
    return id;
}

void PauseAudioStream(AudioStreamId id, bool paused) {
    detail::Audio& a = detail::A();
    std::lock_guard<std::mutex> lock(a.lock);
    auto it = a.streams.find(id);
    if (it != a.streams.end()) {
        it->second.device->Pause(paused);
    }
}

void CloseAudioStream(AudioStreamId id) {
    std::unique_ptr<detail::AudioDevice> device;
    {
        detail::Audio& a = detail::A();
        std::lock_guard<std::mutex> lock(a.lock);
        auto it = a.streams.find(id);
        if (it == a.streams.end()) {
            return;
        }
        device = std::move(it->second.device);
        a.streams.erase(it);
    }
    // Outside the lock: stopping waits for a running callback, which may be
    // busy in PauseAudioStream of another stream.
    device.reset();
}

bool AudioStreamIsPaced(AudioStreamId id) {
    detail::Audio& a = detail::A();
    std::lock_guard<std::mutex> lock(a.lock);
    auto it = a.streams.find(id);
    return it != a.streams.end() && it->second.paced;
}

void SetAudioTap(AudioTap tap) {
    detail::Audio& a = detail::A();
    std::lock_guard<std::mutex> lock(a.tapLock);
    a.tap = tap ? std::make_shared<const AudioTap>(std::move(tap)) : nullptr;
}

}  // namespace backend
