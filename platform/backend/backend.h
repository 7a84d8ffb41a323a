// The one door to the machine's window system, input, text rasteriser, audio
// device and clock waits. Only platform/backend/*.cpp include SDL; everything
// else in platform/ reaches the machine through these calls.
//
// Threads: every call is for the main thread, except PostUserEvent and
// InjectEvent, the text calls (one lock guards the fonts) and the audio calls,
// which any thread may make. Headless (no display, or VELMORA_HEADLESS=1, or
// SDL_VIDEODRIVER=dummy/offscreen): windows are rectangles on a memory screen
// that tests read back with ReadScreen, events come only from InjectEvent,
// PostUserEvent and a replay, and audio plays into nothing at its own pace.
// Text rendering works in both modes.
//
// Inside: the state both modes keep (windows, z-order, pixels, the queue) is
// shared code, one file per concern (window, present, events, message_box,
// audio, replay, text); what differs is the Driver of backend_internal.h,
// once for SDL (sdl_*.cpp) and once for the memory screen
// (headless_driver.cpp). A new call goes here with its contract, into the
// shared file of its concern, and, when the machine is involved, into Driver
// and both of its implementations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace backend {

// ---- Start-up ----------------------------------------------------------------

// Idempotent; the first call decides headless or display. Never fails: without
// a usable display it falls back to headless.
void Init();
bool IsHeadless();
// Headless: the screen's size before the first Init (default 1280 x 1024).
void SetHeadlessScreenSize(int width, int height);
// The desktop (screen) size in pixels: the display's, or the headless screen's.
void DesktopSize(int& width, int& height);

// ---- Windows -------------------------------------------------------------------

// A window: a stable non-zero id for its whole life.
using WindowId = uint32_t;

enum class Border { None, Single, Sizeable };

struct WindowState {
    // Client area in screen coordinates in the normal state: the bounds the
    // window has when neither maximized, minimized nor full screen (the
    // "restore" bounds). ClientBounds gives the bounds it has now.
    int left = 0, top = 0, width = 0, height = 0;
    Border border = Border::Sizeable;
    bool visible = false;
    bool topmost = false;
    // Borderless maximized: the client covers the whole desktop. Bordered
    // maximized: the outer frame (FrameInsets) covers the desktop.
    bool maximized = false;
    // Out of sight; the client bounds stay what they were.
    bool minimized = false;
    // Borderless at the desktop size (what a full-screen display mode becomes).
    bool fullscreen = false;
    std::string title;
};

// The nominal frame around the client area of a window with this border, in
// pixels (None: all 0). The same numbers in both modes, so that the outer
// bounds the class library reports are stable; a real window manager may draw
// its decoration differently.
void FrameInsets(Border border, int& left, int& top, int& right, int& bottom);

// Creates a hidden window. Headless: a rectangle on the memory screen. Ids are
// never reused. Width and height below 1 become 1.
WindowId CreateWindow(const WindowState& initial);
// Unknown ids are ignored (here and in every call below that takes one).
void DestroyWindow(WindowId id);
// Applies every field that differs from the window's current state, at once:
// GetWindowState reflects it on return. Changes made through this call queue
// no Moved / Resized events (the caller reports its own changes, as
// SetWindowPos sends its own messages); changes made by the user or the window
// manager arrive as events, each only when the bounds really differ from the
// ones last reported or set.
void SetWindowState(WindowId id, const WindowState& state);
// The current state (normal bounds, see WindowState). An unknown id gives a
// default state.
WindowState GetWindowState(WindowId id);
// The client area as it is now, in screen coordinates (maximized and full
// screen included). False for an unknown id (all 0).
bool ClientBounds(WindowId id, int& left, int& top, int& width, int& height);
// To the front of its class (topmost windows stay above the others).
void RaiseWindow(WindowId id);
// The visible, not minimized windows, frontmost first.
std::vector<WindowId> WindowsInZOrder();

// ---- Presenting ------------------------------------------------------------------

// Shows pixels (0x00RRGGBB, the top byte ignored, rows `pitch` bytes apart) in
// the window's client area at client position (x, y), clipped to it, and puts
// the frame on screen. The window keeps what it was shown: a resize keeps the
// part that still fits and fills the rest black.
void PresentToWindow(WindowId id, int x, int y, int width, int height, const uint32_t* pixels,
                     int pitch);
// Headless: a copy of the memory screen (DesktopSize, 0x00RRGGBB, top row first).
// With a display: the windows' last presented contents composed the same way.
std::vector<uint32_t> ReadScreen();
// The last presented client area of one window (width x height, 0x00RRGGBB).
std::vector<uint32_t> ReadWindow(WindowId id, int& width, int& height);

// ---- Events ------------------------------------------------------------------------

