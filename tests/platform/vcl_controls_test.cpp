// The standard controls driven as a player drives them: mouse and keyboard
// events injected into the headless back end and handled by the message loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/jpeg.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/window.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"

namespace {

// Initialised before main runs, so the headless back end is chosen before a fixture calls
// backend::Init(). SetUp stops the test if this failed, and so no real window is opened.
const bool kHeadless = test_support::UseHeadless(1280, 1024);

// These values go unchanged into Event::mods, for the key press and its release alike.
constexpr int kShift = 1;
constexpr int kCtrl = 2;

// One input step: a key press (vk with modifiers), typed text, or both.
struct Input {
    // Zero stands for no key, and Press then sends no key events. In the same way an empty text
    // sends no Text event.
    int vk = 0;
    int mods = 0;
    std::string text;
};

// Key events without text: K('A', kCtrl) reaches the edit as a shortcut and types no letter.
Input K(int vk, int mods = 0) {
    return Input{vk, mods, {}};
}
// Text without key events. One string may hold several characters, and the edit handles them one
// by one: T("abc") fires OnChange three times.
Input T(const std::string& text) {
    return Input{0, 0, text};
}

// Gives each test a fresh, visible form and helpers that turn a player's action into back end
// events. Application and Screen are globals that outlive a test, so whatever SetUp or a test
// changes on them has to be put back in TearDown.
class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        backend::Init();
        ASSERT_TRUE(backend::IsHeadless());
        // Handles what is still queued, then drops waiting events, so that input left from an
        // earlier test can't reach the new form.
        Application->ProcessMessages();
        backend::DiscardEvents();
        // Exceptions reported here would otherwise not show up in the test's own checks. Their
        // messages are kept, and TearDown fails the test if there are any.
        Application->OnException = [this](TObject*, Exception& E) { Errors.push_back(E.Message); };
        Form = new TForm(nullptr);
        Form->SetBorderStyle(bsSingle);
        // Tests count on this client size: the alignment test expects a width of 640 and, below a
        // 40 pixel panel, a height of 440.
        Form->SetClientWidth(640);
        Form->SetClientHeight(480);
        Form->Font->Name = "Verdana";
        // A negative Height gives the character height in pixels without the internal leading.
        // Controls that keep ParentFont take this font over, so text sizes in the tests depend on
        // it.
        Form->Font->Height = -13;
        Form->Font->Color = clBlack;
        Form->Show();
        // The messages caused by showing the form are handled here, before a test sends its first
        // input.
        Application->ProcessMessages();
    }
    void TearDown() override {
        // Also frees the controls that Make created, since the form owns them. The exception
        // handler is still in place for this and for the messages that follow; it is removed
        // afterwards because it captures this fixture.
        delete Form;
        Application->ProcessMessages();
        Application->OnException = nullptr;
        Screen->SetCursor(crDefault);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    // Takes the event by value to fill in the form's window. The message loop runs before it
    // returns, so a test can check the outcome right after the call.
    void Send(backend::Event ev) {
        ev.window = BackendWindowOf(Form->Handle());
        backend::InjectEvent(ev);
        Application->ProcessMessages();
    }
    void Move(int x, int y) {
        backend::Event ev;
        ev.type = backend::EventType::MouseMove;
        ev.x = x, ev.y = y;
        Send(ev);
    }
    void Button(backend::EventType type, int x, int y) {
        backend::Event ev;
        ev.type = type;
        ev.x = x, ev.y = y;
        ev.button = 1;
        Send(ev);
    }
    // A left click at a point of the form's client area.
    void Click(int x, int y) {
        // The pointer gets there before the button goes down, as with a real mouse.
        Move(x, y);
        Button(backend::EventType::MouseDown, x, y);
        Button(backend::EventType::MouseUp, x, y);
    }
    // The centre of a control, in form client coordinates.
    void ClickOn(TControl* c, int dx = -1, int dy = -1) {
        // A negative dx or dy means the middle of that axis; otherwise it is an offset from the
        // control's own corner. Going through screen coordinates makes this work for nested
        // parents too. For an edit at (20, 20), ClickOn(edit, 2, 10) clicks the form at (22, 30).
        const TPoint p = Form->ScreenToClient(
            c->ClientToScreen(TPoint{dx < 0 ? c->Width() / 2 : dx, dy < 0 ? c->Height() / 2 : dy}));
        Click(p.x, p.y);
    }
    // The event carries no pointer position, so tests call Move first to put the mouse over the
    // control that should scroll. Negative steps scroll down: Wheel(-1) takes a list from top row
    // 0 to 3.
    void Wheel(int steps) {
        backend::Event ev;
        ev.type = backend::EventType::MouseWheel;
        ev.y = steps;
        Send(ev);
    }
    // Sends the key down and up first, then the text, each handled before the next is injected.
    // The same event object serves for the release, so key and modifiers match.
    void Press(const Input& in) {
        if (in.vk != 0) {
            backend::Event ev;
            ev.type = backend::EventType::KeyDown;
            ev.key = in.vk;
            ev.mods = in.mods;
            Send(ev);
            ev.type = backend::EventType::KeyUp;
            Send(ev);
        }
        if (!in.text.empty()) {
            backend::Event ev;
            ev.type = backend::EventType::Text;
            ev.text = in.text;
            Send(ev);
        }
    }
    void Play(const std::vector<Input>& inputs) {
        for (const Input& in : inputs) {
            Press(in);
        }
    }

    template <typename T>
    T* Make(TWinControl* parent, int left, int top, int width, int height) {
        // The form is the owner and frees the control, while parent decides where it is shown and
        // what left and top are relative to. A test may still delete a control earlier, as the
        // edit cases do.
        T* c = new T(Form);
        c->SetParent(parent);
        c->SetBounds(left, top, width, height);
        return c;
    }

    TForm* Form = nullptr;
    std::vector<std::string> Errors;
};

