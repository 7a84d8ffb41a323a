// The player's logic: modules loaded through the module table, the track
// decoded on the audio thread straight into the output's buffer, the volume
// ramped per frame, and state changes handed to the main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"
#include "platform/win/files.h"
#include "platform/win/library.h"
#include "platform/xaudio/xaudio.h"
#include "platform/xaudio/xaudio_modules.h"

namespace xaudio_player {
namespace {

// The stream the host's OpenStream proc made last on this thread: the player
// reads it right after its output module opened one.
thread_local uint32_t tLastOpenedStream = 0;

// Adapts the fill and user pair to the backend's callback by capturing both by value, so user must
// stay valid until the stream is closed. The id, 0 included, is also left in tLastOpenedStream,
// because the output module returns its own handle and not the stream.
uint32_t HostOpenStream(const XaPcmFormat* format, XaFillProc fill, void* user) {
    if (format == nullptr || fill == nullptr) {
        return 0;
    }
    backend::AudioFormat f;
    f.rate = format->rate;
    f.channels = format->channels;
    f.sample = backend::SampleFormat::S16;
    f.bufferFrames = format->bufferFrames;
    const uint32_t id = backend::OpenAudioStream(
        f, [fill, user](void* out, int frames) { fill(user, static_cast<int16_t*>(out), frames); });
    tLastOpenedStream = id;
    return id;
}

void HostPauseStream(uint32_t stream, int32_t paused) {
    backend::PauseAudioStream(stream, paused != 0);
}

void HostCloseStream(uint32_t stream) {
    backend::CloseAudioStream(stream);
}

// The function-local static registers the procs once per process, however many players are made.
// The constructor calls this ahead of any OutputModuleRegister, since the output module asks for
// the procs while it is being loaded.
void RegisterHostProcs() {
    static const bool registered = [] {
        RegisterHostProc(kXaHostOpenStream, reinterpret_cast<FARPROC>(&HostOpenStream));
        RegisterHostProc(kXaHostPauseStream, reinterpret_cast<FARPROC>(&HostPauseStream));
        RegisterHostProc(kXaHostCloseStream, reinterpret_cast<FARPROC>(&HostCloseStream));
        return true;
    }();
    (void)registered;
}

// A missing export gives nullptr, which the callers test before they keep the module.
template <class F>
F Proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

constexpr int kBufferFrames = 1024;

}  // namespace
}  // namespace xaudio_player

using namespace xaudio_player;

// State shared by the player, the audio callback and queued notifications. A queued call can test
// through Self whether it still exists, while Fill gets a raw pointer, which stays valid because
// the destructor closes the output before it lets go of this object.
struct TXaudioPlayer::TShared {
    // Guards everything below; the audio thread holds it while it fills a buffer.
    mutable std::mutex Lock;

    // Set only when all four exports were found, so a non-null Decoder means the pointers below
    // may be called.
    HMODULE Decoder = nullptr;
    XaDecoderOpenProc DecoderOpen = nullptr;
    XaDecoderReadProc DecoderRead = nullptr;
    XaDecoderSeekProc DecoderSeek = nullptr;
    XaDecoderCloseProc DecoderClose = nullptr;
    bool DecoderFailed = false;  // logged; not tried again

    HMODULE OutputModule = nullptr;
    XaOutputOpenProc OutputOpen = nullptr;
    XaOutputPauseProc OutputPause = nullptr;
    XaOutputCloseProc OutputClose = nullptr;
    // Stops later registrations and also keeps Play from logging, as the reason was already given.
    bool OutputFailed = false;

    void* Track = nullptr;
    XaTrackInfo Info;
    int64_t Position = 0;

    void* Output = nullptr;
    // The rate the output was opened with; Play compares it with the track's to decide on
    // reopening.
    int OutputRate = 0;
    uint32_t Stream = 0;

