// The start form driven as a player drives it: replayed clicks, mouse moves
// and typed text on the headless screen, with the build's data files.
#include "game/startscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/move.h"
#include "platform/backend/backend.h"
#include "platform/win/window.h"
#include "race_host.h"
#include "start_form_host.h"

namespace {

using start_form_host::At;
using start_form_host::Replay;

// Runs a real start form on the headless screen and checks what clicks, hovers, typed text, window
// messages and player notifications do to it. The fixture starts the backend once for the suite
// and gives each test a fresh folder of links and a fresh form. Tests steer through ClickOn and
// MoveOver, which turn a control into a replayed mouse position, or call a handler directly, and
// read the outcome from the form, RaceLinks and GameState. Those globals outlive a form, so
// TearDown resets GameState; it also reports the exceptions collected in Errors.
class StartFormTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_form_host::StartHeadless(); }

    // The order matters: the folder must exist before the form, whose creation checks and loads
    // the data files, and the exception handler is in place before the form is made, so that what
    // the application reports from then on is recorded.
    void SetUp() override {
        Folder = new start_form_host::ProgramFolder;
        Application->OnException = [this](TObject*, Exception& E) { Errors.push_back(E.Message); };
        backend::ClearMessageBoxes();
        Form = start_form_host::MakeForm(*Folder);
        Form->Show();
        Application->ProcessMessages();
        // A start somewhere out of the way, so that no control is under the mouse.
        Replay("0 move 2 2");
    }
    // The form goes before the folder its files came from, and messages still waiting are handled
    // while the exception handler can record an error. The handler captures this, so it has to be
    // removed before the fixture dies. Errors.front() is evaluated only when the expectation
    // fails, thus never on an empty list.
    void TearDown() override {
        delete Form;
        Application->ProcessMessages();
        Application->OnException = nullptr;
        GameState = gsMenu;
        delete Folder;
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    // Pages are children of Panel1 stacked on one another; the last one in the list is drawn on
    // top.
    TControl* FrontPage() const { return Form->Panel1->Controls(Form->Panel1->ControlCount() - 1); }
    // Clicks a place on the screen, not the control itself: At gives the centre, and whatever lies
    // in front there receives the click. The control's page must therefore be in front first.
    void ClickOn(TControl* C) { Replay("0 click " + At(Form, C)); }
    void MoveOver(TControl* C) { Replay("0 move " + At(Form, C)); }

    start_form_host::ProgramFolder* Folder = nullptr;
    TFStart* Form = nullptr;
    std::vector<std::string> Errors;
};