// One edit scenario: the starting state, the inputs and the expected state after them. Positions
// and lengths count characters, not bytes, so the caret after "Grü" is 3. A maxLength of 0 means
// no limit, and changes counts the OnChange calls caused by the inputs alone.
struct EditCase {
    const char* name;
    std::string initial;
    int maxLength;
    bool readOnly;
    std::vector<Input> inputs;
    std::string text;
    int selStart;
    int selLength;
    int changes;
};

// Each case plays its inputs into a new edit. In "only what fits of a longer text", End and
// Shift+Left select the c of "abc"; typing replaces it, and with a limit of 4 the remaining "ab"
// leaves room for X and Y but not Z, which makes two changes. In the case of Left without Shift,
// the selection from 2 to 4 collapses to 2, not 1, so the dash gives "ab-cd".
TEST_F(ControlsTest, EditCaretSelectionAndMaxLength) {
    // clang-format off
    const std::vector<EditCase> cases = {
        {"typing", "", 0, false, {T("abc")}, "abc", 3, 0, 3},
        {"limit stops typing", "", 3, false, {T("a"), T("b"), T("c"), T("d")}, "abc", 3, 0, 3},
        {"limit counts characters, not bytes", "", 3, false,
         {T("ä"), T("ö"), T("ü"), T("ß")}, "äöü", 3, 0, 3},
        {"a replaced selection makes room", "abc", 3, false,
         {K(VK_HOME), K(VK_RIGHT), K(VK_RIGHT, kShift), T("X")}, "aXc", 2, 0, 1},
        {"only what fits of a longer text", "abc", 4, false,
         {K(VK_END), K(VK_LEFT, kShift), T("XYZ")}, "abXY", 4, 0, 2},
        {"shift selects leftwards", "Grüße", 0, false,
         {K(VK_END), K(VK_LEFT, kShift), K(VK_LEFT, kShift)}, "Grüße", 3, 2, 0},
        {"left without shift drops the selection at its start", "abcd", 0, false,
         {K(VK_END), K(VK_LEFT, kShift), K(VK_LEFT, kShift), K(VK_LEFT), T("-")}, "ab-cd", 3, 0, 1},
        {"backspace removes a whole umlaut", "Grüß", 0, false, {K(VK_END), K(VK_BACK)}, "Grü", 3, 0, 1},
        {"delete at the start", "äb", 0, false, {K(VK_HOME), K(VK_DELETE)}, "b", 0, 0, 1},
        {"backspace at the start does nothing", "ab", 0, false, {K(VK_HOME), K(VK_BACK)}, "ab", 0, 0, 0},
        {"ctrl+A then typing replaces all", "alt", 0, false, {K('A', kCtrl), T("neu")}, "neu", 3, 0, 3},
        {"read-only keeps its text but moves the caret", "3", 0, true,
         {K(VK_END), T("4"), K(VK_BACK), K(VK_HOME, kShift)}, "3", 0, 1, 0},
    };
    // clang-format on
    for (const EditCase& c : cases) {
        // Adds the case's name to a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        auto* edit = Make<TEdit>(Form, 10, 10, 200, 21);
        // Set before OnChange is attached, so the starting text doesn't count as a change.
        edit->SetText(c.initial);
        edit->MaxLength = c.maxLength;
        edit->ReadOnly = c.readOnly;
        int changes = 0;
        edit->OnChange = [&](TObject*) { ++changes; };
        edit->SetFocus();
        Play(c.inputs);
        EXPECT_EQ(edit->Text(), c.text);
        EXPECT_EQ(edit->SelStart(), c.selStart);
        EXPECT_EQ(edit->SelLength(), c.selLength);
        EXPECT_EQ(changes, c.changes);
        delete edit;
    }
}