enum class EventType {
    None,
    Quit,           // the user closed the program's last window or asked to quit
    Close,          // the user asked to close a window
    Moved,          // client area moved (x, y: new client position on screen)
    Resized,        // client area resized (x, y: new client width and height)
    MoveSizeEnded,  // the user let go of a move or resize
    FocusGained,
    FocusLost,
    MouseMove,  // x, y: client coordinates
    MouseDown,  // button: 1 left, 2 right, 3 middle
    MouseUp,
    MouseWheel,  // y: steps, positive away from the user
    KeyDown,     // key: Windows virtual-key code; mods: shift 1, ctrl 2, alt 4
    KeyUp,
    Text,    // text: UTF-8 typed text
    Expose,  // the window needs repainting
    User,    // posted by PostUserEvent
};

struct Event {
    EventType type = EventType::None;
    WindowId window = 0;
    int x = 0, y = 0;
    int button = 0;
    int key = 0;
    int mods = 0;
    std::string text;
    // User events.
    uint32_t code = 0;
    uintptr_t data = 0;
};

// Takes the next pending event; false when there is none. With timeoutMs > 0
// it waits up to that long; with timeoutMs < 0 it waits until one arrives.
// With a display, the end of a run of user moves / resizes is reported as
// MoveSizeEnded once no further one has come for a quarter of a second.
bool NextEvent(Event& ev, int timeoutMs);
// Queues an event as if it had come from the window system (tests, replays).
// Injected Moved / Resized events only report; they do not change the window.
void InjectEvent(const Event& ev);
// Drops every pending event (tests start from a clean queue).
void DiscardEvents();
// Thread-safe: queues a User event and wakes a waiting NextEvent.
void PostUserEvent(uint32_t code, uintptr_t data);

// Which keys are down now (Windows virtual-key codes 0..255), as the events
// taken by NextEvent so far left them (replayed ones included). Out of range:
// false.
bool KeyIsDown(int vk);

// The mouse as the events taken by NextEvent so far left it: the window and
// client position of the last move or button event, the buttons held (1 left,
// 2 right, 3 middle, at index button - 1), and the wheel steps summed since
// start-up.
struct MouseState {
    WindowId window = 0;
    int x = 0, y = 0;
    bool buttons[3] = {};
    int wheel = 0;
};
MouseState CurrentMouse();

// ---- Input replay ------------------------------------------------------------------

// A script of timed input, fed into the event queue by NextEvent as the
// platform clock reaches each line's time, for whole-program tests and for
// reproducing a session by hand. One command a line; a line whose first word
// begins with '#' is a comment:
//
//   [time] move X Y             mouse to client position (X, Y)
//   [time] down X Y [BUTTON]    button pressed there (left, right or middle;
//   [time] up X Y [BUTTON]        left when left out)
//   [time] click X Y [BUTTON]   down and up at once
//   [time] wheel N              N steps, positive away from the user
//   [time] keydown KEY          key pressed / released; press is both at once
//   [time] keyup KEY              (too short for a reader that looks once a
//   [time] press KEY              frame, such as TDXInput: hold with keydown)
//   [time] text TEXT            the rest of the line as typed UTF-8 text
//   [time] close                asks the front window to close, as its close
//                                 button does
//   [time] query @NAME          answers one line describing the control
//   [time] shot FILE            writes the front window's last presented
//                                 pixels to FILE (binary PPM) and answers
//                                 "shot FILE"
//
// Instead of X Y, move, down, up and click take @NAME: the control of that
// component Name, at its centre, in its own form's window. Names are looked up
// when the line's time comes, and a line runs only once the events of the
// lines before it have been taken, so that it sees what they did. A control
// that is not there, not showing, disabled or covered by another is not
// clicked; an answer line "! click @NAME: why" says so. The answer to a query
// is "@NAME" and TAB-separated fields: "missing", or showing=0/1, front=0/1
// (a click at its centre would reach it), visible, enabled, rect=L,T,W,H (in
// its form's client area), text=..., for lists index=N and one item=... per
// line or item, for up-downs position=N; a timer answers only enabled=0/1.
// Backslash, TAB, CR and LF in values are escaped as \\ \t \r \n.
//
// <time>: milliseconds after the script started, or "+N": N after the line
// before; times never go backwards. A line without a time runs with the line
// before. KEY: a virtual-key number (decimal or 0x..) or a name: Up, Down,
// Left, Right, Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home,
// End, PageUp, PageDown, Shift, Ctrl, Alt, F1..F12, A..Z, 0..9 (case does not
// matter). Events go to the frontmost visible window of the moment they are
// fed (0 when there is none) and carry the shift, ctrl and alt keys the script
// holds down.
//
// Starts a script, replacing one that runs. False, with "line N: why" in
// error, when it does not parse; nothing is then started.
bool StartReplay(const std::string& script, std::string& error);
// The same from a file (missing or unreadable: false, with the reason).
bool StartReplayFile(const std::string& path, std::string& error);
// A live script: lines are read from fd (by a thread of its own, until end of
// file) and run as they arrive; a line without a time runs on arrival, "+N"
// N after it (or after the line before, if that is later). A line that does
// not parse is skipped with an answer line "! line N: why". Replaces a script
// that runs; the fd stays open and is the caller's.
void StartReplayStream(int fd);
// Lines not yet fed, or a stream still open.
bool ReplayRunning();
void StopReplay();
// With VELMORA_REPLAY=path in the environment, Init starts that file
// (VELMORA_REPLAY=- : a stream on standard input); a script that does not
// load is reported once on stderr and not played.

