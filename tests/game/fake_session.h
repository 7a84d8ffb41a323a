// Several simulated machines of one session in one process, with delivery
// in a fixed order. Each machine keeps its own copy of the game's globals that
// the messages touch; Activate swaps them in, so one machine at a time runs.
// Sends to other machines are queued until Deliver; a send to the own id is
// handled at once, inside the send, as the session component does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/race_state.h"
#include "game/u_multiplayer.h"
#include "platform/dxplay/dxplay.h"

namespace fake_session {

// Declared ahead because the lobby and the session hold pointers to it. Their methods that look
// inside TNet are defined below the class for the same reason.
class TNet;

// What the lobby page shows and the form's other effects, recorded.
struct TFakeLobby : TGameLobby {
    // Back link set by TNet's constructor. Net and Index together lead to this machine's own
    // record, so the lobby cannot be used alone for calls such as OwnName.
    TNet* Net = nullptr;
    int Index = 0;
    uint32_t FHostID = 0;
    int32_t FCountdown = 10;
    int32_t FLobbyReadyCount = 0;
    int32_t FPlayerCount = 0;
    int32_t FStartPlayerCount = 0;
    std::vector<uint32_t> FRaceMembers;
    std::vector<uint32_t> FReadyMembers;
    bool LapControl = true;
    bool StartControl = true;
    std::vector<std::string> Console;
    std::string MemberCountText;
    bool ChatEnabled = true;
    std::vector<std::string> PlayerList;
    std::string FLapText = "3";
    bool CountdownTimerRunning = false;
    bool LobbyVisible = true;
    bool HostControls = false;
    // Form-side calls in order, for the ones whose order matters.
    std::vector<std::string> Calls;

    // These return references, so the game code changes the recorded fields directly. The fields
    // stay with their machine: switching machines changes the pointer in MultiplayerLinks and
    // copies nothing of the lobby.
    uint32_t& HostID() override { return FHostID; }
    int32_t& Countdown() override { return FCountdown; }
    int32_t& LobbyReadyCount() override { return FLobbyReadyCount; }
    int32_t& PlayerCount() override { return FPlayerCount; }
    int32_t& StartPlayerCount() override { return FStartPlayerCount; }
    std::vector<uint32_t>& RaceMembers() override { return FRaceMembers; }
    std::vector<uint32_t>& ReadyMembers() override { return FReadyMembers; }
    void ClearConsole() override { Console.clear(); }
    void AddConsoleLine(const std::string& Line) override { Console.push_back(Line); }
    void SetMemberCountText(const std::string& Text) override { MemberCountText = Text; }
    void SetChatEnabled(bool Enabled) override { ChatEnabled = Enabled; }
    void SetPlayerList(const std::vector<std::string>& Lines) override { PlayerList = Lines; }
    int PlayerListCount() override { return static_cast<int>(PlayerList.size()); }
    std::string LapText() override { return FLapText; }
    void SetLapText(const std::string& Text) override { FLapText = Text; }
    std::string OwnName() override;
    bool LapControlVisible() override { return LapControl; }
    void ShowLapControl() override { LapControl = true; }
    void ShowStartControl() override { StartControl = true; }
    // Resets the visible controls and texts only; the counters, the member lists and HostControls
    // keep their values.
    void ResetLobbyControls() override {
        Console.clear();
        PlayerList.clear();
        FLapText = "3";
        LapControl = StartControl = ChatEnabled = true;
        Calls.push_back("ResetLobbyControls");
    }
    // The timers are mere flags. No tick comes from here, so a test has to run the tick's effect
    // itself.
    void StartCountdownTimer() override { CountdownTimerRunning = true; }
    void StopStartTimers() override {
        CountdownTimerRunning = false;
        PlaceTimerRunning = false;
        Calls.push_back("StopStartTimers");
    }
    void HideLobbyForRace() override { LobbyVisible = false; }
    void StopDirectX() override { Calls.push_back("StopDirectX"); }
    void RestoreLobbyWindow() override { Calls.push_back("RestoreLobbyWindow"); }
    void ShowHostLobbyControls() override {
        HostControls = true;
        LapControl = StartControl = true;
    }
    void ShowLobby() override { LobbyVisible = true; }
    void MusicSetOutputVolume(int32_t A, int32_t Level, int32_t B) override {
        // The arguments go into the text in call order, so a test can match the whole call: A = 0,
        // Level = 50, B = 1 is recorded as "Volume 0 50 1".
        Calls.push_back("Volume " + std::to_string(A) + " " + std::to_string(Level) + " " +
                        std::to_string(B));
    }
    void MusicInputSeek(int32_t Offset, int32_t Range) override {
        Calls.push_back("Seek " + std::to_string(Offset) + "/" + std::to_string(Range));
    }
    void MusicSetWindow(const std::string& Name) override { Calls.push_back("Window " + Name); }
    void MusicPlay() override { Calls.push_back("Play"); }
    void MusicStop() override { Calls.push_back("Stop"); }
    void HideStartControl() override { StartControl = false; }
    void DisableLapControl() override { Calls.push_back("DisableLapControl"); }
    void StartPlaceTimer() override { PlaceTimerRunning = true; }
    void StopPlaceTimer() override { PlaceTimerRunning = false; }
    void StopCountdownTimer() override { CountdownTimerRunning = false; }
    // Fresh cars as the world's set-up makes them, the own id in slot 1.
    void StartDirectXAndWorld() override;
    // The test lets the others see the leave (TNet::Leave and their events).
    void CloseSession() override { Calls.push_back("CloseSession"); }
    bool PlaceTimerRunning = false;
    // When set, StartDirectXAndWorld throws, so a test can follow the path of a failed start.
    bool FailDirectX = false;
    void ShowResults(const std::vector<std::pair<std::string, std::string>>& R) override {
        Results = R;
        ResultsShown = true;
    }
    std::vector<std::pair<std::string, std::string>> Results;
    bool ResultsShown = false;
};

// Keeps no session state of its own. Every answer is computed from the machine records in TNet, so
// a change made by Leave is visible at once on each machine.
struct TFakeSession : TGameSession {
    TNet* Net = nullptr;
    int Index = 0;
    bool IsOpen() const override;
    bool Hosting() const override;
    uint32_t OwnID() const override;
    int MemberCount() const override;
    bool IsMember(uint32_t ID) const override;
    std::vector<TMember> Members() const override;
    void SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) override;
};