TEST_F(ControlsTest, EditMouseSetsTheCaretAndDragSelects) {
    auto* edit = Make<TEdit>(Form, 20, 20, 300, 21);
    edit->SetText("Spieler");
    ClickOn(edit, 2, 10);
    EXPECT_TRUE(edit->Focused());
    EXPECT_EQ(edit->SelStart(), 0);
    EXPECT_EQ(edit->SelLength(), 0);
    // Far to the right of the text: the caret goes to the end.
    ClickOn(edit, 290, 10);
    // "Spieler" has seven letters, so 7 is the position behind the last one.
    EXPECT_EQ(edit->CaretPos(), 7);
    // A drag from the end back to the start selects everything.
    Button(backend::EventType::MouseDown, 20 + 290, 30);
    // The button was pressed behind the text and is still down during this move. The press fixed
    // one end of the selection at 7 and the move brings the other to 0. SelStart is the lower end
    // whichever way the drag went.
    backend::Event ev;
    ev.type = backend::EventType::MouseMove;
    ev.x = 20 + 1, ev.y = 30;
    Send(ev);
    Button(backend::EventType::MouseUp, 21, 30);
    EXPECT_EQ(edit->SelStart(), 0);
    EXPECT_EQ(edit->SelLength(), 7);
}

TEST_F(ControlsTest, TypedUmlautsArriveAsUtf8AndKeyPressSeesLatin1) {
    auto* edit = Make<TEdit>(Form, 10, 10, 200, 21);
    std::vector<int> pressed;
    edit->OnKeyPress = [&](TObject*, char& Key) {
        // Where char is signed, 0xFC would turn into -4; the cast keeps the Latin-1 code, so it
        // can be compared below.
        pressed.push_back(static_cast<unsigned char>(Key));
        if (Key == 'x') {
            // A key set to 0 never reaches the text, which is why the x is recorded in pressed but
            // missing from "Müß€".
            Key = 0;  // swallowed
        }
    };
    edit->SetFocus();
    // The handler runs once per character, not per event or byte: "Mü" gives M and 0xFC, although
    // ü takes two bytes in the UTF-8 text.
    Play({T("Mü"), T("x"), T("ß€")});
    EXPECT_EQ(edit->Text(), "Müß€");
    // The euro sign is past Latin-1: it reaches the edit without OnKeyPress.
    EXPECT_EQ(pressed, (std::vector<int>{'M', 0xFC, 'x', 0xDF}));
}

TEST_F(ControlsTest, ReturnPressesTheDefaultButtonOrTheFocusedOne) {
    auto* edit = Make<TEdit>(Form, 10, 10, 100, 21);
    auto* send = Make<TButton>(Form, 120, 10, 75, 25);
    auto* other = Make<TButton>(Form, 200, 10, 75, 25);
    send->Default = true;
    int sent = 0, others = 0, formKeys = 0;
    send->OnClick = [&](TObject*) { ++sent; };
    other->OnClick = [&](TObject*) { ++others; };
    // With the preview on, the form sees keys ahead of the focused control, so formKeys shows
    // whether a Return got past the default button.
    Form->KeyPreview = true;
    Form->OnKeyDown = [&](TObject*, WORD& Key, TShiftState) {
        if (Key == VK_RETURN) {
            ++formKeys;
        }
    };
    edit->SetFocus();
    Press(K(VK_RETURN));
    EXPECT_EQ(sent, 1);
    // The form took Return for its button before the key preview.
    EXPECT_EQ(formKeys, 0);

    other->SetFocus();
    Press(K(VK_RETURN));
    Press(K(VK_SPACE));
    // Return and Space each clicked the focused button. The default button gets no Return while
    // another button has the focus, so sent stays at 1.
    EXPECT_EQ(others, 2);
    EXPECT_EQ(sent, 1);

    // A hidden or disabled default button takes no Return: the form sees it.
    edit->SetFocus();
    send->Hide();
    Press(K(VK_RETURN));
    // Shown again before it is disabled, so that the second Return tests the disabled state alone.
    // Each of the two adds one to formKeys.
    send->Show();
    send->SetEnabled(false);
    Press(K(VK_RETURN));
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(formKeys, 2);
}

