// The backend's replay and audio door, headless, on a clock the test moves.
#include "platform/backend/backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/base/clock.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/support/headless.h"

namespace {

// Drives the backend with scripts and audio streams while a fake clock, gNow, stands in place of
// real time. A test starts a replay or stream, moves gNow with AdvanceMs, then takes the results
// through Drain, the message loop or an audio callback. Where another thread or a pipe is
// involved, Eventually polls in real time, because the fake clock stands still by itself. The
// fixture clears replay, events, tap and clock between tests, since the backend keeps them
// globally; tests that set an answer sink remove it themselves.
const bool kHeadless = test_support::UseHeadless();

// Microseconds. Atomic because the test moves it while other threads may be reading it through the
// clock source.
std::atomic<uint64_t> gNow{0};

// Resets the shared backend around each test. Its helpers are static so that plain lambdas and
// threads without a captured fixture can call them, as the clock-moving thread below does.
class Backend : public testing::Test {
  protected:
    void SetUp() override {
        gNow = 1000000;
        base_clock::SetSource([] { return gNow.load(); });
        backend::Init();
        ASSERT_TRUE(backend::IsHeadless());
        // The backend outlives a single test, so a script or event left by the one before would
        // otherwise show up in this one's counts.
        backend::StopReplay();
        backend::DiscardEvents();
    }
    void TearDown() override {
        backend::StopReplay();
        // The tap set by a test captures that test's locals, so it must not stay installed once
        // they are gone.
        backend::SetAudioTap(nullptr);
        base_clock::SetSource(nullptr);
    }
    // The clock counts microseconds: 5 ms adds 5000.
    static void AdvanceMs(uint64_t ms) { gNow += ms * 1000; }

    // The events pending now, without waiting.
    static std::vector<backend::Event> Drain() {
        std::vector<backend::Event> out;
        backend::Event ev;
        // A timeout of 0 makes NextEvent return false as soon as nothing is due, which ends the
        // loop. Script lines whose time has come are delivered here too.
        while (backend::NextEvent(ev, 0)) {
            out.push_back(ev);
        }
        return out;
    }

