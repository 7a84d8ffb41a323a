// The application loop, forms over backend windows, the window subset, the
// combo box's selection rules and the timer, all headless.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/backend/backend.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/timing.h"
#include "platform/win/window.h"
#include "tests/support/headless.h"

namespace {

// Before any window exists: these tests never need a display.
const bool kHeadless = test_support::UseHeadless(1280, 1024);

// Keeps a copy of the move, size and end-of-drag messages in the order they reach the form, then
// lets TForm handle them as usual. Tests compare the list with what they did to the window, so
// they see both the number of messages and their order.
class RecordingForm : public TForm {
  public:
    using TForm::TForm;
    // Grows until a test clears it. Tests clear it just before the step they measure, because
    // showing or placing the window may already have added entries.
    std::vector<TMessage> Seen;
    void WndProc(TMessage& M) override {
        // Focus, paint and key messages are left out, so that a test can expect an exact count,
        // such as three entries after one move, one resize and one end of dragging.
        if (M.Msg == WM_MOVE || M.Msg == WM_SIZE || M.Msg == WM_EXITSIZEMOVE) {
            Seen.push_back(M);
        }
        // The copy is taken first, so it holds the parameters as they arrived even if the base
        // class changes M. The call itself keeps the form's normal behaviour.
        TForm::WndProc(M);
    }
    // Counts the recorded messages of one kind since the last clear; a kind that WndProc does not
    // record gives 0.
    int Count(UINT msg) const {
        int n = 0;
        for (const TMessage& m : Seen) {
            n += m.Msg == msg ? 1 : 0;
        }
        return n;
    }
};

// Application, the backend's event queue, its list of message boxes and the clock are shared by
// the whole process. The fixture brings them to a known state around each test, so that one test's
// leftovers do not show up in the next.
class FormsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing below runs
        // against a real display.
        ASSERT_TRUE(kHeadless);
        backend::Init();
        ASSERT_TRUE(backend::IsHeadless());
        Application->ProcessMessages();
        // Events that are still queued may name windows of an earlier test, and would otherwise be
        // counted by this one.
        backend::DiscardEvents();
        backend::ClearMessageBoxes();
        // Application outlives the tests, while the handlers set on it are lambdas that hold
        // references to a test's locals. None may carry over into the next test body.
        Application->OnIdle = nullptr;
        Application->OnException = nullptr;
        Application->OnMessage = nullptr;
        Application->OnActivate = nullptr;
        Application->OnDeactivate = nullptr;
        // The error box test expects this title as its caption.
        Application->Title = "Velmora";
    }
    void TearDown() override {
        Application->ProcessMessages();
        // The timer tests install a clock that reads a local variable by reference; it has to go
        // before another test asks for the time.
        SetClockSource(nullptr);
    }
    // Builds a backend event for a form's window. Backend events name windows by their own id and
    // not by HWND, hence the lookup. What x and y mean depends on the type: a position for Moved,
    // a size for Resized, a client point for the mouse events. Callers fill in key, mods and
    // button themselves.
    static backend::Event Ev(backend::EventType type, HWND h, int x = 0, int y = 0) {
        backend::Event ev;
        ev.type = type;
        ev.window = BackendWindowOf(h);
        ev.x = x;
        ev.y = y;
        return ev;
    }
};

