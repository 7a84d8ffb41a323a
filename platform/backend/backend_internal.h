// What the backend's files share: the bookkeeping both implementations keep
// (window state, z-order, last presented pixels, the event queue) and the
// interface each implementation fills in. SDL types never appear here, so the
// headless files compile without SDL's headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend/backend.h"

namespace backend::detail {

using SteadyClock = std::chrono::steady_clock;

struct Window {
    WindowState st;
    // The client area as it is now.
    int curLeft = 0, curTop = 0, curWidth = 1, curHeight = 1;
    // Last presented client pixels, curWidth x curHeight, 0x00RRGGBB.
    std::vector<uint32_t> pixels;
    // The size the pixels were kept at (lags cur* until FitPixels).
    int keptWidth = 0, keptHeight = 0;
    // A run of user moves / resizes not yet reported as ended.
    bool moveSizePending = false;
    SteadyClock::time_point moveSizeDeadline{};
};

// One open audio stream on whatever plays it. Destroying it stops the
// callback: once the destructor returns, the callback is not running and will
// not run again.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    virtual void Pause(bool paused) = 0;
};

// What differs between a real display and the memory screen. Every call is
// made on the main thread except Wake, which any thread may make.
class Driver {
  public:
    virtual ~Driver() = default;
    virtual bool Headless() const = 0;

    // The window already holds its initial (hidden) state.
    virtual void CreateNative(WindowId id, const Window& w) = 0;
    virtual void DestroyNative(WindowId id) = 0;
    // `w` holds the new state and bounds; `old` the state before.
    virtual void ApplyState(WindowId id, const WindowState& old, const Window& w) = 0;
    virtual void Raise(WindowId id) = 0;
    // The window's pixels changed (or it was exposed): show them.
    virtual void Show(WindowId id, const Window& w) = 0;

    // Moves what the window system has pending into the queue.
    virtual void Pump() = 0;
    // Blocks until an event may be queued or waitMs passes (-1: no limit).
    virtual void Wait(int waitMs) = 0;
    // Ends a Wait early; any thread.
    virtual void Wake() = 0;

    virtual void ShowCursor(Cursor c) = 0;
    // Returns the index of the chosen button; buttons is not empty.
    virtual int AskMessageBox(const std::string& text, const std::string& caption,
                              MessageBoxKind kind, const std::vector<std::string>& buttons) = 0;

    // A stream on a real device, or nullptr when there is none to be had
    // (the caller then paces the stream itself).
    virtual std::unique_ptr<AudioDevice> OpenAudio(const AudioFormat& format,
                                                   AudioCallback callback) = 0;
};

std::unique_ptr<Driver> MakeSdlDriver();  // nullptr when no display can be had
std::unique_ptr<Driver> MakeHeadlessDriver();
// Plays into nothing at the stream's own pace on the platform clock.
std::unique_ptr<AudioDevice> MakePacedAudio(const AudioFormat& format, AudioCallback callback);

struct State {
    bool inited = false;
    int screenWidth = 1280, screenHeight = 1024;
    std::unique_ptr<Driver> driver;
    WindowId nextId = 1;
    std::map<WindowId, Window> windows;
    // Front first; topmost windows before the others.
    std::vector<WindowId> zorder;
    bool keys[256] = {};
    MouseState mouse;
    Cursor cursor = Cursor::Arrow;
    std::vector<RecordedMessageBox> boxes;

    // The event queue is the only state other threads touch.
    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<Event> queue;
};

// Never destroyed, so that windows closed from static destructors still find it.
State& S();
// S() after Init.
Driver& D();
Window* Find(WindowId id);
// Any thread.
void Push(const Event& ev);
// The client bounds a state gives, before any window manager has its say.
void Expected(const WindowState& st, int& l, int& t, int& w, int& h);
// Resizes the kept pixels to the current client size, keeping what fits.
void FitPixels(Window& w);
bool InNormalState(const WindowState& st);
// A move or resize by the user: its end is reported once the run goes quiet.
void NoteUserMoveSize(Window& w);

// The replay feeds its events whose time has come; returns the milliseconds
// until its next one (-1: none pending).
int FeedReplay();
// Parses from VELMORA_REPLAY, if set; called once by Init.
void LoadReplayFromEnvironment();

}  // namespace backend::detail
