// Unit startscreen: the start form TFStart, the program's only window. It
// carries the DirectX component, the session, keyboard and music components,
// the menu with its sub-pages and hints, the graphics settings, the lobby page
// and the results page.
//
// Threads: main thread only; the music player and the session report through
// the message loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dxlayer/WDX.h"
#include "game/race_state.h"
#include "platform/dxinput/dxinput.h"
#include "platform/dxplay/dxplay.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/xaudio/xaudio.h"

// The data files the form insists on, in the order they are checked, relative
// to ExeDir.
constexpr int kRequiredFileCount = 35;
extern const std::array<const char*, kRequiredFileCount> RequiredFiles;

// The first required file missing below Dir (which ends with a separator), or
// -1 when all are there.
int FirstMissingRequiredFile(const std::string& Dir);
// The folder part of an executable's path with one trailing separator.
std::string ProgramDirectory(const std::string& ExeName);

// The menu's and hints' texts.
namespace start_texts {
inline constexpr const char* kMissingFiles =
    "Hier es sind nicht alle Files da, also check das nochmal ab!";
inline constexpr const char* kWelcome = "W I L L K O M M E N";
inline constexpr const char* kNewGameTitle = "Neues Spiel starten";
inline constexpr const char* kGraphicsTitle = "Grafikeinstellungen";
inline constexpr const char* kNewGameHint =
    "Neues Spiel starten: \r\n\r\nErstellt ein neues TCP/IP Spiel. Sie sind der Host.";
inline constexpr const char* kJoinGameHint =
    "Einem Spiel beitreten: \r\n\r\nNehmen Sie an einem TCP/IP Spiel teil.";
inline constexpr const char* kGraphicsHint =
    "Grafikeinstellungen: \r\n\r\nStellen Sie hier die wichtigsten grafischen Einstellungen, "
    "wie Auflösung oder Farbtiefe ein.\r\n\r\nSollte vor dem ersten Start einmal aufgerufen "
    "werden.";
inline constexpr const char* kQuitHint =
    "Velmora Beenden: \r\n\r\nSchließt das Spiel Velmora und kehrt zu Windows zurück.";
inline constexpr const char* kPleaseWait = "Bitte warten.";
inline constexpr const char* kBackHint = "Zurück zum Hauptmenü.";
inline constexpr const char* kLobbyHint =
    "Du gelangst zur Lobby, wo du auf Mitspieler warten kannst.";
inline constexpr const char* kNameHint = "Gib hier bitte deinen Spitznamen ein!";
inline constexpr const char* kGameNameHint =
    "Gib hier bitte den Spielnamen ein!\r\n\r\nDieser dient zum eindeutigen Identifizieren "
    "deines Spieles im Netzwerk.";
inline constexpr const char* kJoinHint =
    "Du nimmst an dem ausgewählten Spiel teil und gelangst zur Lobby.";
inline constexpr const char* kSessionListHint =
    "Zeigt die Liste aller aktuell laufenden Spiele.\r\n\r\nZur Zeit ";
inline constexpr const char* kRefreshHint = "Sucht nach neuen Spielen";
inline constexpr const char* kBackToLobbyHint = "Du gelangst zur Lobby zurück.";
}  // namespace start_texts

// The 3D device has not been preselected yet (the form's first show).
extern bool FirstShow;
// Build the race world at the next after-start event.
extern bool WorldPending;

class TFStart;
extern TFStart* FStart;

class TFStart : public TForm {
  public:
    explicit TFStart(TComponent* AOwner);
    ~TFStart() override;

    // Where FormCreate takes the executable's path from; tests point it at a
    // folder of their own.
    static std::function<std::string()> ExeNameSource;

    // ---- Non-visual components ----
    TWDirectX* wdirectx = nullptr;
    TDXPlay* DXPlay = nullptr;
    TDXInput* DXInput1 = nullptr;
    TXaudioPlayer* XaudioPlayer1 = nullptr;
    TTimer* starttimer = nullptr;
    TTimer* bereittimer = nullptr;
    TWDirectDrawClipper* WDirectDrawClipper1 = nullptr;
    TWDirect3DLight* Light1 = nullptr;
    TWDirectDrawFlexibleSurface* t_wasser = nullptr;
    TWDirectDrawFlexibleSurface* t_karte = nullptr;

    // ---- Panel1, the menu ----
    TPanel* Panel1 = nullptr;
    TImage* Image1 = nullptr;
    TLabel* titel = nullptr;
    TLabel* hint = nullptr;
    TLabel* beenden = nullptr;
    // Sub-pages, stacked; the one in front shows.
    TPanel* seite1 = nullptr;
    TPanel* pnewgame = nullptr;
    TPanel* pjoingame = nullptr;
    TPanel* grafikseite = nullptr;
    // seite1
    TLabel* newgame = nullptr;
    TLabel* joingame = nullptr;
    TLabel* grafikeinstellungen = nullptr;
    // pnewgame
    TLabel* Label1 = nullptr;  // "Dein Name:"
    TEdit* nameedit = nullptr;
    TLabel* Label2 = nullptr;  // "Spielname:"
    TEdit* spieledit = nullptr;
    TLabel* Label9 = nullptr;
    TLabel* Label10 = nullptr;
    TLabel* Label8 = nullptr;
    // pjoingame
    TLabel* Label3 = nullptr;  // "Dein Name:"
    TEdit* Edit2 = nullptr;
    TLabel* Label17 = nullptr;  // "Laufende Spiele:"
    TListBox* sessionbox = nullptr;
    TLabel* Label16 = nullptr;
    TLabel* Label18 = nullptr;
    TLabel* Label19 = nullptr;
    // grafikseite
    TLabel* Label5 = nullptr;  // "D3D Device:"
    TComboBox* ComboBox1 = nullptr;
    TLabel* Label6 = nullptr;  // "Anzeigentreiber:"
    TComboBox* ComboBox2 = nullptr;
    TLabel* Label15 = nullptr;  // "Auflösung:"
    TComboBox* ComboBox3 = nullptr;
    TLabel* back1 = nullptr;
    TLabel* Label4 = nullptr;