// HandleMessage runs one turn of the loop: it handles a message if there is one, and otherwise
// calls OnIdle and sleeps if Done is still true. The test takes both ways out of the idle step.
TEST_F(FormsTest, IdleDoneFalseRepeatsAndDoneTrueWaitsForTheNextMessage) {
    int calls = 0;
    // Captured by reference, so the same handler serves both halves of the test.
    bool leaveDone = false;
    Application->OnIdle = [&](TObject*, bool& Done) {
        ++calls;
        // Done comes in as true on every call, whatever the last call left there, so a handler
        // that ignores it lets the loop sleep.
        EXPECT_TRUE(Done);
        Done = leaveDone;
    };
    // The queue is empty, so each of the five turns is an idle call. If Done false were ignored,
    // the first turn would block with nothing to wake it.
    for (int i = 0; i < 5; ++i) {
        Application->HandleMessage();
    }
    EXPECT_EQ(calls, 5);

    // Done true: one idle call, then the loop sleeps until a message comes.
    leaveDone = true;
    calls = 0;
    std::atomic<bool> ran{false};
    // The call is queued from a second thread, because the thread that runs the loop is asleep
    // inside HandleMessage by then.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        Application->QueueCall([&] { ran = true; });
    });
    // The poster's 60 ms may have begun slightly before this point, so the check below asks for 50
    // ms and leaves a margin.
    const auto start = std::chrono::steady_clock::now();
    Application->HandleMessage();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the checks: the thread uses locals of this test, and destroying a thread that
    // is still joinable ends the process.
    poster.join();
    EXPECT_EQ(calls, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    // The wait only wakes the loop; the message is handled by the next turn.
    EXPECT_FALSE(ran);
    // This turn finds the queued call waiting and runs it instead of idling, so calls stays at 1.
    Application->HandleMessage();
    EXPECT_TRUE(ran);
    EXPECT_EQ(calls, 1);
}

TEST_F(FormsTest, ProcessMessagesDispatchesInjectedEventsThroughOnMessageToTheForm) {
    RecordingForm form(nullptr);
    form.Show();
    const HWND h = form.Handle();
    std::vector<UINT> viaOnMessage;
    bool swallowKeys = false;
    Application->OnMessage = [&](TMsg& Msg, bool& Handled) {
        EXPECT_EQ(Msg.hwnd, h);
        viaOnMessage.push_back(Msg.message);
        // Setting Handled ends the message's way here. While swallowKeys is false each message
        // goes on to the form.
        Handled = swallowKeys && Msg.message == WM_KEYDOWN;
    };
    std::vector<int> keys;
    form.OnKeyDown = [&](TObject* Sender, WORD& Key, TShiftState Shift) {
        EXPECT_EQ(Sender, &form);
        EXPECT_EQ(Shift, ssShift);
        keys.push_back(Key);
    };
    // ProcessMessages empties the queue and returns without an idle step, so this counter has to
    // stay at 0.
    int idle = 0;
    Application->OnIdle = [&](TObject*, bool&) { ++idle; };

    backend::Event key = Ev(backend::EventType::KeyDown, h);
    key.key = VK_LEFT;
    // Arrives at OnKeyDown as ssShift, which the handler above checks.
    key.mods = 1;
    backend::InjectEvent(key);
    backend::InjectEvent(Ev(backend::EventType::Moved, h, 40, 50));
    backend::InjectEvent(Ev(backend::EventType::Resized, h, 300, 200));
    backend::InjectEvent(Ev(backend::EventType::MoveSizeEnded, h));
    // The injected events are still waiting in the queue, so this removes just what Show caused.
    form.Seen.clear();
    Application->ProcessMessages();

    EXPECT_EQ(idle, 0);
    EXPECT_EQ(keys, std::vector<int>{VK_LEFT});
    // Fatal on purpose, since the lines below index the first three entries.
    ASSERT_EQ(form.Seen.size(), 3u);
    EXPECT_EQ(form.Seen[0].Msg, WM_MOVE);
    EXPECT_EQ(GET_X_LPARAM(form.Seen[0].LParam), 40);
    EXPECT_EQ(GET_Y_LPARAM(form.Seen[0].LParam), 50);
    EXPECT_EQ(form.Seen[1].Msg, WM_SIZE);
    EXPECT_EQ(LOWORD(form.Seen[1].LParam), 300);
    EXPECT_EQ(HIWORD(form.Seen[1].LParam), 200);
    EXPECT_EQ(form.Seen[2].Msg, WM_EXITSIZEMOVE);
    // Other messages may follow the injected ones, so only the first four are compared. The min
    // keeps the end iterator inside the vector if fewer arrived, and the comparison then fails
    // instead of reading past the end.
    const std::vector<UINT> firstFour(
        viaOnMessage.begin(), viaOnMessage.begin() + std::min<size_t>(4, viaOnMessage.size()));
    EXPECT_EQ(firstFour, (std::vector<UINT>{WM_KEYDOWN, WM_MOVE, WM_SIZE, WM_EXITSIZEMOVE}));

    // Handled by OnMessage: the form never sees it.
    swallowKeys = true;
    backend::InjectEvent(key);
    Application->ProcessMessages();
    EXPECT_EQ(keys.size(), 1u);
}

