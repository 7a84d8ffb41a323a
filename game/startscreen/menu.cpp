// TFStart: start-up, the menu's navigation and hints, the graphics page, the
// window messages, the music notification and closing.
#include <string>

#include "game/startscreen.h"
#include "platform/vcl/system.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/window.h"

// Runs the start form from launch to closing: it checks that the files the game needs exist, loads
// the menu pictures and opens the music, then serves the menu until the form closes. Pages are
// stacked controls, and a click brings one to the front and sets the title to match. Mouse-move
// handlers write hint texts, and the backgrounds around the links clear them again. Window
// messages pass through WndProc, which keeps the DirectX output in step with the window.
// GameState, set to the menu at start-up, later decides whether music that has ended starts again.
const std::array<const char*, kRequiredFileCount> RequiredFiles = {
    "3dobjects\\auto1.x",
    "3dobjects\\himmel.x",
    "3dobjects\\pfeil.x",
    "3dobjects\\schatten.x",
    "3dobjects\\tor.x",
    "musik\\musik.mp3",
    "images\\boden1.bmp",
    "images\\boden2.bmp",
    "images\\boden3.bmp",
    "images\\cboden.bmp",
    "images\\cfenster.bmp",
    "images\\chaube.bmp",
    "images\\crad.bmp",
    "images\\cseite.bmp",
    "images\\height.bmp",
    "images\\himmel.bmp",
    "images\\leer.bmp",
    "images\\lobby.bmp",
    "images\\mainmenu.bmp",
    "images\\rad.bmp",
    "images\\speed.bmp",
    "images\\time.bmp",
    "images\\torgitter.bmp",
    "images\\toroben.bmp",
    "images\\tree1.bmp",
    "images\\tree2.bmp",
    "images\\tree3.bmp",
    "images\\treemap.bmp",
    "images\\wasser.bmp",
    "images\\wasser2.bmp",
    "images\\wasser3.bmp",
    "images\\wasser4.bmp",
    "images\\wasser5.bmp",
    "xa_dsound_output.dll",
    "xaudio.dll",
};

// Returns the index of the first absent file, or -1 when all are present. Index 0 is a real miss,
// so callers must test for >= 0. Dir is joined to the names as it stands and must already end in a
// separator, which ProgramDirectory provides.
int FirstMissingRequiredFile(const std::string& Dir) {
    // The list and kRequiredFileCount must agree: a count above the number of names would leave
    // null pointers at the end, and those cannot be appended to a string.
    for (int i = 0; i < kRequiredFileCount; ++i) {
        if (!FileExists(Dir + RequiredFiles[static_cast<size_t>(i)])) {
            return i;
        }
    }
    return -1;
}

// Gives a directory that file names can be appended to directly. A bare "spiel.exe" has no path
// part and yields "./", while "C:\spiel\spiel.exe" yields "C:\spiel\" with its own separator kept.
std::string ProgramDirectory(const std::string& ExeName) {
    std::string dir = ExtractFilePath(ExeName);
    if (dir.empty()) {
        return "./";
    }
    // Either separator counts; the one appended is this system's own.
    if (dir.back() != '/' && dir.back() != '\\') {
        dir += '/';
    }
    return dir;
}

// ---- Start ------------------------------------------------------------------------------

void TFStart::FormCreate(TObject*) {
    Randomize();
    ExeDir = ProgramDirectory(ExeNameSource());
    // Checked before any loading, because LoadFromFile raises on a missing picture.
    if (FirstMissingRequiredFile(ExeDir) >= 0) {
        ShowMessage(start_texts::kMissingFiles);
        Application->Terminate();
        // Terminate only asks the message loop to end and then comes back, so the return is what
        // keeps the loading below from running.
        return;
    }
    Image1->Picture->LoadFromFile(ExeDir + "images\\mainmenu.bmp");
    Image2->Picture->LoadFromFile(ExeDir + "images\\lobby.bmp");
    Image3->Picture->LoadFromFile(ExeDir + "images\\mainmenu.bmp");
    // The output is registered and named before the track is opened. Nothing plays yet.
    XaudioPlayer1->OutputModuleRegister("xa_dsound_output.dll");
    XaudioPlayer1->SetOutputName("/dev/dsound/0");
    XaudioPlayer1->InputOpen(ExeDir + "musik\\musik.mp3");
    seite1->BringToFront();
    HostID = 0;
    GameState = gsMenu;
    Countdown = 10;
}

// Does its work on the first showing only, so hiding and showing the form again keeps the user's
// later choice in ComboBox1.
void TFStart::FormShow(TObject*) {
    if (!FirstShow) {
        return;
    }
    FirstShow = false;
    // Index 1 is the second entry, so at least two must exist.
    if (ComboBox1->Items()->Count() >= 2) {
        ComboBox1->SetItemIndex(1);
        // Setting the index from code does not raise OnChange in the VCL, so the handler is called
        // by hand.
        if (ComboBox1->OnChange) {
            ComboBox1->OnChange(this);
        }
    }
}

void TFStart::FormClose(TObject*, TCloseAction&) {
    XaudioPlayer1->Stop();
    wdirectx->StopAll();
    DXPlay->CloseSession();
}

// ---- Navigation -------------------------------------------------------------------------

void TFStart::ClearHint() {
    if (!hint->Caption().empty()) {
        hint->SetCaption("");
    }
}

void TFStart::ClearHint2() {
    if (!hint2->Caption().empty()) {
        hint2->SetCaption("");
    }
}

void TFStart::beendenClick(TObject*) {
    Close();
}