    // ---- Panel2, the lobby ----
    TPanel* Panel2 = nullptr;
    TImage* Image2 = nullptr;
    TLabel* llobbyname = nullptr;
    TLabel* lname = nullptr;
    TLabel* llobbyspielname = nullptr;
    TLabel* lsession = nullptr;
    TLabel* llobbyres = nullptr;
    TComboBox* ResComboBox = nullptr;
    TLabel* llobbycountrunden = nullptr;
    TEdit* Edit1 = nullptr;
    TUpDown* UpDown1 = nullptr;
    TLabel* llobbyspieler = nullptr;
    TLabel* lspieler = nullptr;
    TListBox* ListBox1 = nullptr;
    TMemo* console = nullptr;
    TLabel* llobbymessage = nullptr;
    TEdit* sendmessage = nullptr;
    TButton* sendbutton = nullptr;
    TLabel* llobbyabbrechen = nullptr;
    TLabel* llobbystarten = nullptr;

    // ---- Panel3, the results, with the table Panel4 ----
    TPanel* Panel3 = nullptr;
    TImage* Image3 = nullptr;
    TLabel* Label11 = nullptr;
    TLabel* hint2 = nullptr;
    TLabel* Label7 = nullptr;
    TPanel* Panel4 = nullptr;
    TLabel* Label13 = nullptr;
    TLabel* Label14 = nullptr;
    TLabel* Label12 = nullptr;
    TLabel *r1 = nullptr, *r2 = nullptr, *r3 = nullptr, *r4 = nullptr, *r5 = nullptr, *r6 = nullptr;
    TLabel *r1n = nullptr, *r2n = nullptr, *r3n = nullptr, *r4n = nullptr, *r5n = nullptr,
           *r6n = nullptr;
    TLabel *r1z = nullptr, *r2z = nullptr, *r3z = nullptr, *r4z = nullptr, *r5z = nullptr,
           *r6z = nullptr;
    // The same rows by place, 0 = first.
    std::array<TLabel*, 6> ResultPlaces{};
    std::array<TLabel*, 6> ResultNames{};
    std::array<TLabel*, 6> ResultTimes{};

    // ---- Session and lobby fields ----
    uint32_t HostID = 0;
    int32_t Countdown = 0;
    int32_t StartPlayerCount = 0;
    int32_t LobbyReadyCount = 0;
    int32_t PlayerCount = 0;

    // ---- Handlers of the start form ----
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void beendenClick(TObject* Sender);
    void newgameClick(TObject* Sender);
    void grafikeinstellungenClick(TObject* Sender);
    void back1Click(TObject* Sender);
    void Label7Click(TObject* Sender);
    void ResComboBoxChange(TObject* Sender);
    void wdirectxAcceptVideoMode(TObject* Sender, const TVideoModeInfo& VideoMode, bool& Accept);
    void XaudioPlayer1NotifyPlayerState(TXaudioPlayer* Sender, int State);
    void newgameMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void joingameMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void grafikeinstellungenMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void beendenMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void back1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Label9MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Label10MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void nameeditMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void spieleditMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Label19MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void sessionboxMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Label16MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Label7MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void seite1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Image1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Panel4MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);

    // ---- Window messages ----
    void FormMoved(TMessage& Message);
    void FormMoveSizeEnded(TMessage& Message);
    void FormResized(TMessage& Message);
    void WndProc(TMessage& Message) override;

    // ---- Session and lobby handlers (the lobby's own source) ----
    void joingameClick(TObject* Sender);
    void Label10Click(TObject* Sender);
    void Label19Click(TObject* Sender);
    void DXPlayAddPlayer(TObject* Sender, TDXPlayPlayer* Player);
    void DXPlayDeletePlayer(TObject* Sender, TDXPlayPlayer* Player);
    void DXPlayMessage(TObject* Sender, TDXPlayPlayer* From, void* Data, int DataSize);
    void DXPlayClose(TObject* Sender);
    void sendbuttonClick(TObject* Sender);
    void Edit1Change(TObject* Sender);
    void llobbyabbrechenClick(TObject* Sender);

    // ---- Race start handlers (the race start's own source) ----
    void llobbystartenClick(TObject* Sender);
    void starttimerTimer(TObject* Sender);
    void bereittimerTimer(TObject* Sender);
    void wdirectxAfterStart(TObject* Sender);
    void wdirectxIdle(TObject* Sender, bool& Done);
    void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);

  private:
    // Empties the help label unless it is empty already.
    void ClearHint();
    void ClearHint2();
    void BuildMenu();
    void BuildLobby();
    void BuildResults();
    void LendToTheRace();
};