// An exception is raised in turn from the idle step, a key handler, a resize handler, a queued
// call and a timer. Each has to arrive at OnException with its message, and the loop has to go on
// with the next piece of work.
TEST_F(FormsTest, ExceptionsFromEveryKindOfHandlerReachOnExceptionAndTheLoopGoesOn) {
    RecordingForm form(nullptr);
    form.Show();
    Application->ProcessMessages();
    const HWND h = form.Handle();
    std::vector<std::string> caught;
    std::vector<TObject*> senders;
    Application->OnException = [&](TObject* Sender, Exception& E) {
        caught.push_back(E.Message);
        senders.push_back(Sender);
    };

    // Idle.
    int idleCalls = 0;
    // The first call throws and the second returns, so a count of 2 shows that the loop still
    // calls the handler after an exception. Done is false so that the second turn does not sleep.
    Application->OnIdle = [&](TObject*, bool& Done) {
        Done = false;
        if (++idleCalls == 1) {
            throw Exception("idle failed");
        }
    };
    Application->HandleMessage();
    Application->HandleMessage();
    EXPECT_EQ(idleCalls, 2);
    Application->OnIdle = nullptr;

    // An event handler, with a std::exception.
    form.OnKeyDown = [](TObject*, WORD&, TShiftState) { throw std::runtime_error("key failed"); };
    backend::Event key = Ev(backend::EventType::KeyDown, h);
    key.key = 'A';
    backend::InjectEvent(key);
    // A message handler of the form, then a queued call.
    form.OnResize = [](TObject*) { throw Exception("resize failed"); };
    backend::InjectEvent(Ev(backend::EventType::Resized, h, 10, 10));
    // The second queued call sets a flag. It runs in the same ProcessMessages as the one that
    // throws, which shows that an exception does not drop the rest of the queue.
    Application->QueueCall([] { throw Exception("queued failed"); });
    bool after = false;
    Application->QueueCall([&] { after = true; });
    Application->ProcessMessages();

    // A timer.
    uint64_t now = 1'000'000;
    // The clock counts microseconds while timer intervals are in milliseconds. It is replaced
    // before the timer exists, so the first due time is already taken from the fake clock.
    SetClockSource([&] { return now; });
    TTimer timer(nullptr);
    timer.SetInterval(10);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) {
        ++ticks;
        throw Exception("timer failed");
    };
    // 10'000 microseconds are exactly one interval of 10 ms. Advancing twice gives two ticks, so a
    // handler that throws does not stop its timer.
    now += 10'000;
    Application->ProcessMessages();
    now += 10'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 2);

    EXPECT_EQ(caught, (std::vector<std::string>{"idle failed", "key failed", "resize failed",
                                                "queued failed", "timer failed", "timer failed"}));
    // The sender is the object whose handler threw. The indices follow the list above: 0 is the
    // idle call, 2 the resize and 4 the first tick.
    EXPECT_EQ(senders[0], Application);
    EXPECT_EQ(senders[2], &form);
    EXPECT_EQ(senders[4], &timer);
    EXPECT_TRUE(after);
    // With OnException set, the handler replaces the error box.
    EXPECT_TRUE(backend::MessageBoxes().empty());
}

// SetUp has cleared OnException, so the loop falls back to a message box with the application's
// title. The carriage return in the text has to come through unchanged.
TEST_F(FormsTest, WithoutOnExceptionTheMessageIsShownInAnErrorBox) {
    Application->QueueCall([] { throw Exception("Line one\rLine two"); });
    Application->ProcessMessages();
    ASSERT_EQ(backend::MessageBoxes().size(), 1u);
    EXPECT_EQ(backend::MessageBoxes()[0].text, "Line one\rLine two");
    EXPECT_EQ(backend::MessageBoxes()[0].caption, "Velmora");
    EXPECT_EQ(backend::MessageBoxes()[0].kind, backend::MessageBoxKind::Error);
}