// The globals one machine owns.
struct TMachineState {
    // Save and Load below list these fields one by one. A global added here must go into both, or
    // its value would carry over from one machine to the next.
    TGameState State = gsMenu;
    TCar Cars[7];
    int32_t GateOrder[5] = {0, 1, 2, 3, 4};
    float StartClock = -2;
    bool StartLock = false;
    int32_t ReadyCount = 0;
    TD3DVector ArrowTarget;
    uint32_t LastSendTime = 0;
    bool ReadySent = false;
    uint32_t WinnerID = 0;
    float EndClock = -1;
    // The braces make one element of value 0, not an empty vector; the same holds for FinishTimes.
    std::vector<uint32_t> FinishOrder{0};
    std::vector<float> FinishTimes{0};
    float GameTime = 0;
    float OwnFinishTime = 0;
};

struct TMachine {
    TDXPlayPlayer Player;
    // Cleared by Leave. Packets to or from a closed machine are dropped on delivery.
    bool Open = true;
    // A machine that left but that this one has not yet noticed leaving (-1: none).
    int StillSees = -1;
    bool Hosting = false;
    TFakeSession Session;
    TFakeLobby Lobby;
    // Out of date while this machine is the active one, because its live values are then in the
    // globals. Read it through TNet::State, which saves first.
    TMachineState Saved;
};

// From and To are indices into Machines, not player ids. Bytes is a copy of its own, independent
// of the sender's buffer.
struct TPacket {
    int From;
    int To;
    std::vector<uint8_t> Bytes;
    bool Guaranteed;
};

class TNet {
  public:
    // Machine 0 hosts; ids are 1000 + index unless given.
    explicit TNet(int Count, std::vector<uint32_t> IDs = {}) {
        for (int i = 0; i < Count; ++i) {
            auto M = std::make_unique<TMachine>();
            M->Player.ID = IDs.empty() ? 1000u + i : IDs[i];
            M->Player.Name = "P" + std::to_string(i);
            M->Hosting = i == 0;
            M->Session.Net = this;
            M->Session.Index = i;
            M->Lobby.Net = this;
            M->Lobby.Index = i;
            M->Lobby.FHostID = IDs.empty() ? 1000u : IDs[0];
            // The own car sits in slot 1 on each machine, so the same player may have different
            // slots on different machines.
            M->Saved.Cars[1].PlayerID = M->Player.ID;
            Machines.push_back(std::move(M));
        }
        // Loads without saving first, so whatever an earlier test left in the globals is
        // overwritten and does not end up in machine 0.
        Load(0);
    }
    ~TNet() {
        Save();
        // The links point into Machines, which is about to be destroyed, so they must not outlive
        // it.
        MultiplayerLinks = {};
    }

