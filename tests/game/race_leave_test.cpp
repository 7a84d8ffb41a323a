// Members leaving at every phase of a race, on six simulated machines of one
// session: every remaining machine ends in the lobby, nothing waits for ever,
// and whoever hosts then starts and finishes the next race.
#include <gtest/gtest.h>

#include <string>

#include "fake_session.h"
#include "game/spiel.h"
#include "game/u_multiplayer.h"

namespace {

constexpr int kMachines = 6;
// Far more steps than a race of these tests takes: reaching it is a hang.
constexpr int kMaxSteps = 400;

enum class TPhase { Lobby, Countdown, Waiting, SlowToStart, BeforeGo, Racing, AfterFinish };

class TRaceNet : public fake_session::TNet {
  public:
    TRaceNet() : TNet(kMachines) {
        for (int i = 0; i < kMachines; ++i) {
            Machines[i]->Lobby.LapControl = i == 0;
            Machines[i]->Lobby.StartControl = i == 0;
        }
        Activate(0);
        Machines[0]->Lobby.SetLapText("1");
        SendLobbyStatus(0);
        Deliver();
        for (int i = 0; i < kMachines; ++i) {
            Activate(i);
            UpdatePlayerList(0);
        }
    }

    uint32_t ID(int i) { return Machines[i]->Player.ID; }
    bool Open(int i) { return Machines[i]->Open; }
    int Host() {
        for (int i = 0; i < kMachines; ++i) {
            if (Machines[i]->Open && Machines[i]->Hosting) {
                return i;
            }
        }
        return -1;
    }

    // Everybody's delete event while i is still counted, then the takeover
    // check the start form queues after every leave. Machine Late notices the
    // leave only after what the others sent on it has reached it.
    void Drop(int i) {
        for (int j = 0; j < kMachines; ++j) {
            if (j != i && j != Late && Open(j)) {
                Activate(j);
                LobbyPlayerDeleted(ID(i), Machines[i]->Player.Name);
            }
        }
        Leave(i);
        if (Late >= 0) {
            Machines[Late]->StillSees = i;
        }
        for (int j = 0; j < kMachines; ++j) {
            if (j != Late && Open(j)) {
                Activate(j);
                HostTakeoverCheck();
            }
        }
        Deliver();
        if (Late >= 0) {
            Activate(Late);
            LobbyPlayerDeleted(ID(i), Machines[i]->Player.Name);
            Machines[Late]->StillSees = -1;
            HostTakeoverCheck();
            Deliver();
        }
    }
    int Late = -1;

    void Start() {
        Activate(Host());
        RaceStartClicked([](int32_t Below) { return Below / 2; });
        Deliver();
    }

    // What each running timer and the idle handler do in a moment of time,
    // on every open machine but Held.
    void Step(int Held) {
        for (int i = 0; i < kMachines; ++i) {
            if (!Open(i) || i == Held) {
                continue;
            }
            Activate(i);
            auto& L = Machines[i]->Lobby;
            if (L.CountdownTimerRunning) {
                CountdownTick();
            } else if (L.PlaceTimerRunning) {
                PlaceCarsTick();
            } else if (GameState == gsRacing) {
                if (!StartLock && StartClock >= 0) {
                    GameTime += static_cast<float>(FrameDelta);
                }
                if (RaceFrameRules()) {
                    EndRace();
                }
            }
            Deliver();
        }
    }

    // The host's collision step sees machine F complete its lap.
    void CreditLap(int F) {
        const int H = Host();
        Activate(H);
        if (F == H) {
            Cars[1].GatesPassed = 5;
            for (int g = 0; g < 5; ++g) {
                SendText("updatemygoal", msgCommand, 0, false);
            }
        } else {
            for (int k = 2; k <= 6; ++k) {
                if (Cars[k].PlayerID == ID(F)) {
                    Cars[k].GatesPassed = 5;
                }
            }
            for (int g = 0; g < 5; ++g) {
                SendText("nexttor", msgCommand, ID(F), false);
            }
        }
        Deliver();
    }