// Without a display nobody can press a button, so a box is noted in a list and answered at once:
// IDOK for MB_OK, IDYES for MB_YESNO. The icon flag decides the recorded kind.
TEST_F(FormsTest, MessageBoxesAreRecordedAsGivenAndAnsweredWithTheFirstButton) {
    struct Case {
        UINT flags;
        int answer;
        backend::MessageBoxKind kind;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, IDOK, backend::MessageBoxKind::Error},
        {MB_YESNO | MB_ICONWARNING, IDYES, backend::MessageBoxKind::Warning},
        {MB_OK | MB_ICONINFORMATION, IDOK, backend::MessageBoxKind::Info},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that entry 0 is the box of this case.
        backend::ClearMessageBoxes();
        EXPECT_EQ(
            MessageBox(nullptr, "TWDirectX.StartAll - Creating Primary\r", "Exception", c.flags),
            c.answer);
        ASSERT_EQ(backend::MessageBoxes().size(), 1u);
        EXPECT_EQ(backend::MessageBoxes()[0].text, "TWDirectX.StartAll - Creating Primary\r");
        EXPECT_EQ(backend::MessageBoxes()[0].caption, "Exception");
        EXPECT_EQ(backend::MessageBoxes()[0].kind, c.kind);
    }
}

TEST_F(FormsTest, FocusEventsActivateAndDeactivateTheApplicationOnce) {
    TForm a(nullptr), b(nullptr);
    a.Show();
    b.Show();
    std::vector<std::string> log;
    Application->OnActivate = [&](TObject*) { log.push_back("app+"); };
    Application->OnDeactivate = [&](TObject*) { log.push_back("app-"); };
    a.OnActivate = [&](TObject*) { log.push_back("a+"); };
    a.OnDeactivate = [&](TObject*) { log.push_back("a-"); };
    // Both events are queued before the loop runs. The focus passes from a to b without the
    // application becoming inactive in between, so OnActivate of the application fires once.
    backend::InjectEvent(Ev(backend::EventType::FocusGained, a.Handle()));
    backend::InjectEvent(Ev(backend::EventType::FocusGained, b.Handle()));
    Application->ProcessMessages();
    EXPECT_TRUE(Application->Active());
    EXPECT_EQ(Screen->ActiveForm(), &b);
    // b losing the focus leaves none with it: the application deactivates.
    backend::InjectEvent(Ev(backend::EventType::FocusLost, a.Handle()));
    // The form a is no longer the active one, so its FocusLost adds nothing to the log. The one
    // for b then gives the single "app-".
    backend::InjectEvent(Ev(backend::EventType::FocusLost, b.Handle()));
    Application->ProcessMessages();
    EXPECT_FALSE(Application->Active());
    EXPECT_EQ(log, (std::vector<std::string>{"app+", "a+", "a-", "app-"}));
}

