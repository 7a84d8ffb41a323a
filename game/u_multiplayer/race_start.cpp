// The race start: the host's start, the countdown, the start line and Escape.
#include <algorithm>
#include <string>

#include "game/spiel.h"
#include "game/u_multiplayer.h"

// Carries a multiplayer race from the host's start to the cars on the start line, with GameState
// as the gate between the steps. The host's start sets gsCountdown and sends the start command and
// a shuffled order to the session. CountdownTick then counts down, builds the world and moves to
// gsWaiting, where each machine reports itself ready. PlaceCarsTick waits until the ready count
// equals the player count taken at the start, then sends out the positions. RaceEscape ends a
// running race for everybody when the host asks.
void RaceStartClicked(const std::function<int32_t(int32_t)>& Random) {
    TGameSession* S = MultiplayerLinks.Session;
    TGameLobby* L = MultiplayerLinks.Lobby;
    if (S == nullptr || L == nullptr || !S->IsOpen() || !S->Hosting()) {
        return;
    }
    GameState = gsCountdown;
    L->LobbyReadyCount() = 0;
    L->StartPlayerCount() = L->PlayerListCount();
    L->HideStartControl();
    SendText("go!", msgCommand, 0, true);
    // Draws without putting back, so each digit from 0 to 4 appears once. Draws of 2 and 2 give
    // "23", because after the first the list is 0, 1, 3, 4.
    std::vector<int32_t> Left{0, 1, 2, 3, 4};
    std::string Order;
    while (!Left.empty()) {
        const int32_t Count = static_cast<int32_t>(Left.size());
        const int32_t I = std::clamp(Random(Count), 0, Count - 1);
        Order += static_cast<char>('0' + Left[I]);
        Left.erase(Left.begin() + I);
    }
    SendText("torliste:" + Order, msgCommand, 0, true);
}

void CountdownTick() {
    TGameSession* S = MultiplayerLinks.Session;
    TGameLobby* L = MultiplayerLinks.Lobby;
    if (S == nullptr || L == nullptr || GameState != gsCountdown) {
        return;
    }
    // Counts down in the lobby's own counter. From 4 it becomes 3, which prints the line and locks
    // laps and chat; only 0 goes on to build the world.
    const int32_t C = --L->Countdown();
    if (C > 1 && C <= 3) {
        L->AddConsoleLine("ACHTUNG: Das Spiel beginnt in " + std::to_string(C) + " Sekunden");
    }
    if (C == 1) {
        L->AddConsoleLine("ACHTUNG: Das Spiel beginnt in 1 Sekunde");
    }
    if (C == 3) {
        L->DisableLapControl();
        L->SetChatEnabled(false);
    }
    if (C != 0) {
        return;
    }
    L->StopCountdownTimer();
    L->AddConsoleLine("");
    L->AddConsoleLine("Das Spiel beginnt!");
    L->AddConsoleLine("Initialisiere Grafiken. Bitte warten...");
    FinishOrder.assign(1, 0);
    FinishTimes.assign(1, 0);
    try {
        L->StartDirectXAndWorld();
    } catch (...) {
        // Nobody would place the cars or hear from this machine again: the
        // host ends the start for everybody, a client leaves, which the host
        // counts out.
        if (S->Hosting()) {
            SendText("spiel abbrechen", msgCommand, 0, true);
        } else {
            L->CloseSession();
        }
        throw;
    }
    // A message handled while the world was built may have ended the start.
    if (GameState != gsCountdown) {
        return;
    }
    L->AddConsoleLine("Fertig! Warte auf Mitspieler...");
    L->AddConsoleLine("");
    StartLock = false;
    ReadyCount = 0;
    ReadySent = false;
    StartClock = -2;
    WinnerID = 0;
    EndClock = -1;
    GameTime = 0;
    OwnFinishTime = 0;
    GameState = gsWaiting;
    // The host counts itself here, while a client reports by message. PlaceCarsTick compares this
    // count with the number of starters.
    if (S->Hosting()) {
        L->StartPlaceTimer();
        L->LobbyReadyCount() += 1;
        L->ReadyMembers().push_back(S->OwnID());
    } else {
        SendText("bereit", msgCommand, L->HostID(), false);
    }
}

TD3DVector StartLinePosition(int32_t A) {
    TD3DVector P;
    // Cars stand 200 apart on one line: A = 0 gives x = -1600, A = 1 gives -1400. The height comes
    // last because it depends on x and z.
    P.x = 200.0f * static_cast<float>(A) - 1600.0f;
    P.z = -2000.0f;
    P.y = HeightAt(P.x, P.z);
    return P;
}

void PlaceCarsTick() {
    TGameSession* S = MultiplayerLinks.Session;
    TGameLobby* L = MultiplayerLinks.Lobby;
    if (S == nullptr || L == nullptr || !S->IsOpen() || GameState != gsWaiting) {
        return;
    }
    if (L->LobbyReadyCount() != L->StartPlayerCount()) {
        return;
    }
    L->StopPlaceTimer();
    // Only those who started: a newcomer turned away gets no car.
    const std::vector<uint32_t>& Racers = L->RaceMembers();
    // Counts only racers, so a skipped member leaves no gap in the line.
    int32_t A = 0;
    for (const auto& M : S->Members()) {
        if (std::find(Racers.begin(), Racers.end(), M.ID) == Racers.end()) {
            continue;
        }
        SendStartPosition(StartLinePosition(A), M.ID);
        ++A;
    }
    SendText("los jetzt", msgCommand, 0, true);
}

// False only for a client in a running race; the host has already sent the abort when it gets
// true.
bool RaceEscape() {
    TGameSession* S = MultiplayerLinks.Session;
    if (S == nullptr || GameState != gsRacing) {
        return true;
    }
    if (!S->Hosting()) {
        return false;
    }
    SendText("spiel abbrechen", msgCommand, 0, true);
    SendLobbyStatus(0);
    SendText("host:" + std::to_string(MultiplayerLinks.Lobby->HostID()), msgCommand, 0, false);
    return true;
}