    bool AllInLobby() {
        for (int i = 0; i < kMachines; ++i) {
            const auto& L = Machines[i]->Lobby;
            if (Open(i) &&
                (State(i).State != gsMenu || L.CountdownTimerRunning || L.PlaceTimerRunning)) {
                return false;
            }
        }
        return true;
    }

    bool Due(TPhase Phase, int Leaver) {
        const auto H = State(Host());
        const auto& HL = Machines[Host()]->Lobby;
        switch (Phase) {
            case TPhase::Lobby:
                return true;
            case TPhase::Countdown:
                return H.State == gsCountdown && HL.FCountdown == 4;
            case TPhase::Waiting:
            case TPhase::SlowToStart: {
                int Waiting = 0;
                for (int i = 0; i < kMachines; ++i) {
                    Waiting += Open(i) && State(i).State == gsWaiting;
                }
                return Waiting == kMachines - (Phase == TPhase::SlowToStart ? 1 : 0);
            }
            case TPhase::BeforeGo:
                return H.State == gsRacing && H.StartClock < 0;
            case TPhase::Racing:
                return H.State == gsRacing && H.StartClock > 5;
            case TPhase::AfterFinish:
                return State(Leaver).WinnerID == ID(Leaver) && State(Leaver).State == gsRacing;
        }
        return false;
    }