TEST_F(FormsTest, BoundsAndStylesReachTheBackendWindowAndProduceMessages) {
    RecordingForm form(nullptr);
    // Style, position, size and caption are set before the first use of Handle(), so the checks
    // below also show that a window takes over what was set ahead of it.
    form.SetBorderStyle(bsSingle);
    form.BorderIcons = biSystemMenu | biMinimize;
    form.Position = poScreenCenter;
    form.SetClientWidth(640);
    form.SetClientHeight(480);
    form.SetCaption("Velmora");
    const HWND h = form.Handle();
    const backend::WindowId id = BackendWindowOf(h);
    form.Show();

    int fl = 0, ft = 0, fr = 0, fb = 0;
    // The frame's width on each side, needed because the form's Left, Top and Width describe the
    // outer rectangle while the backend reports the client area.
    backend::FrameInsets(backend::Border::Single, fl, ft, fr, fb);
    int l = 0, t = 0, w = 0, hgt = 0;
    ASSERT_TRUE(backend::ClientBounds(id, l, t, w, hgt));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hgt, 480);
    EXPECT_EQ(form.Width(), 640 + fl + fr);
    // The outer rectangle is centred, frame included. Without a frame this would be (1280 - 640) /
    // 2 = 320.
    EXPECT_EQ(form.Left(), (1280 - form.Width()) / 2);
    EXPECT_EQ(l, form.Left() + fl);
    EXPECT_EQ(t, form.Top() + ft);
    backend::WindowState st = backend::GetWindowState(id);
    EXPECT_EQ(st.border, backend::Border::Single);
    EXPECT_TRUE(st.visible);
    EXPECT_EQ(st.title, "Velmora");

    // What a full-screen start does to the form, and what its stop gives back.
    const TRect saved = form.BoundsRect();
    form.Seen.clear();
    form.SetBorderStyle(bsNone);
    form.SetFormStyle(fsStayOnTop);
    form.SetWindowState(wsMaximized);
    // Changing border, style and state must keep the window, because other code may hold the
    // handle across the switch.
    EXPECT_EQ(form.Handle(), h);
    st = backend::GetWindowState(id);
    EXPECT_EQ(st.border, backend::Border::None);
    EXPECT_TRUE(st.topmost);
    EXPECT_TRUE(st.maximized);
    RECT rc;
    ASSERT_TRUE(GetClientRect(h, &rc));
    // With no border the client area is the whole headless screen, and its origin is the screen's
    // corner.
    EXPECT_EQ(rc.right, 1280);
    EXPECT_EQ(rc.bottom, 1024);
    POINT origin;
    ASSERT_TRUE(ClientToScreen(h, &origin));
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    ASSERT_FALSE(form.Seen.empty());
    // The last message is the one that counts for a handler that reads the size from it: it has to
    // carry the final 1280 and the maximized flag.
    EXPECT_EQ(form.Seen.back().Msg, WM_SIZE);
    EXPECT_EQ(form.Seen.back().WParam, SIZE_MAXIMIZED);
    EXPECT_EQ(LOWORD(form.Seen.back().LParam), 1280);
    // A topmost window comes first in the list of top-level windows.
    EXPECT_EQ(TopLevelWindows().front(), h);

    form.Seen.clear();
    // The bounds are set last, when the window is no longer maximized, so the saved rectangle is
    // applied to a normal window.
    form.SetBorderStyle(bsSizeable);
    form.SetWindowState(wsNormal);
    form.SetFormStyle(fsNormal);
    form.SetBounds(saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top);
    st = backend::GetWindowState(id);
    EXPECT_EQ(st.border, backend::Border::Sizeable);
    EXPECT_FALSE(st.topmost);
    EXPECT_FALSE(st.maximized);
    EXPECT_EQ(form.ClientWidth(), 640);
    EXPECT_EQ(form.ClientHeight(), 480);
    ASSERT_TRUE(backend::ClientBounds(id, l, t, w, hgt));
    // fl and ft were read for the single border, but the border is now sizeable. The check
    // therefore also needs both frames to have the same left and top insets.
    EXPECT_EQ(l, saved.left + fl);
    EXPECT_EQ(t, saved.top + ft);
    // Several of the steps above may each send a message, so only a lower bound is checked.
    EXPECT_GE(form.Count(WM_SIZE), 1);
    EXPECT_GE(form.Count(WM_MOVE), 1);

    // Moving from code: one WM_MOVE, at once, with the new client origin.
    form.Seen.clear();
    form.SetLeft(form.Left() + 7);
    ASSERT_EQ(form.Seen.size(), 1u);
    EXPECT_EQ(form.Seen[0].Msg, WM_MOVE);
    EXPECT_EQ(GET_X_LPARAM(form.Seen[0].LParam), saved.left + 7 + fl);
    // The backend may report the same move through its queue. That report must not reach the form
    // as a second WM_MOVE.
    Application->ProcessMessages();
    EXPECT_EQ(form.Seen.size(), 1u);
}

