// The start handshake and the race frame's rules on 1 and 6 simulated
// machines of one session, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_session.h"
#include "game/spiel.h"
#include "game/u_multiplayer.h"

using fake_session::TNet;

namespace {

TD3DVector V(float X, float Y, float Z) {
    TD3DVector R;
    R.x = X;
    R.y = Y;
    R.z = Z;
    return R;
}

bool HudShows(const std::string& Text) {
    const THudFrame F = ComposeHud(
        [](const std::string& T, int32_t) { return static_cast<int32_t>(T.size()) * 8; });
    return std::any_of(F.Texts.begin(), F.Texts.end(),
                       [&](const THudText& H) { return H.Text == Text; });
}

class RaceFrame : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        Net = std::make_unique<TNet>(GetParam());
        FrameDelta = 0.25;
        Net->Activate(0);
        Net->Machines[0]->Lobby.SetLapText("1");
        SendLobbyStatus(0);
        Net->Deliver();
    }
    void TearDown() override {
        Net.reset();
        FrameDelta = 0;
    }
    int N() const { return GetParam(); }

    // The host's start, the countdown's end on every machine (its world
    // built), the host placing the cars and saying "los jetzt".
    void StartRace() {
        TNet& W = *Net;
        W.Activate(0);
        GameState = gsCountdown;
        SendText("go!", 2, 0, true);
        SendText("torliste:01234", 2, 0, true);
        W.Deliver();
        for (int i = 0; i < N(); ++i) {
            W.Activate(i);
            EXPECT_EQ(GameState, gsCountdown) << i;
            GameState = gsWaiting;
            ReadySent = false;
            ReadyCount = 0;
            StartClock = -2;
            StartLock = false;
            WinnerID = 0;
            EndClock = -1;
            FinishOrder = {0};
            FinishTimes = {0};
            GameTime = 0;
            for (int k = 2; k <= 6; ++k) {
                Cars[k] = TCar();
            }
            Cars[1].Finished = false;
            Cars[1].GatesPassed = 0;
            Cars[1].PlayerID = W[i].Player.ID;
            UpdatePlayerList(0);
        }
        W.Activate(0);
        for (int a = 0; a < N(); ++a) {
            SendStartPosition(V(200.0f * a - 1600, 0, -2000), W[a].Player.ID);
        }
        SendText("los jetzt", 2, 0, true);
        W.Deliver();
        for (int i = 0; i < N(); ++i) {
            const auto S = W.State(i);
            EXPECT_EQ(S.State, gsRacing) << i;
            EXPECT_TRUE(S.StartLock) << i;
            EXPECT_EQ(S.Cars[1].Position.x, 200.0f * i - 1600) << i;
            EXPECT_EQ(W[i].Lobby.FPlayerCount, N()) << i;
            EXPECT_FALSE(W[i].Lobby.LobbyVisible) << i;
        }
    }

    // Frames on every machine in turn until each has ended its race; the
    // machine Finisher passes five gates once the cars are released.
    void RunRace(int Finisher) {
        TNet& W = *Net;
        std::vector<bool> Ended(N(), false);
        bool SawGetReady = false;
        bool SawGo = false;
        bool Passed = false;
        for (int Frame = 0; Frame < 200 && std::count(Ended.begin(), Ended.end(), true) < N();
             ++Frame) {
            for (int i = 0; i < N(); ++i) {
                if (Ended[i]) {
                    continue;
                }
                W.Activate(i);
                if (!StartLock && StartClock >= 0) {
                    GameTime += static_cast<float>(FrameDelta);
                }
                if (i == 0) {
                    SawGetReady |= HudShows("Get Ready!");
                    SawGo |= HudShows("GO!");
                }
                if (RaceFrameRules()) {
                    EndRace();
                    Ended[i] = true;
                }
                W.Deliver();
            }
            W.Activate(0);
            if (!Passed && !StartLock && StartClock > 5) {
                Passed = true;
                if (Finisher == 0) {
                    // The host's step for its own car tells everybody.
                    Cars[1].GatesPassed = 5;
                    for (int g = 0; g < 5; ++g) {
                        SendText("updatemygoal", 2, 0, false);
                    }
                    W.Deliver();
                } else {
                    // The host's step credits it and tells the finisher.
                    for (int k = 2; k <= 6; ++k) {
                        if (Cars[k].PlayerID == W[Finisher].Player.ID) {
                            Cars[k].GatesPassed = 5;
                        }
                    }
                    for (int g = 0; g < 5; ++g) {
                        SendText("nexttor", 2, W[Finisher].Player.ID, false);
                    }
                    W.Deliver();
                }
            }
        }
        EXPECT_TRUE(SawGetReady);
        EXPECT_TRUE(SawGo);
        for (int i = 0; i < N(); ++i) {
            EXPECT_TRUE(Ended[i]) << i;
        }
        W.Deliver();
    }

    void ExpectResults(int Finisher) {
        TNet& W = *Net;
        const std::string Name = W[Finisher].Player.Name;
        for (int i = 0; i < N(); ++i) {
            const auto S = W.State(i);
            const auto& L = W[i].Lobby;
            EXPECT_EQ(S.State, gsMenu) << i;
            EXPECT_EQ(S.WinnerID, W[Finisher].Player.ID) << i;
            EXPECT_GE(S.EndClock, 10) << i;
            EXPECT_TRUE(L.ResultsShown) << i;
            ASSERT_EQ(L.Results.size(), 1u) << i;
            EXPECT_EQ(L.Results[0].first, Name) << i;
            EXPECT_EQ(L.Results[0].second.size(), 5u) << i;
            ASSERT_FALSE(L.Console.empty());
            EXPECT_EQ(L.Console[0], Name + " hat das Spiel gewonnen.") << i;
            EXPECT_TRUE(L.ChatEnabled) << i;
            EXPECT_EQ(L.FCountdown, 10) << i;
            EXPECT_EQ(L.FLapText, "1") << i;
            EXPECT_EQ(L.FHostID, 1000u) << i;
            EXPECT_NE(std::find(L.Calls.begin(), L.Calls.end(), "StopDirectX"), L.Calls.end());
            EXPECT_EQ(L.Calls.back(), "Stop") << i;
        }
        EXPECT_TRUE(W[0].Lobby.HostControls);
    }

    // "<< Zur Lobby zurück".
    void BackToLobby() {
        for (int i = 0; i < N(); ++i) {
            (*Net)[i].Lobby.ResultsShown = false;
            (*Net)[i].Lobby.LobbyVisible = true;
            (*Net)[i].Lobby.Calls.clear();
        }
    }

    std::unique_ptr<TNet> Net;
};

TEST_P(RaceFrame, TwoRacesFromTheHandshakeToTheResults) {
    StartRace();
    // The host's first frame: its own "spielbereit" counts inside the send;
    // alone it says "losfahren" in the same frame.
    Net->Activate(0);
    RaceFrameRules();
    EXPECT_EQ(ReadyCount, 1);
    EXPECT_EQ(StartClock, N() == 1 ? 0.25f : -2.0f);
    Net->Deliver();
    RunRace(N() - 1);
    for (int i = 0; i < N(); ++i) {
        const auto& C = (*Net)[i].Lobby.Calls;
        EXPECT_NE(std::find(C.begin(), C.end(), "Seek 398/10000"), C.end()) << i;
    }
    ExpectResults(N() - 1);

    BackToLobby();
    StartRace();
    RunRace(0);
    ExpectResults(0);
}

INSTANTIATE_TEST_SUITE_P(Machines, RaceFrame, ::testing::Values(1, 6));

}  // namespace
