// The race frame, its clocks and the race end.
#include <string>
#include <utility>
#include <vector>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX.h"
#include "game/move.h"
#include "game/render.h"
#include "game/spiel.h"
#include "game/u_multiplayer.h"
#include "platform/vcl/forms.h"

namespace {

// "query @race": where this machine's race stands, for whole-program tests
// (the race shows on the 3D surface only, no control holds it).
const bool kRaceQuery = [] {
    // Registered by the initialiser of a constant, so the query is in place without a call from
    // elsewhere. Other names return false and leave Answer untouched.
    SetReplayQuery([](const std::string& Name, std::string& Answer) {
        if (Name != "race") {
            return false;
        }
        Answer = "\tstate=" + std::to_string(static_cast<int>(GameState)) +
                 "\twinner=" + std::to_string(WinnerID) + "\tendclock=" + std::to_string(EndClock) +
                 "\tstartclock=" + std::to_string(StartClock) +
                 "\tgates=" + std::to_string(Cars[1].GatesPassed) +
                 "\tfinished=" + std::to_string(Cars[1].Finished ? 1 : 0);
        return true;
    });
    return true;
}();

// A finisher may have left since: its name is gone, the results still come.
std::string NameOf(uint32_t ID) {
    if (MultiplayerLinks.Session != nullptr) {
        for (const auto& M : MultiplayerLinks.Session->Members()) {
            if (M.ID == ID) {
                return SanitizeShownText(M.Name, kMaxShownNameLength);
            }
        }
    }
    return "";
}

// Names as they were when each finish was seen, beside FinishOrder: a
// finisher who has left since is still named on the results page.
std::vector<std::string> FinishNames;

// The current name goes first; the stored one serves only when the member is gone. The size test
// covers a FinishNames shorter than FinishOrder.
std::string FinisherName(size_t i) {
    const std::string Now = NameOf(FinishOrder[i]);
    return Now.empty() && i < FinishNames.size() ? FinishNames[i] : Now;
}

void Present() {
    TWDirectX* DX = RaceLinks.DirectX;
    if (DX == nullptr || DX->Primary == nullptr || DX->RenderSurface == nullptr ||
        DX->Primary->DDSurface() == nullptr) {
        return;
    }
    RECT Dest = DX->OutputScreenRect;
    RECT Source = DX->OutputClientRect;
    // DDBLT_WAIT retries while the blitter is busy. The result is not looked at, so a failed copy
    // costs this frame and the race goes on.
    DX->Primary->DDSurface()->Blt(&Dest, DX->RenderSurface->DDSurface(), &Source, DDBLT_WAIT,
                                  nullptr);
}

}  // namespace

bool RaceFrameRules() {
    TGameSession* S = MultiplayerLinks.Session;
    TGameLobby* L = MultiplayerLinks.Lobby;
    if (S == nullptr || L == nullptr) {
        return false;
    }
    if (!ReadySent) {
        ReadySent = true;
        SendText("spielbereit", msgCommand, L->HostID(), false);
    }
    // StartClock moves to -1 before the message goes out, which closes this condition and keeps
    // the later write from undoing anything the host's own copy of the message may set.
    if (S->Hosting() && StartClock < -1 && L->PlayerCount() <= ReadyCount) {
        StartClock = -1;
        SendText("losfahren", msgCommand, 0, true);
    }
    if (StartClock >= 0 && StartClock <= 6) {
        StartClock += static_cast<float>(FrameDelta);
    }
    if (StartClock >= 4) {
        StartLock = false;
    }
    // Edit1 holds only a checked count, but a bad one must not end the race.
    int32_t Laps = 0;
    if (ParseLapCount(L->LapText(), Laps)) {
        // Five gates make a lap: with 3 laps a car finishes at 15 gates, as 14 / 5 is still 2. If
        // two cars finish in the same frame, the lower slot becomes the winner.
        for (int k = 1; k <= 6; ++k) {
            TCar& C = Cars[k];
            if (C.PlayerID == 0 || C.Finished || C.GatesPassed / 5 < Laps) {
                continue;
            }
            if (WinnerID == 0) {
                WinnerID = C.PlayerID;
            }
            // Only the first finish starts the end clock; later ones find it at 0 or above and do
            // not restart it.
            if (EndClock == -1) {
                EndClock = 0;
            }
            C.Finished = true;
            if (k == 1) {
                OwnFinishTime = GameTime;
            }
            // A size of 1 means that just the placeholder is there, so this is the race's first
            // finisher and the names of the race before are dropped.
            if (FinishOrder.size() == 1) {
                FinishNames.clear();
            }
            FinishNames.push_back(NameOf(C.PlayerID));
            // Fills the placeholder and appends a new one: {0} becomes {7, 0}, then {7, 3, 0}.
            // Both lists must grow together, since EndRace pairs them by index.
            FinishOrder.back() = C.PlayerID;
            FinishOrder.push_back(0);
            FinishTimes.back() = GameTime;
            FinishTimes.push_back(0);
        }
    }
    if (EndClock >= 0) {
        EndClock += static_cast<float>(FrameDelta);
    }
    return EndClock >= 10;
}

// Session and Lobby are used without a test, so call this only once RaceFrameRules has returned
// true, which it does only with both present.
void EndRace() {
    TGameSession& S = *MultiplayerLinks.Session;
    TGameLobby& L = *MultiplayerLinks.Lobby;
    Cars[1].Finished = true;
    // Leaving gsRacing first makes GameFrame return at once if it is called during the window
    // changes below.
    GameState = gsMenu;
    L.ClearConsole();
    // The finish list can still name a winner who has left; NameOf alone would give an empty name.
    const bool WinnerFirst = FinishOrder.size() > 1 && FinishOrder[0] == WinnerID;
    L.AddConsoleLine((WinnerFirst ? FinisherName(0) : NameOf(WinnerID)) +
                     " hat das Spiel gewonnen.");
    L.SetMemberCountText(std::to_string(S.MemberCount()));
    L.Countdown() = 10;
    if (S.Hosting()) {
        L.ShowHostLobbyControls();
        L.HostID() = S.OwnID();
        SendLobbyStatus(0);
        SendText("host:" + std::to_string(L.HostID()), msgCommand, 0, false);
        UpdatePlayerList(0);
    }
    L.SetChatEnabled(true);
    std::vector<std::pair<std::string, std::string>> Rows;
    // The trailing placeholder is not a finisher.
    const size_t Finishers = FinishOrder.empty() ? 0 : FinishOrder.size() - 1;
    for (size_t i = 0; i < Finishers && i < 6 && i < FinishTimes.size(); ++i) {
        Rows.emplace_back(FinisherName(i), FormatGameTime(FinishTimes[i]));
    }
    L.StopDirectX();
    L.RestoreLobbyWindow();
    L.ShowResults(Rows);
    L.MusicStop();
    if (S.Hosting()) {
        SendText("kannst mitspielen", msgCommand, 0, false);
        SendLobbyStatus(0);
        SendText("host:" + std::to_string(L.HostID()), msgCommand, 0, false);
    }
}

void GameFrame() {
    if (GameState != gsRacing) {
        return;
    }
    FrameDelta = FrameTime();
    MoveLocalCar();
    RenderScene();
    // Set after the move, so the first frame's MoveLocalCar still runs with the value from before
    // the race.
    CollisionActive = true;
    DrawHud();
    // When the race ends, EndRace has already stopped DirectX, so this path skips Present.
    if (RaceFrameRules()) {
        EndRace();
        return;
    }
    Present();
}
