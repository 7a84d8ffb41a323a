// Unit u_multiplayer: everything that crosses the network during a session.
// The five message layouts, their senders, the receive gate for a rejected
// player and HandleGameMessage, which applies a received message to the game.
//
// The session and the start form are reached through two small interfaces,
// so the unit can be driven by a fake session in tests; the form fills
// MultiplayerLinks in when it is created.
//
// Everything from the network is untrusted: a message is checked against its
// size, its sender and the game state before anything is read or changed, and
// a message that fails is dropped and counted (DroppedMessageCount).
//
// Threads: main thread only. A send to the own id is handled inside the send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/race_state.h"

class TDXPlay;
class TDXPlayPlayer;

enum TMessageKind : uint32_t {
    msgCarState = 0,
    msgChat = 1,
    msgCommand = 2,
    msgPositionFix = 3,
    msgStartPosition = 4
};

constexpr int kCarStateMessageSize = 52;
constexpr int kPositionFixMessageSize = 20;
constexpr int kStartPositionMessageSize = 20;
// A text message is its characters plus this: kind, length, NUL and a spare byte.
constexpr int kTextMessageOverhead = 8;
constexpr size_t kMaxMessageTextLength = 65535;
// Longest chat line and player name shown; a peer's name is otherwise unbounded.
constexpr size_t kMaxShownChatLength = 255;
constexpr size_t kMaxShownNameLength = 32;
// A coordinate beyond this (or not finite) from the network is dropped.
constexpr float kMaxNetworkCoordinate = 1e6f;

// ---- Layouts ---------------------------------------------------------------------------------
// Little-endian, every byte written (the spare bytes are 0).

std::vector<uint8_t> BuildCarStateMessage(const TCar& Car);
// Raises for a text longer than kMaxMessageTextLength.
std::vector<uint8_t> BuildTextMessage(const std::string& Text, uint32_t Kind);
std::vector<uint8_t> BuildPositionFixMessage(const TD3DVector& Pos, bool StopCar);
std::vector<uint8_t> BuildStartPositionMessage(const TD3DVector& Pos, uint32_t PlayerID);

// The text of a kind 1 or 2 message; false when the message is shorter than its
// declared length needs (6 + n bytes) or is no text message.
bool ReadMessageText(const void* Data, int DataSize, std::string& Text);

// Control characters removed and the text cut to MaxBytes, on a UTF-8 character
// boundary: peers choose names and chat lines.
std::string SanitizeShownText(const std::string& Text, size_t MaxBytes);

// ---- Command keywords ------------------------------------------------------------------------

enum class TCommand {
    None,
    Host,          // "host:" + id
    LobbyStatus,   // "lobbystatus:" + laps
    Go,            // "go!"
    Abort,         // "abort"
    Ready,         // "bereit"
    StartNow,      // "los jetzt"
    GateList,      // "torliste:" + 5 digits
    NextGate,      // "nexttor"
    UpdateMyGoal,  // "updatemygoal"
    CancelGame,    // "spiel abbrechen"
    RaceReady,     // "spielbereit"
    Drive,         // "losfahren"
    CanPlay        // "kannst mitspielen"
};
// The first row of the keyword table that matches: the first nine by prefix,
// the rest by the whole text, byte for byte. Peers rely on the prefix rule.
TCommand MatchCommand(const std::string& Text);

// "torliste:" argument: exactly a permutation of 0..4 in its first five
// characters; false otherwise.
bool ParseGateOrder(const std::string& Digits, int32_t Order[5]);
// "lobbystatus:" argument: a decimal held to 1..20; false for no number.
bool ParseLapCount(const std::string& Text, int32_t& Laps);
// "host:" argument: an unsigned 32-bit decimal and nothing else.
bool ParsePlayerID(const std::string& Text, uint32_t& ID);

// ---- What the messages use of the session and the form ----------------------------------------

class TGameSession {
  public:
    virtual ~TGameSession() = default;
    virtual bool IsOpen() const = 0;
    virtual bool Hosting() const = 0;
    virtual uint32_t OwnID() const = 0;
    virtual int MemberCount() const = 0;
    virtual bool IsMember(uint32_t ID) const = 0;
    struct TMember {
        uint32_t ID;
        std::string Name;
    };
    // In member order.
    virtual std::vector<TMember> Members() const = 0;
    // ToID 0: every other member; the own id: handled now, inside the call.
    virtual void SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) = 0;
};

// The start form's fields and components a received message changes.
class TGameLobby {
  public:
    virtual ~TGameLobby() = default;
    virtual uint32_t& HostID() = 0;
    virtual int32_t& Countdown() = 0;
    virtual int32_t& LobbyReadyCount() = 0;
    virtual int32_t& PlayerCount() = 0;