    bool IsPlaying = false;
    // Level 0..100 and the gain the ramp stands at (0..1).
    int Level = 100;
    float Gain = 1.0f;
    bool LoggedNoOutput = false;
    bool LoggedTrack = false;

    // The player this belongs to, cleared when it is destroyed, so that a
    // notification still queued then finds nobody.
    TXaudioPlayer* Owner = nullptr;
    // Weak, since a shared_ptr to itself would keep the object alive for ever.
    std::weak_ptr<TShared> Self;

    static void Fill(void* self, int16_t* out, int32_t frames) {
        static_cast<TShared*>(self)->FillLocked(out, frames);
    }

    void FillLocked(int16_t* out, int32_t frames);
    void Notify(int state);
};

namespace {

void Log(const std::string& text) {
    std::fprintf(stderr, "TXaudioPlayer: %s\n", text.c_str());
}

std::string WhyNotLoaded(const std::string& name) {
    const std::string why = LastLoadLibraryMessage();
    return "\"" + name + "\" not loaded (" + (why.empty() ? "missing exports" : why) +
           "); playing without music";
}

}  // namespace

// Takes Lock itself, so the caller must not hold it. Returning early leaves the buffer as it
// arrived, which is silent; the same goes for the part after a track's last frame.
void TXaudioPlayer::TShared::FillLocked(int16_t* out, int32_t frames) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!IsPlaying || Track == nullptr) {
        return;
    }
    int32_t have = 0;
    bool ended = false;
    // The decoder may deliver less than asked, so reading goes on until the buffer is full. Both 0
    // and a negative error count as the end, so a decoding error raises XaudioStateEnded too.
    while (have < frames) {
        const int32_t got = DecoderRead(Track, out + static_cast<size_t>(have) * 2, frames - have);
        if (got <= 0) {
            ended = true;
            break;
        }
        have += got;
    }
    Position += have;
    const float target = static_cast<float>(Level) / 100.0f;
    constexpr float kStep = 1.0f / XaudioVolumeRampFrames;
    for (int32_t i = 0; i < have; ++i) {
        // Moves one step per frame: from gain 1 down to level 50 takes 221 frames, 220 whole steps
        // and a last one cut short by std::max. Landing exactly on the target is what lets this
        // comparison settle.
        if (Gain != target) {
            Gain = Gain < target ? std::min(target, Gain + kStep) : std::max(target, Gain - kStep);
        }
        for (int c = 0; c < 2; ++c) {
            int16_t& s = out[static_cast<size_t>(i) * 2 + c];
            s = static_cast<int16_t>(std::lrint(static_cast<float>(s) * Gain));
        }
    }
    // Notify only queues a call, so it can be used here with Lock held; the handler takes the lock
    // later on the main thread.
    if (ended) {
        IsPlaying = false;
        Notify(XaudioStateEnded);
    }
}

// Any thread: the handler runs on the main thread from the message loop.
void TXaudioPlayer::TShared::Notify(int state) {
    Application->QueueCall([weak = Self, state] {
        std::shared_ptr<TShared> shared = weak.lock();
        if (!shared) {
            return;
        }
        TXaudioPlayer* player = nullptr;
        bool rest = false;
        {
            std::lock_guard<std::mutex> guard(shared->Lock);
            player = shared->Owner;
            // Play may have started the track again before this queued call ran. IsPlaying is then
            // true, and pausing the output would silence the new run.
            rest = state == XaudioStateEnded && !shared->IsPlaying && shared->Output != nullptr;
        }
        // The output plays silence after the end; it rests until Play. Outside
        // the lock: a device may hold its own lock while it waits for Fill.
        if (rest) {
            shared->OutputPause(shared->Output, 1);
        }
        if (player != nullptr) {
            FireEvent(player, player->OnNotifyPlayerState, player, state);
        }
    });
}