    // Waits (real time, bounded) until pred holds.
    template <typename Pred>
    static bool Eventually(Pred pred) {
        // The deadline uses the steady clock because gNow would never reach it while the test
        // thread is waiting here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// ---- Replay ------------------------------------------------------------------

TEST_F(Backend, ReplayRejectsBadScriptsNamingTheLine) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"0 move 1 2\n10 jump 3", "line 2: unknown command \"jump\""},
        {"50 press A\n40 press B", "line 2: time 40 goes back before 50"},
        {"# only a comment\n5s press A", "line 2: \"5s\" is not a time in milliseconds"},
        {"soon press A", "line 1: unknown command \"soon\""},
        {"0 click 10", "line 1: click needs X and Y, or @NAME"},
        {"click @Knopf 1 2 3", "line 1: click needs X and Y, or @NAME"},
        {"query Knopf", "line 1: query needs @NAME"},
        {"query @", "line 1: query needs @NAME"},
        {"close now", "line 1: close takes nothing"},
        {"0 shot  ", "line 1: shot needs a file to write"},
        {"0 click 1 2 sideways", "line 1: \"sideways\" is not a mouse button here"},
        {"0 move 1 2 left", "line 1: \"left\" is not a mouse button here"},
        {"0 press Hyper", "line 1: press needs one key"},
        {"0 keydown 300", "line 1: keydown needs one key"},
        {"0 text", "line 1: text needs the text to type"},
        {"0 wheel up", "line 1: wheel needs a number of steps"},
        {"+5", "line 1: a command is missing after the time"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(backend::StartReplay(c.script, error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
        EXPECT_FALSE(backend::ReplayRunning()) << c.script;
    }
    std::string error;
    EXPECT_FALSE(backend::StartReplayFile("/nonexistent/velmora.replay", error));
    EXPECT_NE(error.find("/nonexistent/velmora.replay"), std::string::npos) << error;
}

TEST_F(Backend, ReplayFeedsEachLineWhenTheClockReachesIt) {
    backend::WindowState st;
    st.width = 320, st.height = 200, st.visible = true;
    const backend::WindowId win = backend::CreateWindow(st);
    std::string error;
    // Plain times count from the start and "+N" from the line before, so these lines fall due at
    // 0, 0, 100, 100, 150, 200, 250 and 300 ms. The mix of line endings, the blank line and the
    // two spellings of shift must not matter.
    ASSERT_TRUE(
        backend::StartReplay("# a menu visit\r\n"
                             "0 move 10 20\r\n"
                             "0 click 30 40 right\n"
                             "\n"
                             "+100 keydown shift\n"
                             "+0 press a\n"
                             "150 keyup Shift\n"
                             "200 text Grüße, Jörg\n"
                             "+50 keydown Up\n"
                             "+50 wheel -2\n",
                             error))
        << error;
    auto first = Drain();
    // One move, plus a click that becomes a press and a release. Everything else is due at 100 ms
    // or later.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].type, backend::EventType::MouseMove);
    EXPECT_EQ(first[0].x, 10);
    EXPECT_EQ(first[0].y, 20);
    EXPECT_EQ(first[0].window, win);
    EXPECT_EQ(first[1].type, backend::EventType::MouseDown);
    EXPECT_EQ(first[1].button, 2);
    EXPECT_EQ(first[2].type, backend::EventType::MouseUp);
    EXPECT_EQ(first[2].x, 30);

    // One millisecond short of the next line, to show that nothing is delivered early.
    AdvanceMs(99);
    EXPECT_TRUE(Drain().empty());
    AdvanceMs(1);
    auto shifted = Drain();
    // The held Shift gives one event and "press a" gives two, down and up.
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_EQ(shifted[0].key, 0x10);
    EXPECT_EQ(shifted[1].type, backend::EventType::KeyDown);
    EXPECT_EQ(shifted[1].key, 'A');
    // The modifier bit comes from the Shift that the script pressed one line earlier and has not
    // yet released.
    EXPECT_EQ(shifted[1].mods, 1);
    EXPECT_EQ(shifted[2].type, backend::EventType::KeyUp);
    EXPECT_TRUE(backend::KeyIsDown(0x10));
    EXPECT_FALSE(backend::KeyIsDown('A'));

    AdvanceMs(100);
    auto typed = Drain();
    // Both the release due at 150 and the text due at 200 have come due in this one step, and they
    // must arrive in script order.
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_FALSE(backend::KeyIsDown(0x10));
    EXPECT_EQ(typed[1].type, backend::EventType::Text);
    EXPECT_EQ(typed[1].text, "Grüße, Jörg");
    EXPECT_EQ(typed[1].mods, 0);

    AdvanceMs(50);
    ASSERT_EQ(Drain().size(), 1u);
    // A keydown without a keyup leaves the key held. The replay still runs because the wheel line
    // is waiting at 300 ms.
    EXPECT_TRUE(backend::KeyIsDown(0x26));
    EXPECT_TRUE(backend::ReplayRunning());
    AdvanceMs(50);
    auto wheel = Drain();
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(wheel[0].type, backend::EventType::MouseWheel);
    EXPECT_EQ(wheel[0].y, -2);
    // Taking the last line's event ends the replay; no further call or clock step is needed.
    EXPECT_FALSE(backend::ReplayRunning());
    backend::DestroyWindow(win);
}

// A waiting NextEvent must notice a clock that real time does not move.
TEST_F(Backend, WaitingForeverEndsWhenATestClockReachesTheNextLine) {
    std::string error;
    ASSERT_TRUE(backend::StartReplay("5000 press Escape", error)) << error;
    std::thread mover([] {
        // A real pause, so that the main thread is normally inside NextEvent before the clock
        // jumps.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        AdvanceMs(5000);
    });
    backend::Event ev;
    // With -1 there is no timeout, so the call can return just because the 5000 ms line came due.
    ASSERT_TRUE(backend::NextEvent(ev, -1));
    mover.join();
    EXPECT_EQ(ev.type, backend::EventType::KeyDown);
    EXPECT_EQ(ev.key, 0x1B);
    // This test opens no window, so the key event has no target and carries window 0.
    EXPECT_EQ(ev.window, 0u);
}

TEST_F(Backend, ReplayLoadsFromAFile) {
    // The process id keeps test processes running at the same time from writing the same file.
    const std::string path =
        testing::TempDir() + "velmora_replay_" + std::to_string(::getpid()) + ".txt";
    { std::ofstream(path) << "0 press F5\n0 press 0x41\n"; }
    std::string error;
    ASSERT_TRUE(backend::StartReplayFile(path, error)) << error;
    auto events = Drain();
    // Two presses make four events, with the downs at 0 and 2. Keys may be given by name or as a
    // hexadecimal code.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].key, 0x74);
    EXPECT_EQ(events[2].key, 0x41);
    std::remove(path.c_str());
}

// The whole path a whole-program test takes: script, queue, message loop,
// the frontmost form's handlers.
TEST_F(Backend, ReplayReachesTheFrontmostFormThroughTheMessageLoop) {
    TForm form(nullptr);
    form.Show();
    std::vector<std::pair<int, int>> clicks;
    form.OnMouseDown = [&](TObject* Sender, TMouseButton, TShiftState, int X, int Y) {
        EXPECT_EQ(Sender, &form);
        clicks.emplace_back(X, Y);
    };
    std::vector<std::pair<int, TShiftState>> keys;
    form.OnKeyDown = [&](TObject*, WORD& Key, TShiftState Shift) { keys.emplace_back(Key, Shift); };
    std::string error;
    ASSERT_TRUE(
        backend::StartReplay("0 click 20 30\n+40 keydown Shift\n+0 press Left\n"
                             "+0 keyup Shift\n",
                             error))
        << error;
    // The clock has not moved since the script started, so the click at 0 is due and the keys at
    // 40 ms are not.
    Application->ProcessMessages();
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{20, 30}}));
    EXPECT_TRUE(keys.empty());
    AdvanceMs(40);
    Application->ProcessMessages();
    // Shift and Left each go down once. Their releases do not reach OnKeyDown, so there are two
    // entries and not four.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].first, VK_LEFT);
    EXPECT_EQ(keys[1].second, ssShift);
}