TEST_F(ControlsTest, TabOrderSkipsHiddenAndDisabledControlsAndWraps) {
    auto* panel = Make<TPanel>(Form, 0, 0, 640, 240);
    auto* a = Make<TEdit>(panel, 10, 10, 100, 21);
    auto* b = Make<TEdit>(panel, 10, 40, 100, 21);
    auto* c = Make<TButton>(panel, 10, 70, 75, 25);
    auto* d = Make<TListBox>(Form, 10, 300, 100, 60);
    auto* hidden = Make<TEdit>(panel, 10, 100, 100, 21);
    auto* disabled = Make<TEdit>(panel, 10, 130, 100, 21);
    // A label can't take the focus, so it must not appear in the tab sequence either.
    auto* label = Make<TLabel>(panel, 10, 160, 100, 21);
    hidden->Hide();
    disabled->SetEnabled(false);
    (void)label;
    // b before a within the panel; the panel's children before the list box.
    b->TabOrder = 0;
    a->TabOrder = 1;
    c->TabOrder = 2;
    std::vector<std::string> entered;
    // The handlers outlive the loop's variables: name is therefore copied, while entered is shared
    // by reference.
    for (auto [ctl, name] :
         {std::pair<TWinControl*, const char*>{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}}) {
        ctl->OnEnter = [&entered, name](TObject*) { entered.push_back(name); };
    }
    // Nothing has the focus at first, so five Tabs enter b, a, c and d and wrap round to b. The
    // Shift+Tab after them goes back from b, past the start, to d.
    const std::vector<std::string> expected = {"b", "a", "c", "d", "b", "d"};
    for (int i = 0; i < 5; ++i) {
        Press(K(VK_TAB));
    }
    Press(K(VK_TAB, kShift));
    EXPECT_EQ(entered, expected);
    EXPECT_EQ(Form->ActiveControl, d);
    // A focused control that is hidden gets no keys any more.
    d->Hide();
    Press(K(VK_DOWN));
    EXPECT_EQ(Form->ActiveControl, nullptr);
    // This is thrown straight to the caller and not through the message loop, so it leaves nothing
    // in Errors for TearDown.
    EXPECT_THROW(d->SetFocus(), EInvalidOperation);
}

TEST_F(ControlsTest, KeyPreviewSeesKeysBeforeTheFocusedControl) {
    auto* edit = Make<TEdit>(Form, 10, 10, 100, 21);
    std::vector<std::string> order;
    Form->OnKeyDown = [&](TObject*, WORD& Key, TShiftState) {
        order.push_back("form");
        if (Key == VK_ESCAPE) {
            // Zeroing the key in the form ends its handling. The last "form" in the expected order
            // has no "edit" after it for that reason.
            Key = 0;
        }
    };
    edit->OnKeyDown = [&](TObject*, WORD&, TShiftState) { order.push_back("edit"); };
    edit->SetFocus();
    Press(K(VK_HOME));
    EXPECT_EQ(order, (std::vector<std::string>{"edit"}));
    order.clear();
    Form->KeyPreview = true;
    Press(K(VK_HOME));
    Press(K(VK_ESCAPE));
    EXPECT_EQ(order, (std::vector<std::string>{"form", "edit", "form"}));
}