TXaudioPlayer::TXaudioPlayer(TComponent* AOwner)
    : TComponent(AOwner), FShared(std::make_shared<TShared>()) {
    FShared->Owner = this;
    FShared->Self = FShared;
    RegisterHostProcs();
}

// The order matters: closing the output first ensures that no Fill still uses the track or the
// decoder's code. The track is then closed through the decoder module, and only after that are
// both libraries unloaded.
TXaudioPlayer::~TXaudioPlayer() {
    TShared& s = *FShared;
    void* output = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Owner = nullptr;
        s.IsPlaying = false;
        output = s.Output;
        s.Output = nullptr;
    }
    // Outside the lock: closing waits for a callback that may be waiting for it.
    if (output != nullptr) {
        s.OutputClose(output);
    }
    if (s.Track != nullptr) {
        s.DecoderClose(s.Track);
        s.Track = nullptr;
    }
    if (s.OutputModule != nullptr) {
        FreeLibrary(s.OutputModule);
    }
    if (s.Decoder != nullptr) {
        FreeLibrary(s.Decoder);
    }
}

void TXaudioPlayer::OutputModuleRegister(const std::string& Name) {
    TShared& s = *FShared;
    if (s.OutputModule != nullptr || s.OutputFailed) {
        return;
    }
    HMODULE module = LoadLibrary(Name.c_str());
    if (module != nullptr) {
        s.OutputOpen = Proc<XaOutputOpenProc>(module, kXaOutputOpen);
        s.OutputPause = Proc<XaOutputPauseProc>(module, kXaOutputPause);
        s.OutputClose = Proc<XaOutputCloseProc>(module, kXaOutputClose);
        if (s.OutputOpen != nullptr && s.OutputPause != nullptr && s.OutputClose != nullptr) {
            s.OutputModule = module;
            return;
        }
        FreeLibrary(module);
    }
    s.OutputFailed = true;
    Log(WhyNotLoaded(Name));
}

void TXaudioPlayer::SetOutputName(const std::string&) {}

void TXaudioPlayer::SetPlayerEnvironmentInteger(const std::string&, intptr_t) {}

// The old track is closed first, so any failure below leaves no track. A failed module load is
// remembered and not repeated. DecoderOpen may scan a whole file, so it runs before the lock is
// taken and does not hold up the audio thread.
void TXaudioPlayer::InputOpen(const std::string& FileName) {
    TShared& s = *FShared;
    InputClose();
    if (s.Decoder == nullptr && !s.DecoderFailed) {
        HMODULE module = LoadLibrary(XaudioPath.c_str());
        if (module != nullptr) {
            s.DecoderOpen = Proc<XaDecoderOpenProc>(module, kXaDecoderOpen);
            s.DecoderRead = Proc<XaDecoderReadProc>(module, kXaDecoderRead);
            s.DecoderSeek = Proc<XaDecoderSeekProc>(module, kXaDecoderSeek);
            s.DecoderClose = Proc<XaDecoderCloseProc>(module, kXaDecoderClose);
            if (s.DecoderOpen != nullptr && s.DecoderRead != nullptr && s.DecoderSeek != nullptr &&
                s.DecoderClose != nullptr) {
                s.Decoder = module;
            } else {
                FreeLibrary(module);
            }
        }
        if (s.Decoder == nullptr) {
            s.DecoderFailed = true;
            Log(WhyNotLoaded(XaudioPath));
        }
    }
    if (s.Decoder == nullptr) {
        return;
    }
    XaTrackInfo info;
    void* track = s.DecoderOpen(ResolvePath(FileName).c_str(), &info);
    if (track == nullptr) {
        if (!s.LoggedTrack) {
            s.LoggedTrack = true;
            Log("\"" + FileName + "\" is missing or not MP3; playing without music");
        }
        return;
    }
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Track = track;
    s.Info = info;
    s.Position = 0;
}

