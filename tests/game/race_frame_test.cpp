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

// Composes the HUD of whichever machine is active and looks for a text equal to the whole of Text,
// not one containing it. The lambda measures text without a font, at 8 units a character, so "GO!"
// is 24 wide.
bool HudShows(const std::string& Text) {
    const THudFrame F = ComposeHud(
        [](const std::string& T, int32_t) { return static_cast<int32_t>(T.size()) * 8; });
    return std::any_of(F.Texts.begin(), F.Texts.end(),
                       [&](const THudText& H) { return H.Text == Text; });
}

// The parameter is the number of machines. The game's state is global, so Activate(i) has to come
// before any game call or global read meant for machine i, while State(i) and the Lobby objects
// can be read without switching. A race runs as StartRace, RunRace, ExpectResults; BackToLobby
// must come before another StartRace.
class RaceFrame : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        Net = std::make_unique<TNet>(GetParam());
        // A quarter second is exact in binary, so the clock can be compared with 0.25f for
        // equality after one frame.
        FrameDelta = 0.25;
        Net->Activate(0);
        Net->Machines[0]->Lobby.SetLapText("1");
        SendLobbyStatus(0);
        Net->Deliver();
    }
    // FrameDelta is a global that outlives the fixture, so it is put back to 0 after the simulated
    // machines are gone.
    void TearDown() override {
        Net.reset();
        FrameDelta = 0;
    }
    int N() const { return GetParam(); }

    // The host's start, the countdown's end on every machine (its world
    // built), the host placing the cars and saying "los jetzt".
    void StartRace() {
        TNet& W = *Net;
        // Every lobby lists the members, as the joins left it.
        for (int i = 0; i < N(); ++i) {
            W.Activate(i);
            UpdatePlayerList(0);
        }
        W.Activate(0);
        // The fixed seed makes the draws the same on every run. The shift drops the weak low bits
        // and the modulo keeps the result in 0 to Below - 1: the first draw is 52332 % Below,
        // which is 2 for a Below of 5.
        uint32_t Seed = 7;
        RaceStartClicked([&](int32_t Below) {
            Seed = Seed * 1103515245u + 12345u;
            return static_cast<int32_t>((Seed >> 16) % static_cast<uint32_t>(Below));
        });
        EXPECT_FALSE(W[0].Lobby.StartControl);
        EXPECT_EQ(W[0].Lobby.FStartPlayerCount, N());
        W.Deliver();
        // Drops what the lobby and the start have printed, so that the comparison with Lines below
        // begins at the first countdown tick.
        for (int i = 0; i < N(); ++i) {
            W[i].Lobby.Console.clear();
        }
        // Eight ticks of starttimer, a second apart, on every machine.
        for (int Tick = 0; Tick < 8; ++Tick) {
            for (int i = 0; i < N(); ++i) {
                W.Activate(i);
                EXPECT_EQ(GameState, gsCountdown) << i;
                CountdownTick();
            }
            // bereittimer runs only once the countdown is over.
            W.Activate(0);
            // Taken after every machine's countdown tick, so that only messages sent by
            // PlaceCarsTick itself can change the count.
            const size_t Sent = W.Sent.size();
            PlaceCarsTick();
            // The eighth tick is left out because a host playing alone is then already complete
            // and places its car in this very call. With more machines the clients' ready messages
            // arrive only in the Deliver below, so the host has to wait for another tick.
            if (Tick < 7) {
                EXPECT_EQ(W.Sent.size(), Sent);
            }
            W.Deliver();
        }
        const std::vector<std::string> Lines = {"ACHTUNG: Das Spiel beginnt in 3 Sekunden",
                                                "ACHTUNG: Das Spiel beginnt in 2 Sekunden",
                                                "ACHTUNG: Das Spiel beginnt in 1 Sekunde",
                                                "",
                                                "Das Spiel beginnt!",
                                                "Initialisiere Grafiken. Bitte warten...",
                                                "Fertig! Warte auf Mitspieler...",
                                                ""};
        const auto Host = W.State(0);
        for (int i = 0; i < N(); ++i) {
            const auto S = W.State(i);
            const auto& C = W[i].Lobby.Console;
            // At least, not exactly: the host's console goes on with one "ist bereit!" line for
            // each client. The ASSERT also keeps the range built from begin() + Lines.size()
            // inside the vector.
            ASSERT_GE(C.size(), Lines.size());
            EXPECT_EQ(std::vector<std::string>(C.begin(), C.begin() + Lines.size()), Lines) << i;
            EXPECT_FALSE(W[i].Lobby.ChatEnabled) << i;
            EXPECT_EQ(S.StartClock, -2) << i;
            // A permutation, the same on every machine.
            EXPECT_EQ(std::vector<int32_t>(S.GateOrder, S.GateOrder + 5),
                      std::vector<int32_t>(Host.GateOrder, Host.GateOrder + 5));
        }
        EXPECT_EQ(W[0].Lobby.FLobbyReadyCount, N());
        // The next tick of bereittimer places the cars.
        W.Activate(0);
        if (N() > 1) {
            EXPECT_TRUE(W[0].Lobby.PlaceTimerRunning);
            // Eight countdown lines and one for each client, so 13 with six machines. The clients
            // ticked in index order, which makes the highest index the last line.
            EXPECT_EQ(W[0].Lobby.Console.size(), Lines.size() + N() - 1);
            EXPECT_EQ(W[0].Lobby.Console.back(), "P" + std::to_string(N() - 1) + " ist bereit!");
            PlaceCarsTick();
        }
        EXPECT_FALSE(W[0].Lobby.PlaceTimerRunning);
        W.Deliver();
        for (int i = 0; i < N(); ++i) {
            const auto S = W.State(i);
            EXPECT_EQ(S.State, gsRacing) << i;
            EXPECT_TRUE(S.StartLock) << i;
            // Cars[1] is the machine's own car on every machine, but the place on the line
            // differs: machine 0 stands at -1600, machine 5 at -600.
            EXPECT_EQ(S.Cars[1].Position.x, 200.0f * i - 1600) << i;
            EXPECT_EQ(S.Cars[1].Position.z, -2000) << i;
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
        // The limit of 200 frames, 50 s at 0.25 s each, ends the loop when some machine never
        // finishes its race; the check of Ended after the loop then reports which one.
        for (int Frame = 0; Frame < 200 && std::count(Ended.begin(), Ended.end(), true) < N();
             ++Frame) {
            for (int i = 0; i < N(); ++i) {
                if (Ended[i]) {
                    continue;
                }
                W.Activate(i);
                // No car is moved in this test, so the race time that a moving frame would add is
                // added here, under the condition that the cars are released and the start clock
                // runs.
                if (!StartLock && StartClock >= 0) {
                    GameTime += static_cast<float>(FrameDelta);
                }
                if (i == 0) {
                    SawGetReady |= HudShows("Get Ready!");
                    SawGo |= HudShows("GO!");
                }
                // A true result means that this machine's race is over. EndRace may run once only,
                // so Ended keeps the machine out of all later rounds.
                if (RaceFrameRules()) {
                    EndRace();
                    Ended[i] = true;
                }
                // Delivering after each machine, not after each round, lets the next machine in
                // the same round already act on what this one sent.
                W.Deliver();
            }
            // The loop leaves another machine active; the clock, the lock and Cars below must be
            // the host's. Passed makes sure that the five gates are credited only once.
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

    // Every machine must agree on the winner, whoever it was, and be back in a lobby ready for
    // another start: chat on, countdown at 10 again, lap text and host unchanged.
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
            // The winner's line is the first one, so the countdown's lines of this race must be
            // gone from the console by now.
            EXPECT_EQ(L.Console[0], Name + " hat das Spiel gewonnen.") << i;
            EXPECT_TRUE(L.ChatEnabled) << i;
            EXPECT_EQ(L.FCountdown, 10) << i;
            EXPECT_EQ(L.FLapText, "1") << i;
            // Player IDs are 1000 plus the machine's index, so this is machine 0; P2 has 1002 in
            // the test further down.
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

// The last machine wins the first race and the host the second, so both branches of RunRace are
// used with six machines. The second race also shows that the counters of ready players and
// members start afresh.
TEST_P(RaceFrame, TwoRacesFromTheHandshakeToTheResults) {
    StartRace();
    // The host's first frame: its own "spielbereit" counts inside the send;
    // alone it says "losfahren" in the same frame.
    Net->Activate(0);
    RaceFrameRules();
    EXPECT_EQ(ReadyCount, 1);
    // Alone, the clock leaves -2 for 0 and gains this frame's 0.25 at once. With six machines one
    // ready player is not enough, and it stays at -2.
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

TEST(RaceStart, AMachineWithoutDirectXLeavesAndTheOthersRace) {
    TNet Net(3);
    for (int i = 0; i < 3; ++i) {
        Net.Activate(i);
        UpdatePlayerList(0);
    }
    Net[2].Lobby.FailDirectX = true;
    Net.Activate(0);
    RaceStartClicked([](int32_t) { return 0; });
    Net.Deliver();
    for (int Tick = 0; Tick < 8; ++Tick) {
        for (int i = 0; i < 3; ++i) {
            Net.Activate(i);
            // The graphics are set up in the eighth tick, so a failing machine counts down
            // normally for seven and throws only in the last.
            if (i == 2 && Tick == 7) {
                EXPECT_THROW(CountdownTick(), std::runtime_error);
            } else {
                CountdownTick();
            }
        }
    }
    EXPECT_EQ(Net[2].Lobby.Calls.back(), "CloseSession");
    // Its session closes: the others see it leave while they wait.
    Net.Activate(0);
    // The two remaining machines are told of the departure by hand, before Deliver hands out the
    // queued messages. The host then needs only two ready players and places the cars in a single
    // tick.
    for (int i : {0, 1}) {
        Net.Activate(i);
        LobbyPlayerDeleted(1002, "P2");
    }
    Net.Leave(2);
    Net.Deliver();
    Net.Activate(0);
    PlaceCarsTick();
    Net.Deliver();
    for (int i : {0, 1}) {
        const auto S = Net.State(i);
        EXPECT_EQ(S.State, gsRacing) << i;
        EXPECT_EQ(Net[i].Lobby.FPlayerCount, 2) << i;
        // The departed third player must leave an empty slot on both machines, not a car that
        // nobody drives.
        EXPECT_EQ(S.Cars[3].PlayerID, 0u) << i;
    }

    // Escape: a client's form closes; the host ends the race for everybody.
    Net.Activate(1);
    EXPECT_FALSE(RaceEscape());
    Net.Activate(0);
    EXPECT_TRUE(RaceEscape());
    Net.Deliver();
    for (int i : {0, 1}) {
        EXPECT_EQ(Net.State(i).State, gsMenu) << i;
        EXPECT_EQ(Net[i].Lobby.Console.back(), "Das Spiel wurde durch den Host vorzeitig beendet!");
    }
}

TEST(RaceStart, ANewcomerTurnedAwayGetsNoCar) {
    TNet Net(3);
    Net[2].Open = false;
    for (int i = 0; i < 2; ++i) {
        Net.Activate(i);
        UpdatePlayerList(0);
    }
    Net.Activate(0);
    RaceStartClicked([](int32_t) { return 0; });
    Net.Deliver();
    // Opened only after the start has been delivered, so machine 2 is in neither player list and
    // takes no part in the countdown below.
    Net[2].Open = true;
    for (int Tick = 0; Tick < 8; ++Tick) {
        for (int i = 0; i < 2; ++i) {
            Net.Activate(i);
            CountdownTick();
        }
    }
    Net.Deliver();
    Net.Activate(0);
    PlaceCarsTick();
    // Counts the start messages in the log of everything sent, recognised by their length of 20
    // bytes and first byte 4. A car for the newcomer would raise the count from 4 to 6.
    const auto Starts = std::count_if(Net.Sent.begin(), Net.Sent.end(), [](const auto& P) {
        return P.Bytes.size() == 20 && P.Bytes[0] == 4;
    });
    // Two members, each sent to all and to the host itself.
    EXPECT_EQ(Starts, 4);
}

// One machine covers the host playing alone, where its own messages complete the handshake; six
// fill the car slots 1 to 6.
INSTANTIATE_TEST_SUITE_P(Machines, RaceFrame, ::testing::Values(1, 6));

}  // namespace
