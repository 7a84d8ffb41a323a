// The senders, the receive gate and the dispatcher.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "dxlayer/D3DEngine.h"
#include "game/u_multiplayer.h"
#include "platform/dxplay/dxplay.h"
#include "platform/win/timing.h"

// The session and lobby shared by all the handlers. The receive functions check both once, and the
// helpers below them dereference the pointers without checking again.
TMultiplayerLinks MultiplayerLinks;
// The timeGetTime value of the last car state actually sent; a call that is held back leaves it
// unchanged.
uint32_t LastSendTime = 0;

namespace {

// Counts refused messages. Some are ignored without being counted, such as an unknown message kind
// or a car state that finds no slot.
uint64_t Dropped = 0;

TGameSession* OpenSession() {
    TGameSession* S = MultiplayerLinks.Session;
    return S != nullptr && S->IsOpen() ? S : nullptr;
}

uint32_t GetU32(const uint8_t* P) {
    return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24);
}

float GetF32(const uint8_t* P) {
    const uint32_t Bits = GetU32(P);
    float V;
    std::memcpy(&V, &Bits, 4);
    return V;
}

// Freezes the list of racers when "go!" arrives and forgets earlier ready reports. A "bereit"
// counts only from an ID in this list, so someone joining later can't add to the count.
void SetRaceMembers() {
    std::vector<uint32_t>& R = MultiplayerLinks.Lobby->RaceMembers();
    R.clear();
    MultiplayerLinks.Lobby->ReadyMembers().clear();
    for (const auto& M : MultiplayerLinks.Session->Members()) {
        R.push_back(M.ID);
    }
}

// Drawing, squared distances and the height lookup all break on such values.
bool ReadCoordinates(const uint8_t* P, int Count, float* Out) {
    // On failure Out may be partly filled, so callers use it only after a true result.
    for (int i = 0; i < Count; ++i) {
        Out[i] = GetF32(P + 4 * i);
        // The finite test has to be there besides the limit: a NaN compares false with everything
        // and would pass the size check alone.
        if (!std::isfinite(Out[i]) || std::fabs(Out[i]) > kMaxNetworkCoordinate) {
            return false;
        }
    }
    return true;
}

TD3DVector Vec(const float* F) {
    TD3DVector V;
    V.x = F[0];
    V.y = F[1];
    V.z = F[2];
    return V;
}

// Caps the highest car slot at 6: three members give 3, eight give 6.
int SlotLimit(const TGameSession& S) {
    const int N = S.MemberCount();
    return N > 6 ? 6 : N;
}

void Drop() {
    ++Dropped;
}

// The remote car slot in Cars[2..N] for a sender: its own slot first, so a
// free slot before it neither gives one player two cars nor swallows a
// credit; else the first free one (car states also need it not in use, so a
// slot cleared during the race is not taken over). 0 when there is none.
int RemoteSlot(int N, uint32_t ID, bool FreeMustBeUnused) {
    for (int k = 2; k <= N; ++k) {
        if (Cars[k].PlayerID == ID) {
            return k;
        }
    }
    // Say N is 4, Cars[2] is free and Cars[3] belongs to ID 7. Sender 7 has already been given
    // slot 3 by the first loop, while sender 9 gets slot 2 here, unless a car state asks and slot
    // 2 is still in use.
    for (int k = 2; k <= N; ++k) {
        if (Cars[k].PlayerID == 0 && (!FreeMustBeUnused || !Cars[k].InUse)) {
            return k;
        }
    }
    return 0;
}

// Host-only commands come from the host this machine knows. Before it knows
// one (a newcomer), or once that host has left (a takeover), it cannot judge.
bool FromHost(const TDXPlayPlayer& From) {
    TGameSession& S = *MultiplayerLinks.Session;
    // A host is obeyed by others; it obeys nobody but itself.
    if (From.ID == S.OwnID() || S.Hosting()) {
        // A machine also receives messages it sent to itself. These count as the host's only if it
        // is hosting.
        return From.ID == S.OwnID() && S.Hosting();
    }
    const uint32_t H = MultiplayerLinks.Lobby->HostID();
    // If the known host is 7 and still a member, only 7 is obeyed. Once 7 has left, or while the
    // known ID is 0, any remote sender passes, and ApplyCommand then records that sender as the
    // host.
    return From.ID == H || !S.IsMember(H);
}

void SendBytes(uint32_t ToID, const std::vector<uint8_t>& B, bool Guaranteed) {
    MultiplayerLinks.Session->SendData(ToID, B.data(), static_cast<int>(B.size()), Guaranteed);
}