// A live script: lines run as they arrive, a bad one is answered and skipped,
// timed ones wait for the clock, and the end of the stream ends the replay.
TEST_F(Backend, ReplayStreamRunsLinesAsTheyArrive) {
    std::vector<std::string> answers;
    backend::SetReplayAnswerSink([&](const std::string& line) { answers.push_back(line); });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    backend::StartReplayStream(fds[0]);
    auto send = [&](const std::string& text) {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    // Gathers events over several drains, since the script comes through a pipe and its events may
    // arrive in pieces. After a timeout it returns what it has, and the caller's size check then
    // fails.
    auto eventually = [&](size_t count) {
        std::vector<backend::Event> got;
        EXPECT_TRUE(Eventually([&] {
            for (backend::Event& e : Drain()) {
                got.push_back(e);
            }
            return got.size() >= count;
        }));
        return got;
    };

    // The clock is well past the start when the first line arrives, yet an untimed line must run
    // at once.
    AdvanceMs(5000);
    send("press a\nfly away\n");
    auto first = eventually(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].key, 'A');
    ASSERT_TRUE(Eventually([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0], "! line 2: unknown command \"fly\"");

    // "+N" counts from the arrival, and a half line waits for its end.
    send("+100 press b\n+0 te");
    // Real time for the backend to take in the complete line before the clock moves. Its 100 ms
    // run from its arrival, so if it arrived after the jump it would still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(Drain().empty());
    AdvanceMs(100);
    send("xt Jörg\n");
    auto later = eventually(3);
    // Down and up for b, then one text event once the two halves "te" and "xt" have been joined by
    // the line end.
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[0].key, 'B');
    EXPECT_EQ(later[2].text, "Jörg");

    // Every line sent has run, but the write end is still open and more could come, so the replay
    // must not end yet.
    EXPECT_TRUE(backend::ReplayRunning());
    ::close(fds[1]);
    EXPECT_TRUE(Eventually([] {
        Drain();
        return !backend::ReplayRunning();
    }));
    ::close(fds[0]);
    // The sink refers to the local answers vector and must be removed before that goes out of
    // scope.
    backend::SetReplayAnswerSink(nullptr);
}