// What the class library tells a replay about its controls (backend sits
// below it). locate: the window and client position of the named control's
// centre, false when there is no such control or it is not showing (why
// says which). describe: the answer to "query @NAME", without the name.
struct ReplayHooks {
    std::function<bool(const std::string& name, WindowId& window, int& x, int& y, std::string& why)>
        locate;
    std::function<std::string(const std::string& name)> describe;
};
void SetReplayHooks(ReplayHooks hooks);
// Where answer lines go (each without its newline). Unset: written to the
// file descriptor VELMORA_REPLAY_ANSWERS names, standard output without it.
using ReplayAnswerSink = std::function<void(const std::string& line)>;
void SetReplayAnswerSink(ReplayAnswerSink sink);

// ---- Mouse cursor ---------------------------------------------------------------------

enum class Cursor { Arrow, Hand, Wait, IBeam, None };
void SetCursor(Cursor c);
// The cursor last set (Arrow at start), in both modes.
Cursor CurrentCursor();

// ---- Message boxes ---------------------------------------------------------------------

// Modal. With a display, a real dialog; headless, answered with the first
// button. Recorded in both modes with the text as given; the dialog shows a
// carriage return that has no line feed after it as a line break.
enum class MessageBoxKind { Info, Warning, Error, Question };
// Returns the index of the chosen button.
int ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxKind kind,
                   const std::vector<std::string>& buttons);
struct RecordedMessageBox {
    std::string text, caption;
    MessageBoxKind kind = MessageBoxKind::Info;
};
// The boxes shown so far, oldest first; cleared by ClearMessageBoxes.
const std::vector<RecordedMessageBox>& MessageBoxes();
void ClearMessageBoxes();

// ---- Audio ------------------------------------------------------------------------------

enum class SampleFormat { S16, F32 };  // interleaved, native byte order

struct AudioFormat {
    int rate = 44100;  // frames per second, 8000..192000
    int channels = 2;  // 1..8
    SampleFormat sample = SampleFormat::S16;
    // Frames asked of the callback at a time (the latency of one buffer), 64..65536.
    int bufferFrames = 1024;
};

// Fills `frames` frames at `out`, which arrives filled with silence. Runs on
// the stream's audio thread, never on the main thread; it must not block for
// long and must not call CloseAudioStream on its own stream.
using AudioCallback = std::function<void(void* out, int frames)>;
using AudioStreamId = uint32_t;

// Opens a stream, paused. With a display and a sound device SDL plays it;
// headless, with SDL_AUDIODRIVER=dummy or with no device to be had, it plays
// into nothing: the callback is asked for buffers at the format's pace on the
// platform's replaceable clock (so a test that advances the clock advances the
// music). 0 for a format out of the ranges above or an empty callback.
AudioStreamId OpenAudioStream(const AudioFormat& format, AudioCallback callback);
// Unknown ids are ignored (here and below).
void PauseAudioStream(AudioStreamId id, bool paused);
// Once this returns, the callback is not running and never runs again.
void CloseAudioStream(AudioStreamId id);
// True when the stream plays into nothing at its own pace (no device).
bool AudioStreamIsPaced(AudioStreamId id);
// Sees every buffer as it goes out, after the callback filled it, on the audio
// thread (tests read the samples here). An empty function removes it.
using AudioTap = std::function<void(AudioStreamId id, const void* data, int frames)>;
void SetAudioTap(AudioTap tap);

// ---- Text --------------------------------------------------------------------------------

using FontId = uint32_t;

// A face by name (case-insensitive; "Verdana", "Arial", "Tahoma", "MS Sans Serif"
// fall back to DejaVu Sans, "Courier New" to DejaVu Sans Mono), with a
// character height in pixels (the GDI negative height). 0 when no face can be loaded.
FontId OpenFont(const std::string& name, int pixelHeight, bool bold, bool italic);
// Width and height in pixels of the text's box (height: the font's line height).
void MeasureText(FontId font, const std::string& utf8, int& width, int& height);
// The text as 8-bit coverage (0 transparent .. 255 solid), width x height, rows
// `width` bytes apart, with the baseline at the font's ascent from the top.
std::vector<uint8_t> RenderText(FontId font, const std::string& utf8, int& width, int& height);
int FontAscent(FontId font);

}  // namespace backend