// A sender's first accepted state claims a free slot by storing its ID there; later ones find the
// same slot through that ID. The machine's own states are refused because its own car lives in
// Cars[1].
void ApplyCarState(const TDXPlayPlayer& From, const uint8_t* P) {
    TGameSession& S = *MultiplayerLinks.Session;
    float F[12];
    if (From.ID == S.OwnID() || !ReadCoordinates(P + 4, 12, F)) {
        Drop();
        return;
    }
    const int N = SlotLimit(S);
    // With fewer than two members there is no remote slot to fill.
    if (N < 2) {
        return;
    }
    const int Slot = RemoteSlot(N, From.ID, true);
    if (Slot == 0) {
        return;
    }
    TCar& C = Cars[Slot];
    C.InUse = true;
    C.PlayerID = From.ID;
    C.Reserved1 = F[0];
    C.Steer = F[1];
    C.WheelSpin = F[2];
    C.Pitch = F[3];
    C.Heading = F[4];
    C.Roll = F[5];
    C.Position = Vec(F + 6);
    C.Velocity = Vec(F + 9);
}

// Moves this machine's own car on the host's word, and only during a race. All checks come before
// the first write, so a refused message changes nothing.
void ApplyPositionFix(const TDXPlayPlayer& From, const uint8_t* P) {
    float F[3];
    if (!FromHost(From) || GameState != gsRacing || !ReadCoordinates(P + 4, 3, F)) {
        Drop();
        return;
    }
    // Byte 16 is the stop flag. Without it the car keeps its speed and only changes place.
    if (P[16] != 0) {
        Cars[1].Speed = 0;
    }
    Cars[1].Position = Vec(F);
}

void ApplyStartPosition(const TDXPlayPlayer& From, const uint8_t* P) {
    TGameSession& S = *MultiplayerLinks.Session;
    float F[3];
    const uint32_t ID = GetU32(P + 16);
    // Start places are taken until "losfahren" sets StartClock to 0; after that a late one would
    // throw a moving car back.
    const bool BeforeStart = GameState == gsWaiting || (GameState == gsRacing && StartClock < 0);
    if (!FromHost(From) || !BeforeStart || ID == 0 || !S.IsMember(ID) ||
        !ReadCoordinates(P + 4, 3, F)) {
        Drop();
        return;
    }
    const int N = SlotLimit(S);
    // Takes the first slot that is free or already has this ID. With Cars[1] holding 5 and the
    // rest free, a place for 7 goes to Cars[2], the next one for 9 to Cars[3], and one for 5 to
    // Cars[1].
    for (int k = 1; k <= N; ++k) {
        if (Cars[k].PlayerID == 0 || Cars[k].PlayerID == ID) {
            Cars[k].PlayerID = ID;
            Cars[k].Position = Vec(F);
            return;
        }
    }
}

// Moves the own car on to its next gate, points the arrow at it and tells the others, whose
// ApplyUpdateMyGoal then counts the gate for this sender.
void ApplyNextGate() {
    TCar& C = Cars[1];
    C.NextGate += 1;
    // NextGate is an index into GateOrder and starts over after the last gate, while GatesPassed
    // keeps growing across laps.
    if (C.NextGate >= kGateCount || C.NextGate < 0) {
        C.NextGate = 0;
    }
    C.GatesPassed += 1;
    const int32_t G = GateOrder[C.NextGate];
    // The entry from GateOrder is checked before it is used as an index into Gates; if it is out
    // of range the arrow stays where it was.
    if (G >= 0 && G < kGateCount) {
        ArrowTarget = Gates[G].Position;
        ArrowTarget.y += 100;
    }
    SendText("updatemygoal", msgCommand, 0, false);
}

void ApplyUpdateMyGoal(const TDXPlayPlayer& From) {
    TGameSession& S = *MultiplayerLinks.Session;
    // Neither the host nor the sender itself takes this credit; ApplyNextGate has already raised
    // the sender's own count.
    if (S.Hosting() || From.ID == S.OwnID()) {
        return;
    }
    const int N = SlotLimit(S);
    if (N < 2) {
        return;
    }
    const int Slot = RemoteSlot(N, From.ID, false);
    if (Slot != 0) {
        Cars[Slot].GatesPassed += 1;
    }
}