TEST_F(FormsTest, HandlesAreStableAndNeverReused) {
    // On the heap, so that the test can destroy it midway and go on using the old handle value.
    auto* a = new TForm(nullptr);
    const HWND ha = a->Handle();
    a->SetBorderStyle(bsNone);
    a->SetWindowState(wsMaximized);
    a->SetBorderStyle(bsSizeable);
    a->SetWindowState(wsNormal);
    EXPECT_EQ(a->Handle(), ha);
    EXPECT_TRUE(IsWindow(ha));
    TForm b(nullptr);
    EXPECT_NE(b.Handle(), ha);
    delete a;
    EXPECT_FALSE(IsWindow(ha));
    // A handle whose form is gone maps to window id 0, and calls that take it return false.
    EXPECT_EQ(BackendWindowOf(ha), 0u);
    RECT rc;
    EXPECT_FALSE(GetClientRect(ha, &rc));
    // Created after a was destroyed, when a scheme that reuses freed slots or addresses could hand
    // out the old value again.
    TForm c(nullptr);
    EXPECT_NE(c.Handle(), ha);
}

TEST_F(FormsTest, ClientRectsAndScreenPointsAgreeWithTheBackendForFormsAndControls) {
    TForm form(nullptr);
    form.SetBounds(100, 80, 400, 300);
    form.Show();
    // The form is passed as owner, so it frees the panel and the combo box; the test does not
    // delete them. SetParent is a separate matter and decides whose client area the positions
    // count from.
    auto* panel = new TWinControl(&form);
    panel->SetParent(&form);
    panel->SetBounds(20, 30, 200, 150);
    auto* inner = new TComboBox(&form);
    inner->SetParent(panel);
    inner->SetBounds(5, 6, 120, 21);

    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(BackendWindowOf(form.Handle()), l, t, w, h);
    RECT rc;
    ASSERT_TRUE(GetClientRect(form.Handle(), &rc));
    EXPECT_EQ(rc.right, w);
    EXPECT_EQ(rc.bottom, h);
    EXPECT_EQ(form.ClientWidth(), w);

    ASSERT_TRUE(GetClientRect(inner->Handle(), &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right, 120);
    EXPECT_EQ(rc.bottom, 21);
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(inner->Handle(), &p));
    // Offsets add up along the chain of parents: 20 for the panel, 5 for the combo box and 1 for
    // the point make 26 pixels right of the form's client origin, and 30 + 6 + 2 make 38 down.
    EXPECT_EQ(p.x, l + 20 + 5 + 1);
    EXPECT_EQ(p.y, t + 30 + 6 + 2);
    const TPoint viaControl = inner->ClientToScreen(TPoint{1, 2});
    EXPECT_EQ(viaControl.x, p.x);
    EXPECT_EQ(viaControl.y, p.y);
    // The result is the form and not the panel in between. Child controls share the form's backend
    // window and have no window of their own there.
    EXPECT_EQ(GetAncestorWindow(inner->Handle()), form.Handle());
    EXPECT_EQ(BackendWindowOf(inner->Handle()), BackendWindowOf(form.Handle()));

    // Moving the form and the panel moves the child's screen rectangle.
    form.SetLeft(150);
    panel->SetLeft(40);
    p = POINT{0, 0};
    ASSERT_TRUE(ClientToScreen(inner->Handle(), &p));
    // Read again because the form has moved; the old l no longer holds.
    backend::ClientBounds(BackendWindowOf(form.Handle()), l, t, w, h);
    EXPECT_EQ(p.x, l + 40 + 5);
    // The inverse of ClientToScreen, so the point comes back to 0, 0.
    ASSERT_TRUE(ScreenToClient(inner->Handle(), &p));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST_F(FormsTest, InvalidationRepaintsTheBackgroundOverAnEarlierFrame) {
    TForm form(nullptr);
    form.SetBorderStyle(bsNone);
    form.SetBounds(10, 10, 64, 48);
    // A TColor holds red in its low byte: $B47241 is blue B4, green 72, red 41. Window pixels are
    // 0xRRGGBB, so the same colour reads as 0x4172B4 below.
    form.SetColor(static_cast<TColor>(11825729));  // $B47241
    form.Show();
    const backend::WindowId id = BackendWindowOf(form.Handle());
    Application->ProcessMessages();
    int w = 0, h = 0;
    std::vector<uint32_t> px = backend::ReadWindow(id, w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(px.size(), 64u * 48u);
    const uint32_t background = 0x4172B4;
    EXPECT_EQ(px[0], background);
    EXPECT_EQ(px.back(), background);

    // A frame presented over it stays until the window is invalidated.
    const std::vector<uint32_t> red(64 * 48, 0xFF0000);
    // The last argument is the length of a row in bytes: 64 pixels of 4 bytes.
    backend::PresentToWindow(id, 0, 0, 64, 48, red.data(), 64 * 4);
    // Screen point (20, 20) lies inside the window, which starts at (10, 10) and is 64 by 48.
    EXPECT_EQ(backend::ReadScreen()[static_cast<size_t>(20) * 1280 + 20], 0xFF0000u);
    // A null rectangle stands for the whole client area, and the non-zero last argument asks for
    // the background to be erased.
    InvalidateRect(form.Handle(), nullptr, 1);
    Application->ProcessMessages();
    px = backend::ReadWindow(id, w, h);
    EXPECT_EQ(px[100], background);
    EXPECT_EQ(backend::ReadScreen()[static_cast<size_t>(20) * 1280 + 20], background);
}

TEST_F(FormsTest, MouseInputReachesTheControlUnderItAndSetsItsCursor) {
    TForm form(nullptr);
    // Without a border and at the screen's corner, the client area starts at 0, 0 and no frame has
    // to be allowed for.
    form.SetBorderStyle(bsNone);
    form.SetBounds(0, 0, 200, 100);
    form.Show();
    auto* link = new TWinControl(&form);
    link->SetParent(&form);
    link->SetBounds(50, 20, 80, 16);
    link->Cursor = crHandPoint;
    std::vector<std::pair<int, int>> moves;
    int clicks = 0;
    link->OnMouseMove = [&](TObject*, TShiftState, int X, int Y) { moves.emplace_back(X, Y); };
    link->OnClick = [&](TObject*) { ++clicks; };
    const HWND h = form.Handle();

    // The point is given in the form's coordinates and the control gets it in its own: 60 - 50 =
    // 10 and 25 - 20 = 5. The press and release at the same point add no further move.
    backend::InjectEvent(Ev(backend::EventType::MouseMove, h, 60, 25));
    backend::Event down = Ev(backend::EventType::MouseDown, h, 60, 25);
    down.button = 1;
    // A copy of the press, so the release has the same point and button and the pair makes one
    // click.
    backend::Event up = down;
    up.type = backend::EventType::MouseUp;
    backend::InjectEvent(down);
    backend::InjectEvent(up);
    Application->ProcessMessages();
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{10, 5}}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Hand);

    // Screen.Cursor overrides the control's; crDefault gives it back.
    Screen->SetCursor(crHourGlass);
    // The new cursor is in force at once, before any message is processed.
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Wait);
    backend::InjectEvent(Ev(backend::EventType::MouseMove, h, 61, 25));
    Application->ProcessMessages();
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Wait);
    Screen->SetCursor(crDefault);
    // This point is outside the link, so the form's own cursor applies.
    backend::InjectEvent(Ev(backend::EventType::MouseMove, h, 5, 5));
    Application->ProcessMessages();
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Arrow);
    EXPECT_EQ(Screen->Width(), 1280);
    EXPECT_EQ(Screen->Height(), 1024);
}

