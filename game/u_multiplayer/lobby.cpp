// The lobby's side of the session: joins, leaves, the close, the player list,
// chat, the lap count and the takeover by a member made host by a migration.
#include <algorithm>
#include <string>

#include "game/u_multiplayer.h"

namespace {

TGameSession* OpenSessionOrNull() {
    TGameSession* S = MultiplayerLinks.Session;
    return S != nullptr && S->IsOpen() && MultiplayerLinks.Lobby != nullptr ? S : nullptr;
}

// Peers choose their names: no line breaks, no forged host mark.
std::string ShownName(const std::string& Name) {
    std::string N = SanitizeShownText(Name, kMaxShownNameLength);
    while (N.rfind("[HOST]", 0) == 0) {
        N.erase(0, 6);
    }
    return N;
}

bool Contains(const std::vector<uint32_t>& V, uint32_t ID) {
    return std::find(V.begin(), V.end(), ID) != V.end();
}

// The remote slots in use stay Cars[2..PlayerCount], which the scene draws, so
// a leaver's slot is swapped with the last one in use.
void FreeRacingSlot(uint32_t ID, int32_t LastActive) {
    LastActive = std::min(LastActive, 6);
    for (int k = 2; k <= 6; ++k) {
        if (Cars[k].PlayerID != ID) {
            continue;
        }
        Cars[k].PlayerID = 0;
        if (k < LastActive) {
            std::swap(Cars[k], Cars[LastActive]);
        }
        return;
    }
}

}  // namespace

void UpdatePlayerList(uint32_t Excluded) {
    TGameSession* S = OpenSessionOrNull();
    if (S == nullptr) {
        return;
    }
    const uint32_t Host = MultiplayerLinks.Lobby->HostID();
    std::vector<std::string> Lines;
    for (const auto& M : S->Members()) {
        if (Excluded != 0 && M.ID == Excluded) {
            continue;
        }
        Lines.push_back((M.ID == Host ? "[HOST]" : "") + ShownName(M.Name));
    }
    MultiplayerLinks.Lobby->SetPlayerList(Lines);
}

void SendLobbyStatus(uint32_t ToID) {
    if (OpenSessionOrNull() == nullptr) {
        return;
    }
    SendText("lobbystatus:" + MultiplayerLinks.Lobby->LapText(), msgCommand, ToID, false);
}

void LobbyPlayerAdded(uint32_t ID, const std::string& Name) {
    TGameSession* S = OpenSessionOrNull();
    if (S == nullptr || GameState == gsRejected) {
        return;
    }
    TGameLobby& L = *MultiplayerLinks.Lobby;
    if (GameState != gsMenu && S->Hosting()) {
        SendText("abort", msgCommand, ID, false);
    }
    if (GameState != gsMenu) {
        return;
    }
    L.AddConsoleLine("+++ " + ShownName(Name) + " betritt die Lobby und möchte mitzocken +++");
    L.SetMemberCountText(std::to_string(S->MemberCount()));
    if (S->Hosting()) {
        L.HostID() = S->OwnID();
    }
    UpdatePlayerList(0);
    if (S->Hosting()) {
        SendLobbyStatus(ID);
        SendText("host:" + std::to_string(L.HostID()), msgCommand, ID, false);
    }
}