// Works in two stages. The first switch handles what any member may send and returns; whatever
// falls through must pass FromHost before the second switch acts on it. A new command belongs in
// the first switch only if every member may give it.
void ApplyCommand(const TDXPlayPlayer& From, const std::string& Text) {
    TGameSession& S = *MultiplayerLinks.Session;
    TGameLobby& L = *MultiplayerLinks.Lobby;
    const TCommand C = MatchCommand(Text);
    switch (C) {
        case TCommand::None:
        // "kannst mitspielen" matters only to a rejected machine, and ReceiveGameMessage deals
        // with it before it would get here.
        case TCommand::CanPlay:
            return;
        case TCommand::Ready: {
            // Once per racer: a repeat or a stranger would make the host's
            // exact count miss the start.
            auto& Racers = L.RaceMembers();
            auto& Ready = L.ReadyMembers();
            if (std::find(Racers.begin(), Racers.end(), From.ID) == Racers.end() ||
                std::find(Ready.begin(), Ready.end(), From.ID) != Ready.end()) {
                Drop();
                return;
            }
            Ready.push_back(From.ID);
            L.LobbyReadyCount() += 1;
            L.AddConsoleLine(SanitizeShownText(From.Name, kMaxShownNameLength) + " ist bereit!");
            return;
        }
        case TCommand::RaceReady:
            ReadyCount += 1;
            return;
        case TCommand::UpdateMyGoal:
            ApplyUpdateMyGoal(From);
            return;
        default:
            break;
    }
    // The rest are the host's.
    if (!FromHost(From)) {
        Drop();
        return;
    }
    // Accepted while the known host is gone: the sender hosts now. A member
    // that saw the old host leave after the new one's "host:" learns it here,
    // so that its "bereit" reaches the host that waits for it.
    if (From.ID != S.OwnID() && From.ID != L.HostID()) {
        L.HostID() = From.ID;
        UpdatePlayerList(0);
    }
    switch (C) {
        case TCommand::Host: {
            uint32_t ID = 0;
            // Skips the five characters of "host:", so "host:17" leaves "17". The membership test
            // keeps an ID that isn't in the session from becoming the known host.
            if (!ParsePlayerID(Text.substr(5), ID) || !S.IsMember(ID)) {
                Drop();
                return;
            }
            L.HostID() = ID;
            UpdatePlayerList(0);
            return;
        }
        case TCommand::LobbyStatus: {
            int32_t Laps = 0;
            if (!ParseLapCount(Text.substr(12), Laps)) {
                Drop();
                return;
            }
            // Shows the parsed number and not the received text, so "lobbystatus:50" appears as
            // 20.
            L.SetLapText(std::to_string(Laps));
            return;
        }
        case TCommand::Go:
            // A repeated "go!" during the countdown is accepted: it takes the racer list afresh,
            // clears the ready list and sets the countdown back to 8.
            if (GameState != gsMenu && GameState != gsCountdown) {
                Drop();
                return;
            }
            GameState = gsCountdown;
            SetRaceMembers();
            L.Countdown() = 8;
            L.StartCountdownTimer();
            L.AddConsoleLine("");
            L.AddConsoleLine("ACHTUNG: Das Spiel beginnt in 8 Sekunden");
            L.AddConsoleLine("");
            return;
        case TCommand::Abort:
            // A host never rejects itself.
            if (S.Hosting()) {
                Drop();
                return;
            }
            // From here on ReceiveGameMessage lets nothing through except the two texts that lead
            // to UnlockRejected, which undoes the steps below.
            GameState = gsRejected;
            L.ClearConsole();
            L.AddConsoleLine(
                "Sorry, aber das Spiel hat bereits begonnen. Nimm an einem anderen Spiel teil "
                "oder warte, bis das aktuelle beendet wird.");
            L.SetPlayerList({});
            L.SetMemberCountText("0");
            L.SetChatEnabled(false);
            return;
        case TCommand::StartNow:
            // Only a machine with its world built can race.
            if (GameState != gsWaiting) {
                Drop();
                return;
            }
            L.PlayerCount() = L.PlayerListCount();
            L.HideLobbyForRace();
            GameState = gsRacing;
            // The race state begins here, but "losfahren" is a separate, later command: it sets
            // StartClock to 0 and starts the music.
            StartLock = true;
            ResetFrameTimer();
            return;
        case TCommand::GateList: {
            int32_t Order[5];
            // The gate order is taken only during the countdown, so "go!" has to arrive first.
            // Skipping nine characters removes "torliste:".
            if (GameState != gsCountdown || !ParseGateOrder(Text.substr(9), Order)) {
                Drop();
                return;
            }
            std::memcpy(GateOrder, Order, sizeof(Order));
            return;
        }
        case TCommand::NextGate:
            if (GameState != gsRacing) {
                Drop();
                return;
            }
            ApplyNextGate();
            return;
        case TCommand::CancelGame:
            // Has no state check, so the host can cancel during the countdown, the wait or the
            // race alike.
            RaceAbort();
            return;
        case TCommand::Drive:
            if (GameState != gsRacing) {
                Drop();
                return;
            }
            StartClock = 0;
            StartMusic();
            return;
        default:
            return;
    }
}

}  // namespace