    // One race from the host's start until every open machine is in the
    // lobby again, Leaver leaving at Phase (-1: nobody). False on a hang.
    bool Race(int Finisher, int Leaver = -1, TPhase Phase = TPhase::Lobby) {
        for (int i = 0; i < kMachines; ++i) {
            Machines[i]->Lobby.ResultsShown = false;
            Machines[i]->Lobby.LobbyVisible = true;
        }
        FrameDelta = 0.25;
        bool Left = Leaver < 0;
        if (!Left && Phase == TPhase::Lobby) {
            Drop(Leaver);
            Left = true;
        }
        Start();
        bool Credited = false;
        for (int Steps = 0; Steps < kMaxSteps; ++Steps) {
            if (!Left && Due(Phase, Leaver)) {
                Drop(Leaver);
                Left = true;
            }
            const auto H = State(Host());
            if (!Credited && H.State == gsRacing && !H.StartLock && H.StartClock > 5) {
                CreditLap(Finisher);
                Credited = true;
            }
            if (Left && Steps > 0 && AllInLobby()) {
                return true;
            }
            // A machine slow to start DirectX misses its last countdown tick.
            const bool Slow =
                !Left && Phase == TPhase::SlowToStart && Machines[Leaver]->Lobby.FCountdown == 1;
            Step(Slow ? Leaver : -1);
        }
        return false;
    }
};

struct TLeaveCase {
    const char* Name;
    TPhase Phase;
    bool Host;
    // One member notices the leave only after the new host has spoken.
    bool SeenLate = false;
};

void PrintTo(const TLeaveCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class RaceLeave : public ::testing::TestWithParam<TLeaveCase> {
  protected:
    void TearDown() override { FrameDelta = 0; }
};

TEST_P(RaceLeave, EverybodyElseEndsInTheLobbyAndRacesAgain) {
    const TLeaveCase C = GetParam();
    TRaceNet W;
    W.Late = C.SeenLate ? 5 : -1;
    const bool Wins = C.Phase == TPhase::AfterFinish;
    const int Leaver = C.Host ? 0 : 2;
    const int Finisher = Wins ? Leaver : 3;
    ASSERT_TRUE(W.Race(Finisher, Leaver, C.Phase)) << "a machine waits for ever";

    // A host leaving the lobby only hands over; leaving later, it ends the race.
    const bool Aborted = C.Host && C.Phase != TPhase::Lobby;
    const int H = W.Host();
    EXPECT_EQ(H, C.Host ? 1 : 0);
    for (int i = 0; i < kMachines; ++i) {
        if (!W.Open(i)) {
            continue;
        }
        const auto& L = W[i].Lobby;
        // A member that saw the leave late learns the new host from its next command.
        if (i != W.Late) {
            EXPECT_EQ(L.FHostID, W.ID(H)) << i;
        }
        EXPECT_EQ(L.FCountdown, 10) << i;
        EXPECT_TRUE(L.ChatEnabled) << i;
        EXPECT_EQ(L.PlayerList.size(), static_cast<size_t>(kMachines - 1)) << i;
        ASSERT_FALSE(L.Console.empty()) << i;
        if (Aborted) {
            EXPECT_TRUE(L.LobbyVisible) << i;
            EXPECT_EQ(L.Console[0],
                      (i == H ? "Die" : "Das") +
                          std::string(" Spiel wurde durch den Host vorzeitig beendet!"))
                << i;
        } else {
            EXPECT_TRUE(L.ResultsShown) << i;
            ASSERT_EQ(L.Results.size(), 1u) << i;
            // A winner who has left keeps the place and the name.
            EXPECT_EQ(L.Results[0].first, W[Finisher].Player.Name) << i;
            EXPECT_EQ(L.Console[0], W[Finisher].Player.Name + " hat das Spiel gewonnen.") << i;
            EXPECT_EQ(W.State(i).WinnerID, W.ID(Finisher)) << i;
        }
    }
    EXPECT_TRUE(W[H].Lobby.StartControl);
    EXPECT_TRUE(W[H].Lobby.LapControl);

    // Whoever hosts now starts the next race, and it runs to its results.
    ASSERT_TRUE(W.Race(4)) << "the next race hangs";
    for (int i = 0; i < kMachines; ++i) {
        if (W.Open(i)) {
            EXPECT_TRUE(W[i].Lobby.ResultsShown) << i;
            EXPECT_EQ(W[i].Lobby.FHostID, W.ID(H)) << i;
            ASSERT_EQ(W[i].Lobby.Results.size(), 1u) << i;
            EXPECT_EQ(W[i].Lobby.Results[0].first, "P4") << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, RaceLeave,
    ::testing::Values(TLeaveCase{"MemberInTheLobby", TPhase::Lobby, false},
                      TLeaveCase{"HostInTheLobby", TPhase::Lobby, true},
                      TLeaveCase{"MemberInTheCountdown", TPhase::Countdown, false},
                      TLeaveCase{"HostInTheCountdown", TPhase::Countdown, true},
                      TLeaveCase{"MemberWhileTheyWait", TPhase::Waiting, false},
                      TLeaveCase{"HostWhileTheyWait", TPhase::Waiting, true},
                      TLeaveCase{"MemberNotYetReady", TPhase::SlowToStart, false},
                      TLeaveCase{"HostNotYetReady", TPhase::SlowToStart, true},
                      TLeaveCase{"MemberBeforeTheStartClock", TPhase::BeforeGo, false},
                      TLeaveCase{"HostBeforeTheStartClock", TPhase::BeforeGo, true},
                      TLeaveCase{"MemberInTheRace", TPhase::Racing, false},
                      TLeaveCase{"HostInTheRace", TPhase::Racing, true},
                      TLeaveCase{"WinnerBeforeTheResults", TPhase::AfterFinish, false},
                      TLeaveCase{"HostWinnerBeforeTheResults", TPhase::AfterFinish, true},
                      TLeaveCase{"HostInTheLobbySeenLate", TPhase::Lobby, true, true},
                      TLeaveCase{"HostInTheCountdownSeenLate", TPhase::Countdown, true, true},
                      TLeaveCase{"HostWhileTheyWaitSeenLate", TPhase::Waiting, true, true},
                      TLeaveCase{"HostBeforeTheStartClockSeenLate", TPhase::BeforeGo, true, true},
                      TLeaveCase{"HostInTheRaceSeenLate", TPhase::Racing, true, true},
                      TLeaveCase{"HostWinnerSeenLate", TPhase::AfterFinish, true, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