TEST_F(ControlsTest, UpDownStepsBetweenItsLimitsAndRewritesItsEdit) {
    auto* edit = Make<TEdit>(Form, 100, 100, 40, 21);
    edit->ReadOnly = true;
    auto* upDown = new TUpDown(Form);
    upDown->SetParent(Form);
    upDown->SetMin(1);
    upDown->SetMax(20);
    upDown->SetPosition(3);
    std::vector<std::string> changes;
    // Attached before SetAssociate, which writes the position into the edit at once. That is the
    // first "3" in the expected changes.
    edit->OnChange = [&](TObject*) { changes.push_back(edit->Text()); };
    // Besides writing the text, this docks the up-down at the edit's right side and gives it the
    // edit's height, so it needs no bounds of its own.
    upDown->SetAssociate(edit);
    EXPECT_EQ(edit->Text(), "3");
    EXPECT_EQ(upDown->Left(), edit->Left() + edit->Width());
    EXPECT_EQ(upDown->Height(), edit->Height());

    ClickOn(upDown, 8, 3);  // the upper half
    ClickOn(upDown, 8, 3);
    ClickOn(upDown, 8, 18);  // the lower half
    // Two steps up and one down: 3, 4, 5, 4. The edit's text is rewritten at each of them.
    EXPECT_EQ(upDown->Position(), 4);
    EXPECT_EQ(changes, (std::vector<std::string>{"3", "4", "5", "4"}));

    // At the ends without Wrap: nothing moves, the edit's OnChange stays quiet.
    upDown->SetPosition(20);
    // SetPosition rewrote the edit, so what it recorded is dropped before the click that should
    // change nothing.
    changes.clear();
    ClickOn(upDown, 8, 3);
    EXPECT_EQ(upDown->Position(), 20);
    EXPECT_TRUE(changes.empty());
    upDown->SetPosition(1);
    changes.clear();
    ClickOn(upDown, 8, 18);
    EXPECT_EQ(upDown->Position(), 1);
    EXPECT_TRUE(changes.empty());

    // Wrap goes round; the edit's own Up and Down keys step it as well.
    upDown->Wrap = true;
    // From 1, one step down goes round to 20. The Up key then goes from 20 to 1, and Down back to
    // 20.
    ClickOn(upDown, 8, 18);
    EXPECT_EQ(edit->Text(), "20");
    edit->SetFocus();
    Press(K(VK_UP));
    EXPECT_EQ(edit->Text(), "1");
    Press(K(VK_DOWN));
    EXPECT_EQ(upDown->Position(), 20);
    // Out of range from code is clamped.
    upDown->SetPosition(99);
    EXPECT_EQ(edit->Text(), "20");
}

TEST_F(ControlsTest, SortedListBoxSelectsByMouseAndKeysAndScrollsToTheSelection) {
    // Room for five rows of 16 pixels plus a border of 2 at the top and bottom. The row positions
    // and scroll results below follow from this.
    auto* list = Make<TListBox>(Form, 10, 10, 150, 4 + 5 * 16);
    list->ItemHeight = 16;
    list->SetSorted(true);
    for (const char* s : {"Zeta", "alpha", "Mitte", "beta", "Ödland"}) {
        list->Items()->Add(s);
    }
    std::vector<std::string> items;
    for (int i = 0; i < list->Items()->Count(); ++i) {
        items.push_back(list->Items()->Get(i));
    }
    // Case-insensitive order; the umlaut sorts by its bytes, after ASCII.
    EXPECT_EQ(items, (std::vector<std::string>{"alpha", "beta", "Mitte", "Zeta", "Ödland"}));
    int clicks = 0;
    list->OnClick = [&](TObject*) { ++clicks; };
    list->SetItemIndex(1);
    // Selecting from code fires no OnClick, while a mouse click or an arrow key does.
    EXPECT_EQ(clicks, 0);
    // Past the 2 pixel border and two rows of 16, then half a row: y = 42 is the middle of the
    // third row, index 2.
    ClickOn(list, 20, 2 + 2 * 16 + 8);
    EXPECT_EQ(list->ItemIndex(), 2);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(list->Focused());
    Press(K(VK_DOWN));
    EXPECT_EQ(list->ItemIndex(), 3);
    EXPECT_EQ(clicks, 2);

    // These sort in between "Mitte" and "Zeta", which makes 25 items. End then selects index 24,
    // and with five visible rows the top one is 25 - 5 = 20.
    for (int i = 0; i < 20; ++i) {
        list->Items()->Add("Spieler " + std::to_string(10 + i));
    }
    Press(K(VK_END));
    EXPECT_EQ(list->ItemIndex(), 24);
    EXPECT_EQ(list->TopIndex(), 20);
    Press(K(VK_HOME));
    EXPECT_EQ(list->TopIndex(), 0);
    Move(30, 30);
    // One wheel step scrolls three rows, and a click on the scroll bar's arrow just one.
    Wheel(-1);
    EXPECT_EQ(list->TopIndex(), 3);
    // The scroll bar's lower arrow.
    ClickOn(list, list->Width() - 10, list->Height() - 8);
    EXPECT_EQ(list->TopIndex(), 4);
    // Clearing drops the selection.
    list->Items()->Clear();
    EXPECT_EQ(list->ItemIndex(), -1);
}