void LobbyPlayerDeleted(uint32_t ID, const std::string& Name) {
    TGameSession* S = OpenSessionOrNull();
    if (S == nullptr || GameState == gsRejected) {
        return;
    }
    TGameLobby& L = *MultiplayerLinks.Lobby;
    // A newcomer turned away during the race start was never counted.
    const bool Racer = Contains(L.RaceMembers(), ID);
    if (Racer) {
        std::erase(L.RaceMembers(), ID);
        if (Contains(L.ReadyMembers(), ID)) {
            std::erase(L.ReadyMembers(), ID);
            L.LobbyReadyCount() -= 1;
        }
    }
    switch (GameState) {
        case gsRacing:
            if (Racer) {
                FreeRacingSlot(ID, L.PlayerCount());
                L.PlayerCount() -= 1;
            }
            return;
        case gsMenu:
            L.AddConsoleLine("+++ " + ShownName(Name) + " hat keinen Bock mehr und is wech +++");
            L.SetMemberCountText(std::to_string(S->MemberCount() - 1));
            UpdatePlayerList(ID);
            return;
        case gsCountdown:
            if (Racer) {
                L.PlayerCount() -= 1;
                L.StartPlayerCount() -= 1;
            }
            UpdatePlayerList(ID);
            return;
        case gsWaiting:
            // The host's wait and the ranking must not count the leaver.
            if (Racer) {
                L.StartPlayerCount() -= 1;
                for (int k = 2; k <= 6; ++k) {
                    if (Cars[k].PlayerID == ID) {
                        Cars[k].PlayerID = 0;
                    }
                }
            }
            UpdatePlayerList(ID);
            return;
        default:
            return;
    }
}

void LobbySessionClosed() {
    TGameLobby* L = MultiplayerLinks.Lobby;
    if (L == nullptr) {
        return;
    }
    const bool WasRacing = GameState == gsRacing;
    GameState = gsMenu;
    L->StopDirectX();
    L->StopStartTimers();
    L->ResetLobbyControls();
    L->Countdown() = 10;
    L->RaceMembers().clear();
    L->ReadyMembers().clear();
    // A race hid the lobby and played the music; without this the window stays blank.
    if (WasRacing) {
        L->RestoreLobbyWindow();
        L->ShowLobby();
        L->MusicStop();
    }
}

void LobbySendChat(const std::string& Text) {
    const size_t First = Text.find_first_not_of(' ');
    if (First == std::string::npos) {
        return;
    }
    SendText(Text, msgChat, 0, true);
}

void LobbyLapsChanged() {
    TGameSession* S = OpenSessionOrNull();
    if (S != nullptr && S->Hosting()) {
        SendLobbyStatus(0);
    }
}

void HostTakeoverCheck() {
    TGameSession* S = OpenSessionOrNull();
    if (S == nullptr) {
        return;
    }
    TGameLobby& L = *MultiplayerLinks.Lobby;
    // The new host's "spiel abbrechen" is dropped by a member that had not
    // yet seen the old host leave; once it has, it ends that race itself.
    if (!S->Hosting() && !S->IsMember(L.HostID()) &&
        (GameState == gsRacing || GameState == gsCountdown || GameState == gsWaiting)) {
        RaceAbort();
        return;
    }
    if (!S->Hosting() || L.LapControlVisible()) {
        return;
    }
    // Only the old host would have placed the cars and said "los jetzt", so a
    // race start it left is ended like a race.
    if (GameState == gsRacing || GameState == gsCountdown || GameState == gsWaiting) {
        L.MusicStop();
        SendText("spiel abbrechen", msgCommand, 0, false);
        RaceAbort();
        GameState = gsMenu;
        L.ClearConsole();
        L.AddConsoleLine("Die Spiel wurde durch den Host vorzeitig beendet!");
        L.Countdown() = 10;
        L.ShowLobby();
    }
    if (L.Countdown() > 8) {
        L.ShowStartControl();
    }
    if (L.Countdown() > 3) {
        L.ShowLapControl();
    }
    L.SetMemberCountText(std::to_string(S->MemberCount()));
    L.AddConsoleLine("");
    L.AddConsoleLine("+++ ACHTUNG!! Der Host hat die Partie verlassen. +++");
    L.AddConsoleLine("+++ Neuer Host ist " + L.OwnName() + " +++");
    L.HostID() = S->OwnID();
    SendLobbyStatus(0);
    SendText("host:" + std::to_string(L.HostID()), msgCommand, 0, false);
    UpdatePlayerList(0);
}