// Clicks and queries by component Name reach the control in its own form, and
// a control that is missing, hidden or disabled is answered, never clicked.
TEST_F(Backend, ReplayFindsControlsByName) {
    Application->Initialize();
    std::vector<std::string> answers;
    backend::SetReplayAnswerSink([&](const std::string& line) { answers.push_back(line); });
    TForm* form = new TForm(Application);
    form->SetBounds(0, 0, 400, 200);
    auto* panel = new TPanel(form);
    panel->Name = "Panel1";
    panel->SetParent(form);
    panel->SetBounds(40, 30, 200, 150);
    auto* button = new TButton(form);
    button->Name = "Knopf";
    button->SetParent(panel);
    button->SetBounds(10, 20, 80, 24);
    button->SetCaption("Los >>");
    auto* next = new TButton(form);
    next->Name = "Danach";
    next->SetParent(panel);
    next->SetBounds(100, 20, 80, 24);
    // Hidden at first, so "click @Danach" can succeed only if the handler of the click before it
    // has already run.
    next->SetVisible(false);
    int clicks = 0, nextClicks = 0;
    // The line after the click must see what the click did.
    button->OnClick = [&](TObject*) {
        ++clicks;
        next->Show();
    };
    next->OnClick = [&](TObject*) { ++nextClicks; };
    auto* hidden = new TButton(form);
    hidden->Name = "Versteckt";
    hidden->SetParent(panel);
    hidden->SetVisible(false);
    auto* off = new TButton(form);
    off->Name = "Aus";
    off->SetParent(panel);
    off->SetBounds(10, 60, 80, 24);
    off->SetEnabled(false);
    auto* under = new TButton(form);
    under->Name = "Drunter";
    under->SetParent(form);
    // Covers x 260 to 300 and y 20 to 40, wholly inside the list placed later at 250,10 with size
    // 100 by 80. The list lies on top and takes the spot.
    under->SetBounds(260, 20, 40, 20);
    auto* list = new TListBox(form);
    list->Name = "Liste";
    list->SetParent(form);
    list->SetBounds(250, 10, 100, 80);
    list->Items()->Add("[HOST]Anna");
    // Tab separates the fields of an answer, so a tab and a backslash inside an item must come out
    // escaped.
    list->Items()->Add("a\tb\\c");
    form->Show();

    std::string error;
    ASSERT_TRUE(
        backend::StartReplay("query @Knopf\nclick @Knopf\nclick @Danach\nclick @Versteckt\n"
                             "click @Aus\nclick @Niemand\nclick @Drunter\nquery @Liste\n"
                             "query @Drunter\n"
                             "query @Niemand\n",
                             error))
        << error;
    // None of the lines has a time, so a single pass runs the whole script without moving the
    // clock.
    Application->ProcessMessages();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(nextClicks, 1);
    // Rectangles are relative to the form: the button at 10,20 in a panel at 40,30 is reported at
    // 50,50. A covered control still has showing=1 but front=0. A failed click is answered with
    // "!", while a query for an unknown name is an ordinary answer.
    const std::vector<std::string> expected = {
        "@Knopf\tshowing=1\tfront=1\tvisible=1\tenabled=1\trect=50,50,80,24\ttext=Los >>",
        "! click @Versteckt: not showing",
        "! click @Aus: not enabled",
        "! click @Niemand: no such control",
        "! click @Drunter: covered",
        "@Liste\tshowing=1\tfront=1\tvisible=1\tenabled=1\trect=250,10,100,80\ttext=\tindex=-1"
        "\titem=[HOST]Anna\titem=a\\tb\\\\c",
        "@Drunter\tshowing=1\tfront=0\tvisible=1\tenabled=1\trect=260,20,40,20\ttext=",
        "@Niemand\tmissing",
    };
    EXPECT_EQ(answers, expected);
    delete form;
    backend::SetReplayAnswerSink(nullptr);
}

TEST_F(Backend, ReplayShotWritesTheFrontWindowAsPpm) {
    std::vector<std::string> answers;
    backend::SetReplayAnswerSink([&](const std::string& line) { answers.push_back(line); });
    backend::WindowState st;
    st.width = 3, st.height = 2, st.visible = true;
    const backend::WindowId win = backend::CreateWindow(st);
    const uint32_t pixels[6] = {0x102030, 0, 0, 0, 0, 0xA0B0C0};
    backend::PresentToWindow(win, 0, 0, 3, 2, pixels, 3 * 4);
    const std::string path = testing::TempDir() + "velmora_shot_" + std::to_string(::getpid());
    std::string error;
    // The path that cannot be written is no script error: StartReplay accepts it, and the failure
    // is answered when the line runs.
    ASSERT_TRUE(backend::StartReplay("shot " + path + "\nshot /nonexistent/dir/x.ppm", error))
        << error;
    // The shot lines run while events are being taken; the events themselves do not matter here.
    Drain();
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header takes 11 bytes and the first pixel 3, hence 14. The four black pixels add 12 zero
    // bytes and the last pixel 3. Rows are written without padding, with red first.
    EXPECT_EQ(file, std::string("P6\n3 2\n255\n\x10\x20\x30", 14) + std::string(12, '\0') +
                        "\xA0\xB0\xC0");
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "shot " + path, "! shot /nonexistent/dir/x.ppm: cannot be written"}));
    std::remove(path.c_str());
    backend::DestroyWindow(win);
    backend::SetReplayAnswerSink(nullptr);
}