    TMachine& operator[](int i) { return *Machines[i]; }
    int Count() const { return static_cast<int>(Machines.size()); }
    int Active() const { return FActive; }

    // Runs the next code as machine i.
    void Activate(int i) {
        if (i != FActive) {
            Save();
            Load(i);
        }
    }
    // The state of machine i, wherever the globals are.
    TMachineState State(int i) {
        if (i == FActive) {
            Save();
        }
        return Machines[i]->Saved;
    }

    // Delivers the queued packets in order (and those they cause), each on its
    // receiver, then returns to the machine that was active.
    void Deliver() {
        const int Back = FActive;
        while (!Queue.empty()) {
            // Moved out and popped before it is handled, so the bytes stay alive through the
            // handler, which may itself add to Queue.
            TPacket P = std::move(Queue.front());
            Queue.pop_front();
            // Checked on delivery and not on sending: a packet already queued is lost if either
            // its sender or its receiver has left in the meantime.
            if (!Machines[P.To]->Open || !Machines[P.From]->Open) {
                continue;
            }
            // Simulates loss of packets sent without guarantee. The flag counts at the time of
            // delivery, so it also affects packets queued before it was set.
            if (!P.Guaranteed && DropUnguaranteed) {
                continue;
            }
            Activate(P.To);
            ReceiveGameMessage(Machines[P.From]->Player, P.Bytes.data(),
                               static_cast<int>(P.Bytes.size()));
        }
        Activate(Back);
    }

    // Machine i leaves; the earliest remaining one hosts.
    void Leave(int i) {
        // Cleared before the search for a new host, or a leaving host would find itself first.
        // With machines 0, 1 and 2, when 0 leaves, 1 hosts; if none is open, nobody does. No
        // lobby's FHostID changes and no game event is raised here.
        Machines[i]->Open = false;
        if (Machines[i]->Hosting) {
            Machines[i]->Hosting = false;
            for (auto& M : Machines) {
                if (M->Open) {
                    M->Hosting = true;
                    break;
                }
            }
        }
    }

    void Send(int From, uint32_t ToID, const void* Data, int Size, bool Guaranteed) {
        const auto* B = static_cast<const uint8_t*>(Data);
        // Copies the data, because the caller's buffer may be gone by the time Deliver runs.
        std::vector<uint8_t> Bytes(B, B + Size);
        // Logged once per call however many machines receive it, even if none does.
        Sent.push_back({From, -1, Bytes, Guaranteed});
        // Handled before Send returns and without switching machines, so From must be the active
        // machine; otherwise the message would act on another one's globals.
        if (ToID == Machines[From]->Player.ID) {
            ReceiveGameMessage(Machines[From]->Player, Bytes.data(), Size);
            return;
        }
        for (int i = 0; i < Count(); ++i) {
            // Id 0 addresses everyone except the sender. With three open machines, a send from 1
            // to id 0 queues two packets, for 0 and then for 2.
            if (i != From && Machines[i]->Open && (ToID == 0 || ToID == Machines[i]->Player.ID)) {
                Queue.push_back({From, i, Bytes, Guaranteed});
            }
        }
    }

    // Held by pointer, so a machine's Session and Lobby keep their addresses as the vector grows;
    // MultiplayerLinks refers to them.
    std::vector<std::unique_ptr<TMachine>> Machines;
    std::deque<TPacket> Queue;
    // Every send, in order, with To -1.
    std::vector<TPacket> Sent;
    bool DropUnguaranteed = false;

