// TXaudioPlayer, the MP3 player component: one track at a time, decoded by the
// module XaudioPath names ("xaudio.dll") and played through the output module
// registered with OutputModuleRegister ("xa_dsound_output.dll"), both loaded
// from the program's folder through LoadLibrary. A module that is missing or
// does not load leaves the player silent (every call still safe) and says so
// once on stderr.
//
// Threads: the calls are for the main thread; the decoding runs on the audio
// thread; OnNotifyPlayerState is raised on the main thread from the
// application's message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/classes.h"

class TXaudioPlayer;

// The states OnNotifyPlayerState reports.
constexpr int XaudioStateStopped = 0;
constexpr int XaudioStatePlaying = 1;
// The track has played to its end; the player stands stopped there.
constexpr int XaudioStateEnded = 3;

// A volume change is spread over this many frames (a linear ramp), so that a
// jump from 0 to 100 does not click.
constexpr int XaudioVolumeRampFrames = 441;

using TXaudioNotifyPlayerStateEvent = std::function<void(TXaudioPlayer* Sender, int State)>;

class TXaudioPlayer : public TComponent {
  public:
    explicit TXaudioPlayer(TComponent* AOwner);
    // Stops the output (no callback runs after this) and unloads the modules.
    ~TXaudioPlayer() override;

    // The decoder module, loaded by the first InputOpen.
    std::string XaudioPath = "xaudio.dll";
    // Kept for the form's settings; the audio thread's priority is the backend's.
    int Priority = 3;
    // Raised with XaudioStatePlaying on Play, XaudioStateStopped on Stop and
    // XaudioStateEnded once each time the track plays to its end.
    TXaudioNotifyPlayerStateEvent OnNotifyPlayerState;

    // Loads the output module (a bare name is looked up beside the program).
    void OutputModuleRegister(const std::string& Name);
    // Kept; the output plays on the backend's default device.
    void SetOutputName(const std::string& Name);
    // Accepted and ignored (the output needs no window).
    void SetPlayerEnvironmentInteger(const std::string& Name, intptr_t Value);
    // Opens the track (Windows path syntax), stopped at its start; it does not
    // play. A file that is missing or not MP3 leaves no track (logged once).
    void InputOpen(const std::string& FileName);
    void InputClose();
    // Moves to Offset / Range of the track (0 .. 1, clamped); playing or not.
    // A Range below 1 or a negative Offset is ignored.
    void InputSeek(int Offset, int Range);
    // Level is the volume 0..100 (clamped; -1 keeps it); the first and third
    // arguments are accepted and ignored (callers pass -1). Reached through a
    // ramp of XaudioVolumeRampFrames frames.
    void SetOutputVolume(int First, int Level, int Third);
    // Plays from where the track stands. Stop keeps the position.
    void Play();
    void Stop();

    // For tests and diagnostics.
    bool HasTrack() const;
    bool Playing() const;
    // Frames of the open track (gapless), and the frame the decoder stands at.
    int64_t InputLength() const;
    int64_t InputPosition() const;
    int TrackRate() const;
    // The backend stream the output plays on (0 without one).
    uint32_t OutputStream() const;

    struct TShared;

  private:
    std::shared_ptr<TShared> FShared;
};