// ---- The session adapter ---------------------------------------------------------------------

bool TDXPlayGameSession::IsOpen() const {
    return FPlay != nullptr && FPlay->IsOpen();
}
bool TDXPlayGameSession::Hosting() const {
    return IsOpen() && FPlay->Hosting();
}
uint32_t TDXPlayGameSession::OwnID() const {
    return IsOpen() && FPlay->OwnPlayer() != nullptr ? FPlay->OwnPlayer()->ID : 0;
}
int TDXPlayGameSession::MemberCount() const {
    return FPlay != nullptr ? FPlay->Members()->Count() : 0;
}
std::vector<TGameSession::TMember> TDXPlayGameSession::Members() const {
    std::vector<TMember> Out;
    if (FPlay != nullptr) {
        TDXPlayPlayers* M = FPlay->Members();
        for (int i = 0; i < M->Count(); ++i) {
            Out.push_back({M->Items(i)->ID, M->Items(i)->Name});
        }
    }
    return Out;
}
bool TDXPlayGameSession::IsMember(uint32_t ID) const {
    // 0 stands for no player, so it is never a member, even if a message names it.
    if (FPlay == nullptr || ID == 0) {
        return false;
    }
    TDXPlayPlayers* M = FPlay->Members();
    for (int i = 0; i < M->Count(); ++i) {
        if (M->Items(i)->ID == ID) {
            return true;
        }
    }
    return false;
}
// Does not check FPlay itself. The senders get here only after OpenSession, whose IsOpen test
// includes the null check.
void TDXPlayGameSession::SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) {
    FPlay->SendData(ToID, Data, DataSize, Guaranteed);
}

// ---- Senders ---------------------------------------------------------------------------------

void SendCarState() {
    if (OpenSession() == nullptr) {
        return;
    }
    const uint32_t Now = timeGetTime();
    // Unsigned subtraction survives the wrap of the millisecond clock: a last send at 0xFFFFFFF6
    // and a Now of 10 give 20, so this call still waits.
    if (static_cast<uint32_t>(Now - LastSendTime) < 25u) {
        return;
    }
    SendBytes(0, BuildCarStateMessage(Cars[1]), false);
    LastSendTime = Now;
}

void SendPositionFix(const TD3DVector& Pos, bool StopCar, uint32_t ToID) {
    if (OpenSession() == nullptr) {
        return;
    }
    SendBytes(ToID, BuildPositionFixMessage(Pos, StopCar), true);
}

// The second send, to the own ID, puts the host's copy through ApplyStartPosition as well, so all
// machines place cars by the same code.
void SendStartPosition(const TD3DVector& Pos, uint32_t PlayerID) {
    TGameSession* S = OpenSession();
    if (S == nullptr) {
        return;
    }
    const std::vector<uint8_t> B = BuildStartPositionMessage(Pos, PlayerID);
    SendBytes(0, B, true);
    SendBytes(S->OwnID(), B, true);
}

void SendText(const std::string& Text, int32_t Kind, uint32_t ToID, bool AlsoToSelf) {
    TGameSession* S = OpenSession();
    // A text over the limit is silently not sent. Testing it here keeps BuildTextMessage from
    // throwing into the caller.
    if (S == nullptr || Text.size() > kMaxMessageTextLength) {
        return;
    }
    const std::vector<uint8_t> B = BuildTextMessage(Text, static_cast<uint32_t>(Kind));
    SendBytes(ToID, B, true);
    if (AlsoToSelf) {
        SendBytes(S->OwnID(), B, true);
    }
}

// The race code reaches these functions through RaceSenders, so this has to run before anything
// calls through those pointers.
void InstallRaceSenders() {
    RaceSenders.SendText = SendText;
    RaceSenders.SendPositionFix = SendPositionFix;
    RaceSenders.SendCarState = SendCarState;
}

// ---- Receivers -------------------------------------------------------------------------------

void UnlockRejected() {
    TGameLobby& L = *MultiplayerLinks.Lobby;
    GameState = gsMenu;
    L.ClearConsole();
    L.AddConsoleLine("+++ Du kannste jetzt wieder mitspielen +++");
    L.SetMemberCountText(std::to_string(MultiplayerLinks.Session->MemberCount()));
    L.SetChatEnabled(true);
    UpdatePlayerList(0);
}