TEST_F(ControlsTest, MemoFollowsItsLastLineUntilTheUserScrollsBack) {
    auto* memo = Make<TMemo>(Form, 10, 10, 300, 100);
    memo->ReadOnly = true;
    memo->ScrollBars = ssVertical;
    for (int i = 0; i < 30; ++i) {
        memo->Lines()->Add("Zeile " + std::to_string(i));
    }
    const int rows = memo->RowCount();
    EXPECT_EQ(rows, 30);
    // With at least two visible rows, the memo is known to show text before the scroll positions
    // are compared.
    ASSERT_GT(memo->VisibleRows(), 1);
    EXPECT_EQ(memo->TopRow(), rows - memo->VisibleRows());
    Move(50, 50);
    // One step up leaves the view three rows above the end. The next added line brings it back to
    // the end, although the user had scrolled away.
    Wheel(1);
    EXPECT_EQ(memo->TopRow(), rows - memo->VisibleRows() - 3);
    memo->Lines()->Add("neu");
    EXPECT_EQ(memo->TopRow(), 31 - memo->VisibleRows());
    // A long line wraps into rows that fit; the last row stays in view.
    memo->Lines()->Add(std::string(20, 'w') + " " + std::string(20, 'w') + " " +
                       std::string(20, 'w'));
    // At least 33 rows: 31 one-row lines and a long line that takes two or more. Lines()->Count()
    // still counts it as one, hence 32 further down.
    EXPECT_GE(memo->RowCount(), 33);
    EXPECT_EQ(memo->TopRow(), memo->RowCount() - memo->VisibleRows());
    // Read-only: typing changes nothing.
    memo->SetFocus();
    Press(T("x"));
    EXPECT_EQ(memo->Lines()->Count(), 32);
    memo->Lines()->Clear();
    EXPECT_EQ(memo->TopRow(), 0);
}

TEST_F(ControlsTest, ComboBoxDropsDownAndOnlyTheUsersChoiceFiresOnChange) {
    auto* combo = Make<TComboBox>(Form, 10, 10, 200, 21);
    combo->Style = csDropDownList;
    for (const char* s : {"RGB Emulation", "Direct3D HAL", "dritte"}) {
        combo->Items()->Add(s);
    }
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    combo->SetItemIndex(1);
    EXPECT_EQ(changes, 0);
    ClickOn(combo);
    // An assertion, since the popup's bounds and the click into it make sense only with the list
    // open.
    ASSERT_TRUE(combo->DroppedDown());
    const TRect list = combo->PopupBounds();
    // The popup begins right under the box, which is at 10 and is 21 pixels high.
    EXPECT_EQ(list.top, 10 + 21);
    // The first item of the open list, over whatever lies below the box.
    Click(list.left + 10, list.top + 1 + 3);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 0);
    EXPECT_EQ(combo->Text(), "RGB Emulation");
    EXPECT_EQ(changes, 1);
    // A click elsewhere closes it without a choice.
    ClickOn(combo);
    // Well outside the box and its list.
    Click(500, 400);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(changes, 1);
    // Keys choose the neighbour while closed.
    combo->SetFocus();
    Press(K(VK_DOWN));
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(changes, 2);
}

TEST_F(ControlsTest, LabelLinksClickAndReportTheMouseWithTheirCursor) {
    auto* panel = Make<TPanel>(Form, 100, 100, 300, 200);
    auto* link = new TLabel(Form);
    link->SetParent(panel);
    // An empty size, so that the width and height checked below come from the caption.
    link->SetBounds(20, 30, 0, 0);
    link->SetCaption("Neues Spiel");
    link->Cursor = crHandPoint;
    EXPECT_GT(link->Width(), 40);  // sized to its caption
    EXPECT_GT(link->Height(), 10);
    int clicks = 0;
    std::vector<TPoint> moves;
    link->OnClick = [&](TObject*) { ++clicks; };
    link->OnMouseMove = [&](TObject*, TShiftState, int X, int Y) { moves.push_back({X, Y}); };
    // The sum of the panel's corner, the label's corner in the panel and a point within the label.
    // The handler gets just the last part, (5, 4).
    Move(100 + 20 + 5, 100 + 30 + 4);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 5);
    EXPECT_EQ(moves[0].y, 4);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Hand);
    ClickOn(link);
    EXPECT_EQ(clicks, 1);
    // Pressed on the link but let go elsewhere: no click.
    Button(backend::EventType::MouseDown, 100 + 25, 100 + 34);
    Move(10, 10);
    Button(backend::EventType::MouseUp, 10, 10);
    EXPECT_EQ(clicks, 1);
    // The button is up again here, so the cursor follows what is under the pointer, and over the
    // bare form that is the arrow.
    Move(11, 10);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Arrow);

    // Screen's cursor wins everywhere until it is back to crDefault.
    Move(100 + 25, 100 + 34);
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Wait);
    Move(100 + 26, 100 + 34);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Wait);
    Screen->SetCursor(crDefault);
    // The label's own cursor returns at once, without a mouse move, because the pointer still
    // rests on it.
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::Hand);
    Screen->SetCursor(crNone);
    EXPECT_EQ(backend::CurrentCursor(), backend::Cursor::None);
    Screen->SetCursor(crDefault);

    // Word wrap keeps the width and grows the height.
    auto* hint = new TLabel(Form);
    hint->SetParent(panel);
    hint->SetWordWrap(true);
    hint->SetBounds(0, 0, 177, 0);
    hint->SetCaption("Hier kannst du ein neues Spiel eröffnen, dem die anderen beitreten.");
    EXPECT_EQ(hint->Width(), 177);
    // The one-line link has the same inherited font and serves as the measure: the hint must take
    // at least two lines.
    EXPECT_GE(hint->Height(), 2 * link->Height());
}