// Detaches the track under the lock and closes it afterwards; once Track is null no Fill can reach
// it. No Stopped event is raised, and an open output is left running on silence.
void TXaudioPlayer::InputClose() {
    TShared& s = *FShared;
    void* track = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        track = s.Track;
        s.Track = nullptr;
        s.IsPlaying = false;
        s.Position = 0;
        s.Info = XaTrackInfo{};
    }
    if (track != nullptr) {
        s.DecoderClose(track);
    }
}

void TXaudioPlayer::InputSeek(int Offset, int Range) {
    TShared& s = *FShared;
    if (Range < 1 || Offset < 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(s.Lock);
    if (s.Track == nullptr) {
        return;
    }
    // Multiplies before dividing, in 64 bits: with 441000 frames, Offset 1 of Range 4 gives frame
    // 110250, and Offset 9 of Range 4 is cut to 4 and gives the end.
    const int64_t frame =
        std::min<int64_t>(s.Info.frames, s.Info.frames * std::min(Offset, Range) / Range);
    const int64_t at = s.DecoderSeek(s.Track, frame);
    if (at >= 0) {
        s.Position = at;
    }
}

void TXaudioPlayer::SetOutputVolume(int, int Level, int) {
    if (Level < 0) {
        return;
    }
    // Only the target changes here. FillLocked walks Gain towards it, so a change made while
    // stopped is ramped once playing resumes.
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FShared->Level = std::min(Level, 100);
}

// Opens the output on first use and keeps it for later tracks of the same rate. A call while
// already playing raises no second event. After the end of a track a seek back is needed first, or
// the next fill finds no frames and reports the end again.
void TXaudioPlayer::Play() {
    TShared& s = *FShared;
    if (s.Track == nullptr) {
        return;
    }
    if (s.OutputModule == nullptr) {
        if (!s.LoggedNoOutput && !s.OutputFailed) {
            s.LoggedNoOutput = true;
            Log("no output module registered; playing without music");
        }
        return;
    }
    if (s.Output != nullptr && s.OutputRate != s.Info.rate) {
        s.OutputClose(s.Output);
        s.Output = nullptr;
        s.Stream = 0;
    }
    if (s.Output == nullptr) {
        XaPcmFormat format;
        format.rate = s.Info.rate;
        format.channels = 2;
        format.bufferFrames = kBufferFrames;
        // Cleared so that Stream becomes 0 if the module opens its output without using the host
        // proc.
        tLastOpenedStream = 0;
        void* output = s.OutputOpen(&format, &TShared::Fill, &s);
        if (output == nullptr) {
            if (!s.LoggedNoOutput) {
                s.LoggedNoOutput = true;
                Log("no audio output could be opened; playing without music");
            }
            return;
        }
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Output = output;
        s.OutputRate = s.Info.rate;
        s.Stream = tLastOpenedStream;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        changed = !s.IsPlaying;
        // Set before the output is unpaused, so that the first buffer already carries music.
        s.IsPlaying = true;
    }
    s.OutputPause(s.Output, 0);
    if (changed) {
        s.Notify(XaudioStatePlaying);
    }
}

// IsPlaying is cleared before the pause, so a Fill in between gives silence and Position holds.
// After a track's end it is already false, so no Stopped event follows the Ended one.
void TXaudioPlayer::Stop() {
    TShared& s = *FShared;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        changed = s.IsPlaying;
        s.IsPlaying = false;
    }
    if (s.Output != nullptr) {
        s.OutputPause(s.Output, 1);
    }
    if (changed) {
        s.Notify(XaudioStateStopped);
    }
}

bool TXaudioPlayer::HasTrack() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Track != nullptr;
}

bool TXaudioPlayer::Playing() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->IsPlaying;
}

int64_t TXaudioPlayer::InputLength() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Info.frames;
}

int64_t TXaudioPlayer::InputPosition() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Position;
}

int TXaudioPlayer::TrackRate() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Info.rate;
}

uint32_t TXaudioPlayer::OutputStream() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Stream;
}