// The entry point for received messages. A rejected machine skips both the dispatcher and the
// takeover check; otherwise the check runs after each message, so it sees a host ID that the
// message has just changed.
void ReceiveGameMessage(const TDXPlayPlayer& From, const void* Data, int DataSize) {
    if (OpenSession() == nullptr || MultiplayerLinks.Lobby == nullptr) {
        return;
    }
    if (GameState == gsRejected) {
        std::string Text;
        // The size test must come before GetU32, which reads four bytes without checking.
        if (Data != nullptr && DataSize >= 4 && GetU32(static_cast<const uint8_t*>(Data)) == 2 &&
            ReadMessageText(Data, DataSize, Text) &&
            (Text == "spiel abbrechen" || Text == "kannst mitspielen") && FromHost(From)) {
            UnlockRejected();
        }
        return;
    }
    HandleGameMessage(From, Data, DataSize);
    HostTakeoverCheck();
}

// Fixed layouts must match their size exactly, which is why the Apply functions can read at fixed
// offsets without testing. Texts carry their own length and are checked by ReadMessageText.
void HandleGameMessage(const TDXPlayPlayer& From, const void* Data, int DataSize) {
    if (OpenSession() == nullptr || MultiplayerLinks.Lobby == nullptr) {
        return;
    }
    if (Data == nullptr || DataSize < 4) {
        Drop();
        return;
    }
    const auto* P = static_cast<const uint8_t*>(Data);
    std::string Text;
    switch (GetU32(P)) {
        case msgCarState:
            if (DataSize != kCarStateMessageSize) {
                Drop();
                return;
            }
            ApplyCarState(From, P);
            return;
        case msgChat:
            if (!ReadMessageText(Data, DataSize, Text)) {
                Drop();
                return;
            }
            // Both the name and the text come from the peer, so both are stripped of control
            // characters and shortened; a line break could otherwise imitate a separate console
            // line.
            MultiplayerLinks.Lobby->AddConsoleLine(
                SanitizeShownText(From.Name, kMaxShownNameLength) + ": " +
                SanitizeShownText(Text, kMaxShownChatLength));
            return;
        case msgCommand:
            if (!ReadMessageText(Data, DataSize, Text)) {
                Drop();
                return;
            }
            ApplyCommand(From, Text);
            return;
        case msgPositionFix:
            if (DataSize != kPositionFixMessageSize) {
                Drop();
                return;
            }
            ApplyPositionFix(From, P);
            return;
        case msgStartPosition:
            if (DataSize != kStartPositionMessageSize) {
                Drop();
                return;
            }
            ApplyStartPosition(From, P);
            return;
        default:
            return;
    }
}

// Ends the race or its preparation on this machine only and sends nothing; HostTakeoverCheck sends
// "spiel abbrechen" itself before calling it. Session and Lobby must both be set.
void RaceAbort() {
    TGameLobby& L = *MultiplayerLinks.Lobby;
    // A timer left running would start a countdown or a placing out of turn.
    L.StopStartTimers();
    L.StopDirectX();
    GameState = gsMenu;
    L.ClearConsole();
    L.AddConsoleLine("Das Spiel wurde durch den Host vorzeitig beendet!");
    L.SetMemberCountText(std::to_string(MultiplayerLinks.Session->MemberCount()));
    L.RestoreLobbyWindow();
    if (MultiplayerLinks.Session->Hosting()) {
        L.ShowHostLobbyControls();
    }
    L.SetChatEnabled(true);
    // Puts the countdown back to its idle value, the same 10 that LobbySessionClosed sets.
    // HostTakeoverCheck reads it to decide whether to show the start and lap controls.
    L.Countdown() = 10;
    L.ShowLobby();
    L.MusicStop();
    UpdatePlayerList(0);
}

// Runs when "losfahren" arrives, so the music begins together with the race clock. RaceAbort and
// LobbySessionClosed stop it.
void StartMusic() {
    TGameLobby& L = *MultiplayerLinks.Lobby;
    L.MusicSetOutputVolume(-1, 0, -1);
    L.MusicInputSeek(398, 10000);
    L.MusicSetWindow("OUTPUT.DIRECTSOUND.WINDOW");
    L.MusicPlay();
}

// The counter is private to this file, so other code can read it only through here.
uint64_t DroppedMessageCount() {
    return Dropped;
}