// ---- Audio -------------------------------------------------------------------

TEST_F(Backend, AudioRejectsFormatsOutOfRange) {
    auto cb = [](void*, int) {};
    backend::AudioFormat good;
    struct Case {
        int rate, channels, bufferFrames;
    } cases[] = {{7999, 2, 1024},  {192001, 2, 1024}, {44100, 0, 1024},
                 {44100, 9, 1024}, {44100, 2, 63},    {44100, 2, 65537}};
    // Each row moves a single value just past a limit, such as 7999 for the rate or 9 for the
    // channels, so a refusal can be traced to that value. An id of 0 means no stream.
    for (const Case& c : cases) {
        backend::AudioFormat f = good;
        f.rate = c.rate, f.channels = c.channels, f.bufferFrames = c.bufferFrames;
        EXPECT_EQ(backend::OpenAudioStream(f, cb), 0u) << c.rate << " " << c.channels;
    }
    EXPECT_EQ(backend::OpenAudioStream(good, nullptr), 0u);
}

// Headless, a stream is consumed buffer by buffer as the clock passes each
// buffer's start, and not at all while paused or after it is closed.
TEST_F(Backend, PacedStreamFollowsTheClock) {
    backend::AudioFormat f;
    // 480 frames at 48000 a second last 10 ms, which makes the buffer counts below easy to work
    // out.
    f.rate = 48000, f.channels = 2, f.sample = backend::SampleFormat::S16, f.bufferFrames = 480;
    std::atomic<int> calls{0};
    std::atomic<int> tapped{0};
    std::atomic<int> badTap{0};
    const backend::AudioStreamId id = backend::OpenAudioStream(f, [&](void* out, int frames) {
        EXPECT_EQ(frames, 480);
        auto* s = static_cast<int16_t*>(out);
        EXPECT_EQ(s[0], 0);  // arrives silent
        // Numbers the buffers from 1 in their first sample, so the tap can tell whether it sees
        // them filled, in order and without gaps.
        s[0] = static_cast<int16_t>(calls.load() + 1);
        ++calls;
    });
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(backend::AudioStreamIsPaced(id));
    backend::SetAudioTap([&](backend::AudioStreamId from, const void* data, int frames) {
        if (from != id || frames != 480 ||
            static_cast<const int16_t*>(data)[0] != tapped.load() + 1) {
            ++badTap;
        }
        ++tapped;
    });

    // Ten buffers' worth of time passes. None may be asked for, as a stream stays paused until it
    // is told to play.
    AdvanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 0) << "opened paused";

    backend::PauseAudioStream(id, false);
    // Buffer 0 starts at the moment of resuming, so one call comes without any clock step.
    ASSERT_TRUE(Eventually([&] { return calls == 1; }));
    // Each buffer is 10 ms: after 95 ms, buffers 0..9 have started.
    AdvanceMs(95);
    ASSERT_TRUE(Eventually([&] { return calls == 10; }));
    // Now 99 ms after resuming; buffer 10 starts at 100, so the count must stay at 10.
    AdvanceMs(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 10);
    // A clock that jumps is caught up at once.
    AdvanceMs(1001);
    // 99 + 1001 = 1100 ms, so buffers 0 to 110 have started, which makes 111 calls.
    ASSERT_TRUE(Eventually([&] { return calls == 111; }));

    backend::PauseAudioStream(id, true);
    const int paused = calls;
    AdvanceMs(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, paused);
    backend::PauseAudioStream(id, false);
    // Pacing starts afresh on resuming: one buffer at once, not the fifty that the paused 500 ms
    // would have held.
    ASSERT_TRUE(Eventually([&] { return calls == paused + 1; }));

    backend::CloseAudioStream(id);
    const int closed = calls;
    AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, closed);
    // Checked after closing, when no callback is running: each buffer the callback filled also
    // went through the tap.
    EXPECT_EQ(tapped, closed);
    EXPECT_EQ(badTap, 0);
    EXPECT_FALSE(backend::AudioStreamIsPaced(id));
}

}  // namespace