TEST_F(StartFormTest, StartsOnTheMainMenuWithItsComponentsSetForTheGame) {
    EXPECT_EQ(FStart, Form);
    EXPECT_EQ(Form->Caption(), "Velmora");
    EXPECT_EQ(Form->ClientWidth(), 640);
    EXPECT_EQ(Form->ClientHeight(), 480);
    EXPECT_EQ(Form->BorderStyle(), bsSingle);
    EXPECT_EQ(Form->BorderIcons, biSystemMenu | biMinimize);
    EXPECT_TRUE(Form->KeyPreview);
    EXPECT_EQ(Form->Color(), 11825729);
    EXPECT_EQ(Form->Font->Name, "Verdana");
    EXPECT_EQ(Form->Font->Color, clWhite);
    EXPECT_EQ(Form->Font->Height, -13);
    EXPECT_TRUE(backend::MessageBoxes().empty());

    // FormCreate's steps.
    EXPECT_EQ(ExeDir, Folder->Dir());
    for (TImage* i : {Form->Image1, Form->Image2, Form->Image3}) {
        EXPECT_EQ(i->Picture->Width(), 640);
        EXPECT_EQ(i->Picture->Height(), 480);
    }
    EXPECT_TRUE(Form->XaudioPlayer1->HasTrack());
    EXPECT_FALSE(Form->XaudioPlayer1->Playing());
    EXPECT_EQ(FrontPage(), Form->seite1);
    EXPECT_EQ(GameState, gsMenu);
    EXPECT_EQ(Form->HostID, 0u);
    EXPECT_EQ(Form->Countdown, 10);
    EXPECT_EQ(Form->titel->Caption(), "W I L L K O M M E N");
    EXPECT_EQ(Form->hint->Caption(), "");
    EXPECT_TRUE(Form->Panel1->Showing());
    EXPECT_FALSE(Form->Panel2->Visible());
    EXPECT_FALSE(Form->Panel3->Visible());
    EXPECT_FALSE(Form->sendbutton->Visible());
    EXPECT_TRUE(Form->sendbutton->Default);

    // What the race and the session rely on.
    TWDirectX* dx = Form->wdirectx;
    EXPECT_EQ(dx->ComboBoxD3DDevices, Form->ComboBox1);
    EXPECT_EQ(dx->ComboBoxDrivers, Form->ComboBox2);
    EXPECT_EQ(dx->ComboBoxVideoModes, Form->ComboBox3);
    EXPECT_FALSE(dx->AutoStart);
    EXPECT_TRUE(dx->DisableDirectSound);
    EXPECT_TRUE(dx->DisableDirectInput);
    EXPECT_TRUE(dx->UseZBuffer);
    EXPECT_TRUE(dx->IdleEnabled());
    EXPECT_FALSE(dx->AlwaysStopOnDeActivating);
    EXPECT_EQ(dx->Backsurfaces(), 1);
    EXPECT_EQ(dx->OutputControl, Form);
    EXPECT_EQ(dx->PathImages, "images\\");
    EXPECT_EQ(dx->Path3DxFiles, "3dobjects\\");
    EXPECT_FALSE(dx->Active());
    EXPECT_EQ(Form->DXPlay->GUID, "{26665D25-B199-41F7-9FBA-4735ED67C1B1}");
    EXPECT_EQ(Form->DXPlay->MaxPlayers, 6);
    EXPECT_FALSE(Form->DXPlay->TCPIPSetting.Enabled);
    EXPECT_FALSE(Form->DXInput1->ActiveOnly);
    const auto& keys = Form->DXInput1->Keyboard.KeyAssigns;
    // Windows virtual key codes: 38, 40, 37 and 39 are the arrows up, down, left and right, and 32
    // is the space bar.
    EXPECT_EQ(keys[isUp][0], 38);
    EXPECT_EQ(keys[isDown][0], 40);
    EXPECT_EQ(keys[isLeft][0], 37);
    EXPECT_EQ(keys[isRight][0], 39);
    EXPECT_EQ(keys[isButton1][0], 32);
    EXPECT_EQ(keys[isButton2][0], 0);
    EXPECT_FALSE(Form->starttimer->Enabled());
    EXPECT_EQ(Form->starttimer->Interval(), 1000u);
    EXPECT_FALSE(Form->bereittimer->Enabled());
    EXPECT_EQ(Form->bereittimer->Interval(), 700u);
    EXPECT_EQ(Form->Light1->LightType(), D3DLIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(Form->Light1->DirectionX(), 1.0f);
    EXPECT_FLOAT_EQ(Form->Light1->DirectionY(), -1.0f);
    EXPECT_TRUE(Form->Light1->LightOn());
    EXPECT_EQ(Form->t_wasser->Images()->Count(), 5);
    EXPECT_EQ(Form->t_wasser->Images()->Get(4), "wasser5.bmp");
    EXPECT_EQ(Form->t_karte->Images()->Count(), 3);
    EXPECT_EQ(Form->t_karte->SurfaceType, dxstMipMaps);
    EXPECT_EQ(RaceLinks.DirectX, dx);
    EXPECT_EQ(RaceLinks.WaterTexture, Form->t_wasser);
    EXPECT_EQ(RaceLinks.MapTexture, Form->t_karte);
    // The links read the form when called: a count written to the form now must come back through
    // LinkedPlayerCount.
    Form->PlayerCount = 4;
    EXPECT_EQ(LinkedPlayerCount(), 4);
    EXPECT_EQ(LinkedOwnPlayerID(), 0u);
    EXPECT_EQ(LinkedClientWidth(), 640);
    // The arrow keys as the local car reads them.
    Replay("0 keydown Up\n+0 keydown Left");
    // Both keys are held at once, so the result is the union of two state bits. The releases below
    // must clear them again, or the car would go on steering.
    EXPECT_EQ(LinkedReadInput(), InputStates(isUp) | InputStates(isLeft));
    Replay("0 keyup Up\n+0 keyup Left");
    EXPECT_EQ(LinkedReadInput(), 0u);

    // The lobby's and the results page's controls exist with their texts.
    EXPECT_EQ(Form->Edit1->Text(), "3");
    EXPECT_TRUE(Form->Edit1->ReadOnly);
    EXPECT_EQ(Form->UpDown1->Associate(), Form->Edit1);
    EXPECT_EQ(Form->UpDown1->Min(), 1);
    EXPECT_EQ(Form->UpDown1->Max(), 20);
    EXPECT_EQ(Form->UpDown1->Position(), 3);
    EXPECT_TRUE(Form->ListBox1->Sorted());
    EXPECT_TRUE(Form->console->ReadOnly);
    EXPECT_EQ(Form->llobbystarten->Caption(), "Das Spiel starten >>");
    EXPECT_EQ(Form->Label7->Caption(), "<< Zur Lobby zurück");
    EXPECT_EQ(Form->r6->Caption(), "6.");
    EXPECT_EQ(Form->nameedit->MaxLength, 10);
    EXPECT_EQ(Form->spieledit->MaxLength, 20);
    EXPECT_EQ(Form->Edit2->MaxLength, 10);
}

// The variable is looked at while the form is made, so each value needs a new form. Only the exact
// text "1" selects the autopilot; "0" and an empty value leave the normal input in place.
TEST_F(StartFormTest, TheAutopilotSwitchHandsTheLocalCarToTheArrow) {
    using Source = TDXInputStates (*)();
    for (const char* value : {"1", "0", ""}) {
        SCOPED_TRACE(std::string("VELMORA_AUTOPILOT=") + value);
        setenv("VELMORA_AUTOPILOT", value, 1);
        // The form from SetUp or from the previous pass is replaced. Storing the new one in Form
        // leaves TearDown exactly one form to delete.
        delete Form;
        Application->ProcessMessages();
        Form = start_form_host::MakeForm(*Folder);
        unsetenv("VELMORA_AUTOPILOT");
        // target gives a pointer only if the std::function holds a plain function of exactly this
        // signature. Null therefore means another callable, or none at all, and the else branch
        // tells the two apart by testing ReadInput itself.
        const Source* source = RaceLinks.ReadInput.target<Source>();
        if (std::string(value) == "1") {
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(*source, &ArrowAutopilot);
        } else {
            EXPECT_EQ(source, nullptr);
            EXPECT_TRUE(RaceLinks.ReadInput);
        }
    }
}

TEST_F(StartFormTest, EveryMenuLinkLeadsToItsPage) {
    // Member pointers instead of controls keep the table independent of the form, which is looked
    // up only when a case runs.
    struct Case {
        const char* name;
        TLabel* TFStart::*link;
        TPanel* TFStart::*page;
        const char* title;
    };
    const Case cases[] = {
        {"newgame", &TFStart::newgame, &TFStart::pnewgame, "Neues Spiel starten"},
        {"grafik", &TFStart::grafikeinstellungen, &TFStart::grafikseite, "Grafikeinstellungen"},
        {"joingame", &TFStart::joingame, &TFStart::pjoingame, "Einem Spiel beitreten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form->hint->SetCaption("old");
        ClickOn(Form->*c.link);
        EXPECT_EQ(FrontPage(), Form->*c.page);
        EXPECT_EQ(Form->titel->Caption(), c.title);
        // Called directly, since the back link of the graphics page is not in front on the other
        // two pages. It brings up the menu again, where the next link can be clicked.
        Form->back1Click(Form);
    }

    // The three ways back.
    struct Back {
        TLabel* TFStart::*to;
        TLabel* TFStart::*link;
    };
    const Back backs[] = {{&TFStart::newgame, &TFStart::Label9},
                          {&TFStart::joingame, &TFStart::Label18},
                          {&TFStart::grafikeinstellungen, &TFStart::back1}};
    for (const Back& b : backs) {
        ClickOn(Form->*b.to);
        Form->hint->SetCaption("alt");
        ClickOn(Form->*b.link);
        EXPECT_EQ(FrontPage(), Form->seite1);
        EXPECT_EQ(Form->titel->Caption(), "W I L L K O M M E N");
        EXPECT_EQ(Form->hint->Caption(), "");
    }
    // The page links empty a hint they find.
    Form->hint->SetCaption("alt");
    ClickOn(Form->newgame);
    EXPECT_EQ(Form->hint->Caption(), "");

    // From the results back to the lobby.
    Form->Panel1->Hide();
    // Label7 belongs to the results panel, which is hidden at the start, so the panels are
    // switched by hand before the click.
    Form->Panel3->Show();
    ClickOn(Form->Label7);
    EXPECT_TRUE(Form->Panel2->Visible());
    EXPECT_FALSE(Form->Panel3->Visible());

    // The quit link closes the form.
    Form->Panel2->Hide();
    Form->Panel1->Show();
    ClickOn(Form->beenden);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(StartFormTest, HintsFollowTheMouse) {
    using namespace start_texts;
    struct Case {
        const char* name;
        TLabel* TFStart::*page;  // link that brings the control's page to the front
        TControl* control;
        std::string text;
    };
    TFStart& f = *Form;
    const std::vector<Case> cases = {
        {"newgame", nullptr, f.newgame, kNewGameHint},
        {"joingame", nullptr, f.joingame, kJoinGameHint},
        {"grafik", nullptr, f.grafikeinstellungen, kGraphicsHint},
        {"beenden", nullptr, f.beenden, kQuitHint},
        {"Label9", &TFStart::newgame, f.Label9, kBackHint},
        {"Label10", &TFStart::newgame, f.Label10, kLobbyHint},
        {"nameedit", &TFStart::newgame, f.nameedit, kNameHint},
        {"spieledit", &TFStart::newgame, f.spieledit, kGameNameHint},
        {"Edit2", &TFStart::joingame, f.Edit2, kNameHint},
        {"Label18", &TFStart::joingame, f.Label18, kBackHint},
        {"Label19", &TFStart::joingame, f.Label19, kJoinHint},
        {"Label16", &TFStart::joingame, f.Label16, kRefreshHint},
        {"sessionbox", &TFStart::joingame, f.sessionbox,
         "Zeigt die Liste aller aktuell laufenden Spiele.\r\n\r\nZur Zeit 0"},
        {"back1", &TFStart::grafikeinstellungen, f.back1, kBackHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the menu. Cases without a page link rely on it, and the others
        // need their link to be in front for the click.
        Form->back1Click(Form);
        if (c.page != nullptr) {
            ClickOn(Form->*c.page);
        }
        MoveOver(c.control);
        EXPECT_EQ(Form->hint->Caption(), c.text);
        // The page's background and the menu's picture clear it.
        Replay("0 move " + std::to_string(FrontPage()->Left() + 3) + " " +
               std::to_string(FrontPage()->Top() + 3));
        EXPECT_EQ(Form->hint->Caption(), "");
        // The hint is empty after the first check, so the control is hovered again to give the
        // second way of clearing something to clear.
        MoveOver(c.control);
        Replay("0 move 100 300");
        EXPECT_EQ(Form->hint->Caption(), "");
    }
    EXPECT_EQ(std::string(kQuitHint),
              "Velmora Beenden: \r\n\r\nSchließt das Spiel Velmora und kehrt zu Windows zurück.");

    // The session list counts what it holds at that moment.
    Form->back1Click(Form);
    ClickOn(Form->joingame);
    Form->sessionbox->Items()->Add("rennen");
    Form->sessionbox->Items()->Add("abend");
    MoveOver(Form->sessionbox);
    EXPECT_EQ(Form->hint->Caption(),
              "Zeigt die Liste aller aktuell laufenden Spiele.\r\n\r\nZur Zeit 2");

    // A busy quit link asks to wait.
    Form->beenden->Cursor = crHourGlass;
    MoveOver(Form->beenden);
    EXPECT_EQ(Form->hint->Caption(), "Bitte warten.");
    Form->beenden->Cursor = crHandPoint;

    // The results page has a help label of its own.
    Form->Panel1->Hide();
    Form->Panel3->Show();
    Form->r2n->SetCaption("anna");
    Form->r5z->SetCaption("01:23");
    // A marker in the other help label: hovering over Label7 and then the panel's background may
    // change hint2 only, so "menu" has to survive both.
    Form->hint->SetCaption("menu");
    MoveOver(Form->Label7);
    EXPECT_EQ(Form->hint2->Caption(), "Du gelangst zur Lobby zurück.");
    Replay("0 move " + std::to_string(Form->Panel4->Left() + 3) + " " +
           std::to_string(Form->Panel4->Top() + 3));
    EXPECT_EQ(Form->hint2->Caption(), "");
    EXPECT_EQ(Form->hint->Caption(), "menu");
    for (TControl* c :
         std::vector<TControl*>{Form->r3, Form->r2n, Form->r5z, Form->Label11, Form->Image3}) {
        // Both labels are filled before each control, hint2 by the hover and hint by hand. Unlike
        // the background of Panel4, these controls must empty both.
        MoveOver(Form->Label7);
        Form->hint->SetCaption("menu");
        // Image3 is the picture behind the results, and other controls may cover its centre at
        // (320, 240). A point near the top is used instead.
        if (c == Form->Image3) {
            Replay("0 move 320 20");
        } else {
            MoveOver(c);
        }
        EXPECT_EQ(Form->hint2->Caption(), "") << c->Name;
        EXPECT_EQ(Form->hint->Caption(), "") << c->Name;
    }
}

// The limits count characters, not bytes: "Jörg Müßig" is exactly 10 characters but 13 bytes in
// UTF-8, and fits nameedit whole. The longer game name is cut after 20 characters, which is why
// the blank after "die" is the last one kept.
TEST_F(StartFormTest, NamesAreTypedWithUmlautsUpToTheirLimit) {
    ClickOn(Form->newgame);
    ClickOn(Form->nameedit);
    Replay("0 text Jörg Müßig\n+0 press Tab\n+0 text Ein Rennen über die Hügel von Velmora");
    EXPECT_EQ(Form->nameedit->Text(), "Jörg Müßig");
    EXPECT_EQ(Form->spieledit->Text(), "Ein Rennen über die ");
    // The name is already full, so an x typed at its end must be dropped and must not push out
    // another character.
    ClickOn(Form->nameedit);
    Replay("0 press End\n+0 text x");
    EXPECT_EQ(Form->nameedit->Text(), "Jörg Müßig");
}

// Depths of 15, 16 and 32 bits pass, 8 and 24 do not, and width and height each have to reach
// their minimum: 639 x 480 and 1920 x 479 both fail at 32 bits. The handler may only turn accept
// from true to false, so an earlier refusal stands even for a good mode.
TEST_F(StartFormTest, TheVideoModeFilterKeepsDeepModesOfAtLeast640x480) {
    struct Case {
        int width, height, bits;
        bool accepted;
    };
    const Case cases[] = {
        {640, 480, 16, true},  {640, 480, 15, true},  {1024, 768, 32, true},
        {800, 600, 24, false}, {640, 480, 8, false},  {512, 384, 32, false},
        {640, 400, 16, false}, {639, 480, 32, false}, {1920, 479, 32, false},
    };
    for (const Case& c : cases) {
        TVideoModeInfo mode;
        mode.Width = c.width;
        mode.Height = c.height;
        mode.Bits = c.bits;
        bool accept = true;
        Form->wdirectxAcceptVideoMode(Form->wdirectx, mode, accept);
        EXPECT_EQ(accept, c.accepted) << c.width << "x" << c.height << "x" << c.bits;
        // A refusal made before stays.
        accept = false;
        Form->wdirectxAcceptVideoMode(Form->wdirectx, mode, accept);
        EXPECT_FALSE(accept);
    }
    // The list the graphics page offers went through it.
    TStrings* modes = Form->ComboBox3->Items();
    ASSERT_GT(modes->Count(), 2);
    EXPECT_EQ(modes->Get(0), "Windowed");
    EXPECT_GE(modes->IndexOf("640 x 480 x 16"), 0);
    EXPECT_GE(modes->IndexOf("640 x 480 x 32"), 0);
    EXPECT_LT(modes->IndexOf("640 x 480 x 8"), 0);
    EXPECT_LT(modes->IndexOf("640 x 480 x 24"), 0);
    // "Windowed" counts as a mode of its own at index 0. With equal counts, a position in the list
    // can serve as the video mode's index.
    EXPECT_EQ(modes->Count(), Form->wdirectx->VideoModeCount());
}

// MakeForm sets FirstShow, and the Show in SetUp uses it up. By the time the test begins, the
// second device has been picked and the flag is false.
TEST_F(StartFormTest, TheFirstShowPicksTheSecondDeviceOnce) {
    ASSERT_EQ(Form->ComboBox1->Items()->Count(), 2);
    EXPECT_EQ(Form->ComboBox1->Items()->Get(0).rfind("RGB Emulation", 0), 0u);
    EXPECT_EQ(Form->ComboBox1->Items()->Get(1).rfind("Direct3D HAL", 0), 0u);
    EXPECT_FALSE(FirstShow);
    EXPECT_EQ(Form->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(Form->wdirectx->D3DDeviceIndex(), 1);

    // The player's choice survives another show.
    ClickOn(Form->grafikeinstellungen);
    Form->ComboBox1->SelectByUser(0);
    EXPECT_EQ(Form->wdirectx->D3DDeviceIndex(), 0);
    Form->Hide();
    Form->Show();
    Application->ProcessMessages();
    EXPECT_EQ(Form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(Form->wdirectx->D3DDeviceIndex(), 0);

    // With one device the first show selects nothing.
    FirstShow = true;
    Form->ComboBox1->Items()->Delete(1);
    int changes = 0;
    // The item index alone could not show a needless selection of the same entry, so this counter
    // takes the place of the form's own change handler. FormShow is then called directly, because
    // the form is already visible.
    Form->ComboBox1->OnChange = [&](TObject*) { ++changes; };
    Form->FormShow(Form);
    EXPECT_FALSE(FirstShow);
    EXPECT_EQ(Form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(changes, 0);
}

// The lobby's list is filled here by hand with a copy of the graphics page's list. Equal order is
// what lets the handler pass an index on: the last entry must select the last video mode, and
// entry 0 the first.
TEST_F(StartFormTest, TheLobbysResolutionListSelectsTheVideoMode) {
    Form->ResComboBox->Items()->Assign(Form->ComboBox3->Items());
    Form->ResComboBox->SetItemIndex(Form->ComboBox3->ItemIndex());
    const int last = Form->ResComboBox->Items()->Count() - 1;
    Form->ResComboBox->SelectByUser(last);
    EXPECT_EQ(Form->ComboBox3->ItemIndex(), last);
    EXPECT_EQ(Form->wdirectx->VideoModeIndex(), last);
    Form->ResComboBox->SelectByUser(0);
    EXPECT_EQ(Form->wdirectx->VideoModeIndex(), 0);
}

TEST_F(StartFormTest, TheMusicRestartsAtItsEndOnlyDuringARace) {
    TXaudioPlayer* player = Form->XaudioPlayer1;
    ASSERT_TRUE(player->HasTrack());
    const int64_t length = player->InputLength();
    // Hands the state straight to the player's notification handler, so no test has to wait for
    // the track to play to its end.
    const auto notify = [&](int state) { player->OnNotifyPlayerState(player, state); };

    // In a race: from 425/10000 on, playing.
    GameState = gsRacing;
    player->InputSeek(9999, 10000);
    notify(XaudioStateEnded);
    EXPECT_TRUE(player->Playing());
    // The restart skips the first 4.25 percent: in a track of 10,000,000 positions it would land
    // near 425,000. The tolerance of 22,050 positions leaves room for an inexact seek and for
    // playback that has already moved on.
    EXPECT_NEAR(static_cast<double>(player->InputPosition()), length * 425.0 / 10000, 44100 * 0.5);
    player->Stop();

    // Elsewhere: back to the start, silent.
    for (TGameState state : {gsMenu, gsCountdown, gsWaiting}) {
        GameState = state;
        player->InputSeek(5000, 10000);
        notify(XaudioStateEnded);
        EXPECT_FALSE(player->Playing());
        EXPECT_EQ(player->InputPosition(), 0);
    }

    // Other states change nothing.
    GameState = gsRacing;
    player->InputSeek(5000, 10000);
    // Read back and not computed, because the seek need not land exactly on the half. The check
    // below only asks that the position has not moved since.
    const int64_t at = player->InputPosition();
    notify(XaudioStateStopped);
    notify(XaudioStatePlaying);
    notify(2);
    EXPECT_FALSE(player->Playing());
    EXPECT_EQ(player->InputPosition(), at);
}

TEST_F(StartFormTest, WindowMessagesKeepDirectXWithTheWindow) {
    TWDirectX* dx = Form->wdirectx;
    dx->PathImages = ExeDir + "images\\";
    dx->Path3DxFiles = ExeDir + "3dobjects\\";
    dx->SetD3DDevice(0);
    HWND window = Form->Handle();

    // Stopped: nothing happens.
    const uint32_t run0 = dx->RegistryRun();
    // SendMessage returns only after the window has handled the message, so the results can be
    // checked without pumping the loop.
    SendMessage(window, WM_MOVE, 0, 0);
    SendMessage(window, WM_EXITSIZEMOVE, 0, 0);
    SendMessage(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
    EXPECT_FALSE(dx->Active());
    EXPECT_EQ(dx->RegistryRun(), run0);

    dx->StartAll();
    ASSERT_TRUE(dx->Active());
    ASSERT_FALSE(dx->IsFullScreen());
    const uint32_t run1 = dx->RegistryRun();
    // Moved: the output follows, DirectX keeps running.
    const TRect before = dx->OutputScreenRect;
    Form->SetBounds(Form->Left() + 40, Form->Top() + 20, Form->Width(), Form->Height());
    Application->ProcessMessages();
    EXPECT_EQ(dx->OutputScreenRect.left, before.left + 40);
    EXPECT_EQ(dx->OutputScreenRect.top, before.top + 20);
    EXPECT_EQ(dx->RegistryRun(), run1);
    // Emptied so that the next message has to work the rectangle out again; otherwise the value
    // left by the move would satisfy the check.
    dx->OutputScreenRect = TRect{};
    SendMessage(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(dx->OutputScreenRect.left, before.left + 40);
    EXPECT_EQ(dx->RegistryRun(), run1);

    // Resized in a window: a restart at the new size.
    Form->SetClientWidth(800);
    Form->SetClientHeight(600);
    Application->ProcessMessages();
    EXPECT_TRUE(dx->Active());
    // Width and height are set in two calls, and each may bring a WM_SIZE of its own. The test
    // therefore asks for a higher run number, not for exactly one more.
    EXPECT_GT(dx->RegistryRun(), run1);
    EXPECT_EQ(dx->OutputClientRect.right - dx->OutputClientRect.left, 800);
    dx->StopAll();

    // Full screen: a WM_SIZE never restarts.
    const int mode = Form->ComboBox3->Items()->IndexOf("640 x 480 x 32");
    // IndexOf gives -1 for a missing entry and 0 is "Windowed", so only an index above 0 is a full
    // screen mode.
    ASSERT_GT(mode, 0);
    dx->SetVideoMode(mode);
    dx->StartAll();
    ASSERT_TRUE(dx->Active());
    ASSERT_TRUE(dx->IsFullScreen());
    const uint32_t run2 = dx->RegistryRun();
    SendMessage(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
    EXPECT_EQ(dx->RegistryRun(), run2);
    EXPECT_TRUE(dx->Active());
    dx->StopAll();
}

TEST_F(StartFormTest, ClosingStopsTheMusicDirectXAndTheSession) {
    TWDirectX* dx = Form->wdirectx;
    dx->PathImages = ExeDir + "images\\";
    dx->Path3DxFiles = ExeDir + "3dobjects\\";
    dx->SetD3DDevice(0);
    dx->StartAll();
    ASSERT_TRUE(dx->Active());
    Form->XaudioPlayer1->Play();
    Form->DXPlay->TCPIPSetting.Enabled = true;
    Form->DXPlay->OpenSession(true, "rennen", "anna");
    ASSERT_TRUE(Form->DXPlay->IsOpen());
    int closes = 0;
    // Set after the session is open, in place of whatever handler was there, to count how often
    // closing reports itself. The one click must give exactly one report, although the form and
    // the session both shut down.
    Form->DXPlay->OnClose = [&](TObject*) { ++closes; };

    ClickOn(Form->beenden);
    EXPECT_FALSE(Form->XaudioPlayer1->Playing());
    EXPECT_FALSE(dx->Active());
    EXPECT_FALSE(Form->DXPlay->IsOpen());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Form->Visible());

    // Closing again with nothing open is harmless.
    Form->Show();
    Form->Close();
    EXPECT_EQ(closes, 1);
}

// The graphics page at half size: the page and its lists as a player sees them.
TEST_F(StartFormTest, GoldenGraphicsPage) {
    ClickOn(Form->grafikeinstellungen);
    // Parks the mouse at a known spot, because hovering changes the hint text and with it the
    // picture that is compared.
    MoveOver(Form->grafikeinstellungen);
    Form->Repaint();
    TCanvas* canvas = Form->Canvas();
    constexpr int kW = 320, kH = 240;
    std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
    std::vector<uint8_t> full(static_cast<size_t>(640) * 480 * 3);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const TColor c = canvas->Pixel(x, y);
            uint8_t* p = &full[(static_cast<size_t>(y) * 640 + x) * 3];
            p[0] = GetRValue(c), p[1] = GetGValue(c), p[2] = GetBValue(c);
        }
    }
    // Each small pixel is the mean of a 2 x 2 block, taken per channel: d / 2 picks the row and d
    // % 2 the column. For x = 10, y = 5 these are (20, 10), (21, 10), (20, 11) and (21, 11). The
    // division cuts off the fraction, so 10, 10, 11 and 12 give 43 / 4 = 10.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int d = 0; d < 4; ++d) {
                    sum +=
                        full[((static_cast<size_t>(2 * y + d / 2)) * 640 + 2 * x + d % 2) * 3 + ch];
                }
                rgb[(static_cast<size_t>(y) * kW + x) * 3 + ch] = static_cast<uint8_t>(sum / 4);
            }
        }
    }
    // Beside the test program, for looking at.
    race_host::WritePNG((Folder->Previous / "startscreen_graphics_full.png").string(), 640, 480,
                        full);
    const std::string golden = std::string(VELMORA_FIXTURES) + "/startscreen/graphics_page.png";
    // With the value "1" the picture just drawn becomes the new reference, and the test ends
    // without comparing anything.
    const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(race_host::WritePNG(golden, kW, kH, rgb));
        return;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    // The size must match before the loop below, which indexes want by the length of rgb.
    ASSERT_TRUE(race_host::ReadPNG(golden, w, h, want)) << golden;
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    // Counts channel values, not pixels: a pixel wrong in red, green and blue adds 3. A difference
    // of up to 6 is ignored, and 320 * 240 / 2000 = 38 larger ones are allowed among 230,400
    // values. Small drawing differences pass, while a missing or shifted control does not.
    int off = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        if (std::abs(rgb[i] - want[i]) > 6) {
            ++off;
        }
    }
    EXPECT_LE(off, kW * kH / 2000) << "write startscreen_graphics_full.png and look at it";
}

}  // namespace