  private:
    // Copies the live globals into the active machine's record. It relies on FActive still naming
    // the machine they belong to.
    void Save() {
        TMachineState& S = Machines[FActive]->Saved;
        S.State = GameState;
        for (int k = 0; k < 7; ++k) {
            S.Cars[k] = Cars[k];
        }
        std::copy(std::begin(::GateOrder), std::end(::GateOrder), S.GateOrder);
        S.StartClock = ::StartClock;
        S.StartLock = ::StartLock;
        S.ReadyCount = ::ReadyCount;
        S.ArrowTarget = ::ArrowTarget;
        S.LastSendTime = ::LastSendTime;
        S.ReadySent = ::ReadySent;
        S.WinnerID = ::WinnerID;
        S.EndClock = ::EndClock;
        S.FinishOrder = ::FinishOrder;
        S.FinishTimes = ::FinishTimes;
        S.GameTime = ::GameTime;
        S.OwnFinishTime = ::OwnFinishTime;
    }
    // The reverse of Save. Besides the globals it redirects MultiplayerLinks, so the game code
    // then talks to this machine's session and lobby. What the globals held before is lost unless
    // it was saved.
    void Load(int i) {
        const TMachineState& S = Machines[i]->Saved;
        GameState = S.State;
        for (int k = 0; k < 7; ++k) {
            Cars[k] = S.Cars[k];
        }
        std::copy(std::begin(S.GateOrder), std::end(S.GateOrder), ::GateOrder);
        ::StartClock = S.StartClock;
        ::StartLock = S.StartLock;
        ::ReadyCount = S.ReadyCount;
        ::ArrowTarget = S.ArrowTarget;
        ::LastSendTime = S.LastSendTime;
        ::ReadySent = S.ReadySent;
        ::WinnerID = S.WinnerID;
        ::EndClock = S.EndClock;
        ::FinishOrder = S.FinishOrder;
        ::FinishTimes = S.FinishTimes;
        ::GameTime = S.GameTime;
        ::OwnFinishTime = S.OwnFinishTime;
        MultiplayerLinks.Session = &Machines[i]->Session;
        MultiplayerLinks.Lobby = &Machines[i]->Lobby;
        FActive = i;
    }
    int FActive = 0;
};

inline void TFakeLobby::StartDirectXAndWorld() {
    // Recorded before the possible throw, so a failed start also appears in Calls, while the cars
    // remain as they were.
    Calls.push_back("StartDirectXAndWorld");
    if (FailDirectX) {
        throw std::runtime_error("no DirectX");
    }
    // Replaces slots 1 to 6 of the global Cars and leaves slot 0 alone. It writes to the live
    // globals, so this lobby's machine must be the active one.
    for (int k = 1; k <= 6; ++k) {
        Cars[k] = TCar();
    }
    Cars[1].PlayerID = (*Net)[Index].Player.ID;
}

inline std::string TFakeLobby::OwnName() {
    return (*Net)[Index].Player.Name;
}

inline bool TFakeSession::IsOpen() const {
    return (*Net)[Index].Open;
}
inline bool TFakeSession::Hosting() const {
    return (*Net)[Index].Hosting;
}
inline uint32_t TFakeSession::OwnID() const {
    return (*Net)[Index].Player.ID;
}
// Whether machine i is in the session as machine Viewer sees it.
inline bool Sees(TNet& Net, int Viewer, int i) {
    return Net[i].Open || Net[Viewer].StillSees == i;
}
inline int TFakeSession::MemberCount() const {
    int N = 0;
    // The count includes the viewer itself as long as it is open.
    for (int i = 0; i < Net->Count(); ++i) {
        N += Sees(*Net, Index, i) ? 1 : 0;
    }
    return N;
}
inline bool TFakeSession::IsMember(uint32_t ID) const {
    for (int i = 0; i < Net->Count(); ++i) {
        if (Sees(*Net, Index, i) && (*Net)[i].Player.ID == ID) {
            return true;
        }
    }
    return false;
}
inline std::vector<TGameSession::TMember> TFakeSession::Members() const {
    // The own player first, as the session component lists them.
    std::vector<TMember> Out{{(*Net)[Index].Player.ID, (*Net)[Index].Player.Name}};
    for (int i = 0; i < Net->Count(); ++i) {
        if (i != Index && Sees(*Net, Index, i)) {
            Out.push_back({(*Net)[i].Player.ID, (*Net)[i].Player.Name});
        }
    }
    return Out;
}
inline void TFakeSession::SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) {
    // Index makes this machine the sender, whichever one is active. A call through
    // MultiplayerLinks.Session matches the active machine, as Send needs for messages to the own
    // id.
    Net->Send(Index, ToID, Data, DataSize, Guaranteed);
}

}  // namespace fake_session