void TFStart::newgameClick(TObject*) {
    pnewgame->BringToFront();
    ClearHint();
    titel->SetCaption(start_texts::kNewGameTitle);
}

void TFStart::grafikeinstellungenClick(TObject*) {
    grafikseite->BringToFront();
    ClearHint();
    titel->SetCaption(start_texts::kGraphicsTitle);
}

void TFStart::back1Click(TObject*) {
    seite1->BringToFront();
    hint->SetCaption("");
    titel->SetCaption(start_texts::kWelcome);
}

// Swaps the results page, Panel3, for the lobby in Panel2.
void TFStart::Label7Click(TObject*) {
    Panel2->Show();
    Panel3->Hide();
}

// ---- Hints ------------------------------------------------------------------------------

void TFStart::newgameMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kNewGameHint);
}

void TFStart::joingameMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kJoinGameHint);
}

void TFStart::grafikeinstellungenMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kGraphicsHint);
}

// The link's cursor doubles as its state: anything but the hand pointer means it is busy.
void TFStart::beendenMouseMove(TObject*, TShiftState, int, int) {
    // Leaving the lobby turns the link busy for a moment.
    hint->SetCaption(beenden->Cursor == crHandPoint ? start_texts::kQuitHint
                                                    : start_texts::kPleaseWait);
}

void TFStart::back1MouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kBackHint);
}

void TFStart::Label9MouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kBackHint);
}

void TFStart::Label10MouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kLobbyHint);
}

void TFStart::nameeditMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kNameHint);
}

void TFStart::spieleditMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kGameNameHint);
}

void TFStart::Label19MouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kJoinHint);
}

void TFStart::sessionboxMouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(std::string(start_texts::kSessionListHint) +
                     std::to_string(sessionbox->Items()->Count()));
}

void TFStart::Label16MouseMove(TObject*, TShiftState, int, int) {
    hint->SetCaption(start_texts::kRefreshHint);
}

void TFStart::Label7MouseMove(TObject*, TShiftState, int, int) {
    hint2->SetCaption(start_texts::kBackToLobbyHint);
}

void TFStart::seite1MouseMove(TObject*, TShiftState, int, int) {
    ClearHint();
}

// Clears both hint lines, whereas seite1 clears only hint and Panel4 only hint2.
void TFStart::Image1MouseMove(TObject*, TShiftState, int, int) {
    ClearHint();
    ClearHint2();
}

void TFStart::Panel4MouseMove(TObject*, TShiftState, int, int) {
    ClearHint2();
}

// ---- Graphics page ----------------------------------------------------------------------

void TFStart::wdirectxAcceptVideoMode(TObject*, const TVideoModeInfo& VideoMode, bool& Accept) {
    // Accept is only ever cleared here, never set: 640 x 480 at 16 bits keeps the value it came
    // with, while 800 x 600 at 24 bits is refused.
    if (VideoMode.Bits == 8 || VideoMode.Bits == 24 || VideoMode.Width < 640 ||
        VideoMode.Height < 480) {
        Accept = false;
    }
}

// Mirrors the chosen index into ComboBox3 and runs that box's handler with ResComboBox as sender.
// Both lists must therefore hold the same entries in the same order.
void TFStart::ResComboBoxChange(TObject*) {
    ComboBox3->SetItemIndex(ResComboBox->ItemIndex());
    if (ComboBox3->OnChange) {
        ComboBox3->OnChange(ResComboBox);
    }
}

// ---- Window messages --------------------------------------------------------------------

void TFStart::FormMoved(TMessage& Message) {
    // Messages can arrive before wdirectx exists or while it is stopped; they then go only to the
    // base class.
    if (wdirectx != nullptr && wdirectx->Active()) {
        wdirectx->UpdateOutputRect();
    }
    TForm::WndProc(Message);
}

void TFStart::FormMoveSizeEnded(TMessage& Message) {
    if (wdirectx != nullptr && wdirectx->Active()) {
        wdirectx->UpdateOutputRect();
    }
    TForm::WndProc(Message);
}

// The base class handles the new size first. Outside full screen, DirectX is then stopped, given
// the new rectangle and started again, in that order.
void TFStart::FormResized(TMessage& Message) {
    TForm::WndProc(Message);
    if (wdirectx != nullptr && wdirectx->Active() && !wdirectx->IsFullScreen()) {
        wdirectx->StopAll();
        wdirectx->UpdateOutputRect();
        wdirectx->StartAll();
    }
}

// The three handlers pass their message to TForm::WndProc themselves, so calling it again after
// the switch would process the message twice.
void TFStart::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_MOVE:
            FormMoved(Message);
            break;
        case WM_EXITSIZEMOVE:
            FormMoveSizeEnded(Message);
            break;
        case WM_SIZE:
            FormResized(Message);
            break;
        default:
            TForm::WndProc(Message);
            break;
    }
}

// ---- Music ------------------------------------------------------------------------------

void TFStart::XaudioPlayer1NotifyPlayerState(TXaudioPlayer*, int State) {
    if (State != XaudioStateEnded) {
        return;
    }
    // In a race the track resumes at 425 of 10000 parts, 4.25 % in. Otherwise it is only rewound
    // and stays silent until something calls Play.
    if (GameState == gsRacing) {
        // Past the intro, so the loop goes on with the beat.
        XaudioPlayer1->InputSeek(425, 10000);
        XaudioPlayer1->Play();
    } else {
        XaudioPlayer1->InputSeek(0, 1);
    }
}