    virtual void ClearConsole() = 0;
    virtual void AddConsoleLine(const std::string& Line) = 0;
    // lspieler's caption.
    virtual void SetMemberCountText(const std::string& Text) = 0;
    // sendmessage enabled and sendbutton shown, or neither.
    virtual void SetChatEnabled(bool Enabled) = 0;
    virtual int32_t& StartPlayerCount() = 0;
    // The members the current race start began with (set by "go!"); a member
    // who joined later is not waited for, placed or counted.
    virtual std::vector<uint32_t>& RaceMembers() = 0;
    // The racers counted in LobbyReadyCount, each once.
    virtual std::vector<uint32_t>& ReadyMembers() = 0;
    // ListBox1's lines.
    virtual void SetPlayerList(const std::vector<std::string>& Lines) = 0;
    virtual int PlayerListCount() = 0;
    // Edit1's text.
    virtual std::string LapText() = 0;
    virtual void SetLapText(const std::string& Text) = 0;
    // lname's caption: the own player's name.
    virtual std::string OwnName() = 0;
    // UpDown1, the lap control; llobbystarten, the start control.
    virtual bool LapControlVisible() = 0;
    virtual void ShowLapControl() = 0;
    virtual void ShowStartControl() = 0;
    // After the session closed: console, list and chat line emptied, the laps
    // "3", every lobby control shown and enabled, starttimer stopped.
    virtual void ResetLobbyControls() = 0;
    virtual void StartCountdownTimer() = 0;
    // starttimer and bereittimer.
    virtual void StopStartTimers() = 0;
    // Panel2 hidden; in full screen the mouse cursor too.
    virtual void HideLobbyForRace() = 0;
    // TWDirectX.StopAll.
    virtual void StopDirectX() = 0;
    // Client area 640 x 480, Panel2 at (0, 0), the default cursor.
    virtual void RestoreLobbyWindow() = 0;
    // llobbystarten shown, UpDown1 shown and enabled.
    virtual void ShowHostLobbyControls() = 0;
    virtual void ShowLobby() = 0;
    virtual void MusicSetOutputVolume(int32_t A, int32_t Level, int32_t B) = 0;
    virtual void MusicInputSeek(int32_t Offset, int32_t Range) = 0;
    virtual void MusicSetWindow(const std::string& Name) = 0;
    virtual void MusicPlay() = 0;
    virtual void MusicStop() = 0;
    // llobbystarten hidden; UpDown1 disabled.
    virtual void HideStartControl() = 0;
    virtual void DisableLapControl() = 0;
    // bereittimer.
    virtual void StartPlaceTimer() = 0;
    virtual void StopPlaceTimer() = 0;
    virtual void StopCountdownTimer() = 0;
    // Hourglass, WorldPending, TWDirectX.StartAll (the world is built in its
    // after-start event), default cursor. Raises when DirectX cannot start.
    virtual void StartDirectXAndWorld() = 0;
    virtual void CloseSession() = 0;
    // The results page: the eighteen result labels hidden, then a name and a
    // time for each finisher in order (at most six), and Panel3 shown.
    virtual void ShowResults(const std::vector<std::pair<std::string, std::string>>& Rows) = 0;
};

// The form's TDXPlay as the messages use it.
class TDXPlayGameSession : public TGameSession {
  public:
    explicit TDXPlayGameSession(TDXPlay* Play) : FPlay(Play) {}
    bool IsOpen() const override;
    bool Hosting() const override;
    uint32_t OwnID() const override;
    int MemberCount() const override;
    bool IsMember(uint32_t ID) const override;
    std::vector<TMember> Members() const override;
    void SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) override;

  private:
    TDXPlay* FPlay;
};

struct TMultiplayerLinks {
    TGameSession* Session = nullptr;
    TGameLobby* Lobby = nullptr;
};
extern TMultiplayerLinks MultiplayerLinks;

// ---- Senders ---------------------------------------------------------------------------------
// Each does nothing while no session is open.

// timeGetTime at the last car state that went out; 0 at start-up, never reset.
extern uint32_t LastSendTime;
// Kind 0 from Cars[1] to all, not guaranteed, at most once per 25 ms (the
// difference is taken in 32 bits, so the timer's wrap does not stop it).
void SendCarState();
void SendPositionFix(const TD3DVector& Pos, bool StopCar, uint32_t ToID);
// To all, then the same bytes to the own id.
void SendStartPosition(const TD3DVector& Pos, uint32_t PlayerID);
void SendText(const std::string& Text, int32_t Kind, uint32_t ToID, bool AlsoToSelf);

// Points the race's seams (RaceSenders) at the senders above.
void InstallRaceSenders();

// ---- Receivers -------------------------------------------------------------------------------

// The start form's OnMessage: the gate for a rejected player, then
// HandleGameMessage and the takeover check.
void ReceiveGameMessage(const TDXPlayPlayer& From, const void* Data, int DataSize);
void HandleGameMessage(const TDXPlayPlayer& From, const void* Data, int DataSize);
// "spiel abbrechen" while not rejected.
void RaceAbort();
// "losfahren": the music from its start, at level 0.
void StartMusic();
// The unlock of a rejected player.
void UnlockRejected();

// ---- The lobby (the start form's session handlers delegate here) ------------------------------

// ListBox1 from the members in member order, "[HOST]" before HostID, Excluded
// (0: nobody) left out. Nothing while no session is open.
void UpdatePlayerList(uint32_t Excluded);
// "lobbystatus:" + Edit1's text to ToID (0: all).
void SendLobbyStatus(uint32_t ToID);
void LobbyPlayerAdded(uint32_t ID, const std::string& Name);
// While the leaver is still a member.
void LobbyPlayerDeleted(uint32_t ID, const std::string& Name);
void LobbySessionClosed();
// sendbuttonClick: a non-blank line to all and to self.
void LobbySendChat(const std::string& Text);
// Edit1Change: the host tells everybody.
void LobbyLapsChanged();
// After every message that reached the dispatcher: the member made host by a
// migration takes over.
void HostTakeoverCheck();

// ---- The race start (the start form's timers and keys delegate here) ---------------------------

// "Das Spiel starten >>" on the host: the countdown for everybody and a random
// gate order (Random gives an integer below its argument).
void RaceStartClicked(const std::function<int32_t(int32_t)>& Random);
// starttimer, once a second after "go!".
void CountdownTick();
// bereittimer on the host: once everybody who started is ready, the start
// line and "los jetzt".
void PlaceCarsTick();
// The start line of member a in the host's member order.
TD3DVector StartLinePosition(int32_t A);
// Escape during a race: the host ends it for everybody; false on a client,
// whose form then closes.
bool RaceEscape();

// Messages dropped as malformed, out of place or from the wrong sender.
uint64_t DroppedMessageCount();