TEST_F(FormsTest, ComboBoxSelectionFromCodeFiresNoChangeButTheUsersDoes) {
    // The combo box has no parent and is not shown: its selection rules have to work without a
    // window.
    TComboBox combo(nullptr);
    combo.Style = csDropDownList;
    int changes = 0;
    combo.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &combo);
        ++changes;
    };
    combo.Items()->Add("Windowed");
    combo.Items()->Add("640 x 480 x 16");
    combo.Items()->Add("800 x 600 x 32");
    EXPECT_EQ(combo.ItemIndex(), -1);
    combo.SetItemIndex(1);
    EXPECT_EQ(combo.ItemIndex(), 1);
    EXPECT_EQ(combo.Text(), "640 x 480 x 16");
    // Three items have the indices 0 to 2, so 3 is out of range. It clears the selection instead
    // of raising an error or stopping at the last item.
    combo.SetItemIndex(3);
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(changes, 0);

    combo.SelectByUser(2);
    EXPECT_EQ(combo.ItemIndex(), 2);
    EXPECT_EQ(changes, 1);
    // Picking the item that is already selected counts as a choice too and fires OnChange again.
    combo.SelectByUser(2);
    EXPECT_EQ(changes, 2);

    // Deleting the selected item, or clearing the list, leaves nothing selected. Both are changes
    // from code, so the count stays at 2.
    combo.Items()->Delete(2);
    EXPECT_EQ(combo.ItemIndex(), -1);
    combo.SetItemIndex(0);
    combo.Items()->Clear();
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(changes, 2);
}