TEST_F(ControlsTest, AlignedPanelsShareTheClientAreaAndFollowVisibility) {
    auto* top = Make<TPanel>(Form, 0, 0, 10, 40);
    auto* client = Make<TPanel>(Form, 0, 0, 10, 10);
    auto* image = new TImage(Form);
    image->SetParent(client);
    // The top panel keeps its height of 40 and takes the full width. The client panel gets the
    // rest, 480 - 40 = 440, and takes over all 480 when the top one is hidden.
    top->SetAlign(alTop);
    client->SetAlign(alClient);
    image->SetAlign(alClient);
    EXPECT_EQ(top->Width(), 640);
    EXPECT_EQ(client->Top(), 40);
    EXPECT_EQ(client->Height(), 440);
    // The image stays inside the panel's one-pixel bevel.
    EXPECT_EQ(image->Left(), 1);
    // One pixel of bevel on either side: 640 - 2 = 638.
    EXPECT_EQ(image->Width(), 638);
    top->Hide();
    EXPECT_EQ(client->Top(), 0);
    EXPECT_EQ(client->Height(), 480);
}

TEST_F(ControlsTest, PictureLoadsBitmapsAndJpegsByTheirExtension) {
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    TBitmap source;
    source.SetSize(4, 3);
    // The upper-case extension checks that the format is found whatever the case of its letters.
    const std::string bmp = ::testing::TempDir() + "picture_test.BMP";
    source.SaveToFile(bmp);
    picture.LoadFromFile(bmp);
    EXPECT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Width(), 4);
    EXPECT_EQ(changes, 1);
    // This file doesn't exist either. Getting EInvalidGraphic and not EFOpenError shows that the
    // extension is judged before the file is opened; the missing .jpg passes that test and fails
    // on opening.
    EXPECT_THROW(picture.LoadFromFile(::testing::TempDir() + "picture_test.gif"), EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile(::testing::TempDir() + "missing.jpg"), EFOpenError);
    // A failed load keeps the old picture.
    EXPECT_EQ(picture.Width(), 4);
    EXPECT_EQ(changes, 1);
    picture.LoadFromFile(std::string(VELMORA_FIXTURES) + "/bmp/GRAY.JPG");
    EXPECT_NE(dynamic_cast<TJPEGImage*>(picture.Graphic()), nullptr);
    EXPECT_GT(picture.Width(), 0);
    // Bitmap() turns the JPEG into a bitmap of the same size.
    const int w = picture.Width();
    // The conversion replaces the picture's graphic, so Graphic() is no longer a JPEG after this
    // call. The width was read beforehand for comparison.
    EXPECT_EQ(picture.Bitmap()->Width(), w);
    EXPECT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    std::remove(bmp.c_str());
}

// A page of every control as the start form uses them, over a picture, with
// the focus in the edit; compared with its golden image.
TEST_F(ControlsTest, PageOfControlsLooksAsItsGoldenImage) {
    constexpr int kW = 320, kH = 240;
    Form->SetClientWidth(kW);
    Form->SetClientHeight(kH);
    // TColor holds blue, green and red from the high byte down, so this is red 0x41, green 0x72
    // and blue 0xB4.
    Form->SetColor(static_cast<TColor>(0xB47241));
    Form->Font->Color = clWhite;

    auto* panel = Make<TPanel>(Form, 0, 0, kW, kH);
    panel->SetAlign(alClient);
    // Without a bevel the aligned image covers the whole panel.
    panel->SetBevelOuter(bvNone);
    auto* background = new TImage(Form);
    background->SetParent(panel);
    background->SetAlign(alClient);
    TBitmap picture;
    picture.SetSize(kW, kH);
    std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Pixels are 0xRRGGBB, unlike TColor. Red rises from 40 to 119 from left to right and
            // green from 60 to 139 from top to bottom, so a transparent control that hides or
            // shifts the background shows up in the comparison.
            px[static_cast<size_t>(y) * kW + x] = (static_cast<uint32_t>(40 + x / 4) << 16) |
                                                  (static_cast<uint32_t>(60 + y / 3) << 8) | 150u;
        }
    }
    picture.DrawPixels(0, 0, kW, kH, px.data());
    background->Picture->SetGraphic(&picture);

    auto* title = Make<TLabel>(panel, 12, 8, 0, 0);
    title->SetTransparent(true);
    title->SetCaption("Spielername:");
    auto* name = Make<TEdit>(panel, 12, 28, 120, 21);
    // The form's font is white, so the controls that need dark text are taken off ParentFont and
    // given their own.
    name->ParentFont = false;
    name->Font->Name = "Verdana";
    name->Font->Height = -13;
    name->Font->Color = clBlack;
    name->MaxLength = 10;
    auto* laps = Make<TEdit>(panel, 150, 28, 30, 21);
    laps->ParentFont = false;
    laps->Font->Assign(name->Font);
    laps->ReadOnly = true;
    auto* upDown = new TUpDown(Form);
    upDown->SetParent(panel);
    upDown->SetMin(1);
    upDown->SetMax(20);
    upDown->SetPosition(3);
    upDown->SetAssociate(laps);
    auto* send = Make<TButton>(panel, 220, 26, 80, 25);
    send->SetCaption("senden");
    send->Default = true;
    send->ParentFont = false;
    send->Font->Name = "Verdana";
    send->Font->Height = -13;

    auto* list = Make<TListBox>(panel, 12, 60, 130, 70);
    list->ParentFont = false;
    list->Font->Assign(name->Font);
    list->SetSorted(true);
    for (const char* s : {"Zoë", "Anna", "Björn", "Mika", "Ülf", "Jan"}) {
        list->Items()->Add(s);
    }
    // The index refers to the sorted order, Anna, Björn, Jan and so on, so this selects "Björn".
    // It has to come after the items are added.
    list->SetItemIndex(1);
    auto* console = Make<TMemo>(panel, 150, 60, 158, 70);
    console->ParentFont = false;
    console->Font->Assign(name->Font);
    console->ReadOnly = true;
    console->ScrollBars = ssVertical;
    for (const char* s : {"Anna ist da.", "Björn ist da.", "Björn: Wer fährt mit?", "Mika ist da.",
                          "Start in drei Runden"}) {
        console->Lines()->Add(s);
    }
    auto* combo = Make<TComboBox>(panel, 12, 140, 170, 21);
    combo->Style = csDropDownList;
    combo->ParentFont = false;
    combo->Font->Assign(name->Font);
    combo->Items()->Add("RGB Emulation");
    combo->Items()->Add("Direct3D HAL");
    combo->SetItemIndex(1);
    // Given a width but no height: the wrapped caption decides how tall the label gets.
    auto* hint = Make<TLabel>(panel, 12, 170, 170, 0);
    hint->SetTransparent(true);
    hint->SetWordWrap(true);
    hint->SetCaption("Hier gibst du deinen Namen ein, höchstens zehn Zeichen.");
    auto* shape = Make<TShape>(panel, 200, 150, 60, 60);
    shape->SetShape(stCircle);
    shape->Brush->Color = clYellow;
    shape->Pen->Color = clWhite;
    shape->Pen->Width = 2;
    auto* link = Make<TLabel>(panel, 200, 218, 0, 0);
    link->SetTransparent(true);
    link->SetCaption("zurück");
    link->Cursor = crHandPoint;

    name->SetFocus();
    // Typed as a player would, after the focus is set, so that the page shows the edit in use.
    // Four characters stay within its limit of 10.
    Press(T("Jörg"));
    // Draws the final state before the window's pixels are read back.
    Form->Repaint();
    int w = 0, h = 0;
    const std::vector<uint32_t> shown = backend::ReadWindow(BackendWindowOf(Form->Handle()), w, h);
    // The comparison below passes kW and kH as the image's size, so the window read back must have
    // exactly that size.
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    std::vector<uint8_t> rgb;
    rgb.reserve(shown.size() * 3);
    for (uint32_t p : shown) {
        // Splits each 0xRRGGBB pixel into three bytes in the order red, green, blue.
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    golden_image::ExpectFile("vcl/controls_page.ppm", rgb, kW, kH, 3, 8, 40);
}

}  // namespace