TEST_F(FormsTest, TimerFiresFromTheLoopOncePerElapsedIntervalWhileEnabled) {
    uint64_t now = 5'000'000;
    SetClockSource([&] { return now; });
    TTimer timer(nullptr);
    // Disabled first, to show that time passing while it is off produces no tick.
    timer.SetEnabled(false);
    timer.SetInterval(700);
    int ticks = 0;
    timer.OnTimer = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &timer);
        ++ticks;
    };
    now += 800'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 0);
    // -1 means that no timer is waiting, so the loop has no timeout to keep.
    EXPECT_EQ(TimersNextDueMs(), -1);

    timer.SetEnabled(true);
    // The interval starts when the timer is enabled. The 800 ms that passed while it was off do
    // not count.
    EXPECT_EQ(TimersNextDueMs(), 700);
    // 699 ms, one short of the interval; the next step adds the missing one.
    now += 699'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 0);
    now += 1'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 1);
    // A busy loop that missed several intervals gets one tick, as WM_TIMER does.
    now += 3 * 700'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 2);

    // The idle step's wait ends when the timer is due.
    Application->OnIdle = [&](TObject*, bool&) { now += 700'000; };
    // The handler moves the fake clock on by a full interval, so the timer is due once the idle
    // step is over. The first turn idles and the second can deliver the tick, which takes the
    // count from 2 to 3.
    Application->HandleMessage();
    Application->HandleMessage();
    EXPECT_EQ(ticks, 3);
    Application->OnIdle = nullptr;

    timer.SetEnabled(false);
    now += 10 * 700'000;
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 3);
}

struct StartForm;
StartForm* gStartForm = nullptr;
struct StartForm : TForm {
    // The handler compares the global with the object itself. It is installed in the constructor,
    // so CreateForm has to store the new form in the reference and fire OnCreate afterwards for
    // seenSelf to become true.
    explicit StartForm(TComponent* AOwner) : TForm(AOwner) {
        OnCreate = [this](TObject*) { seenSelf = gStartForm == this; };
    }
    bool seenSelf = false;
};

// Runs last: Run ends the application's loop for good (Terminate).
TEST_F(FormsTest, CreateFormMakesTheMainFormAndRunLoopsUntilTerminate) {
    Application->CreateForm(gStartForm);
    StartForm* form = gStartForm;
    ASSERT_NE(form, nullptr);
    // OnCreate already saw the reference set.
    EXPECT_TRUE(form->seenSelf);
    // The first form made by CreateForm becomes the main form. Application owns it, so the test
    // does not delete it.
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_EQ(form->Owner(), Application);

    int idle = 0;
    bool shownBeforeIdle = false;
    Application->OnIdle = [&](TObject*, bool& Done) {
        // Nothing here calls Show: Run has to make the main form visible. The flag is rewritten on
        // each call, so the check after Run tells the state at the last one.
        shownBeforeIdle = form->Visible();
        // Keeps the loop turning without messages, so that the 50 idle calls follow one another
        // without a sleep.
        Done = false;
        if (++idle == 50) {
            Application->Terminate();
        }
    };
    Application->Run();
    // Exactly 50: after Terminate the loop makes no further idle call.
    EXPECT_EQ(idle, 50);
    EXPECT_TRUE(shownBeforeIdle);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(Application->ExeName().empty());
    EXPECT_EQ(Application->ExeName().front(), '/');
    // Afterwards MainForm() is null, so form is not used again below.
    DoneApplication();
    EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
