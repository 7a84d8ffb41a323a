// One race frame on the generated world, drawn headless: what runs in which
// order, what reaches the screen, and the frame that ends the race.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxlayer/D3DEngine.h"
#include "fake_session.h"
#include "game/cars.h"
#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "game/u_multiplayer.h"
#include "platform/backend/backend.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/win/timing.h"
#include "tests/game/race_host.h"
#include "tests/support/headless.h"

namespace {

const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

// Fake time in microseconds. Frame() moves it on and it keeps rising from test to test, so SetUp
// has to restart the frame timer from the current value.
uint64_t Now = 5'000'000;

// The form's side of the race, with the music start ("losfahren") logged too.
struct TProbeLobby : fake_session::TFakeLobby {
    std::vector<std::string>* Log = nullptr;
    void MusicPlay() override {
        Log->push_back("losfahren Blt=" + std::to_string(ddraw_testing::CallCount("Blt")));
        TFakeLobby::MusicPlay();
    }
};

class GameFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClockSource([] { return Now; });
        Form = std::make_unique<race_host::TRaceForm>(640, 480);
        Form->DX->StartAll();
        ASSERT_TRUE(Form->DX->Active());
        RaceLinks.OwnPlayerID = [] { return 1000u; };
        RaceLinks.Hosting = [] { return true; };
        // The links double as probes: the scene step asks for the player count and the head-up
        // display for player names, so each query marks that its step was reached.
        RaceLinks.PlayerCount = [this] {
            Note("scene");
            return 1;
        };
        RaceLinks.PlayerName = [this](uint32_t) {
            Note("hud");
            return std::string("P0");
        };
        RaceLinks.ReadInput = [this] {
            Note("move dt=" + std::to_string(FrameDelta));
            return InputStates(isUp);
        };
        RaceSenders = TRaceSenders{};
        RaceSenders.SendCarState = [this] { Note("car state"); };
        for (int i = 0; i < 5; ++i) {
            GateOrder[i] = i;
        }
        // The terrain has to stand before HeightAt() below can put the car on the ground.
        BuildWorld();
        // A host alone in its session, its car on the start line.
        Net = std::make_unique<fake_session::TNet>(1);
        Lobby.Net = Net.get();
        Lobby.Log = &Log;
        Lobby.FPlayerCount = 1;
        Lobby.FHostID = 1000;
        Lobby.FLapText = "1";
        MultiplayerLinks.Lobby = &Lobby;
        Cars[1].Position = MakeVector(-1600, HeightAt(-1600, -2000), -2000);
        GameState = gsRacing;
        StartLock = true;
        // At -2 the start signal is still awaited; the first frame brings it and leaves the clock
        // at 0.04.
        StartClock = -2;
        ReadySent = false;
        ReadyCount = 0;
        CollisionActive = false;
        WinnerID = 0;
        EndClock = -1;
        GameTime = 0;
        FinishOrder = {0};
        FinishTimes = {0};
        ResetFrameTimer();
        ddraw_testing::Reset();
    }
    void TearDown() override {
        ddraw_testing::Reset();
        Net.reset();
        Form.reset();
        EngineInit(nullptr);
        RaceSenders = TRaceSenders{};
        GameState = gsMenu;
        SetClockSource(nullptr);
    }

    // Each step once, in the order reached, with what had happened by then.
    void Note(const std::string& What) {
        // Neighbouring equal entries merge, so a step that asks for several names leaves one line.
        // A change of the collision flag or the blit count makes a new entry, and so does a return
        // to a step after another one.
        const std::string Entry = What + (CollisionActive ? " collision" : "") +
                                  " Blt=" + std::to_string(ddraw_testing::CallCount("Blt"));
        if (Log.empty() || Log.back() != Entry) {
            Log.push_back(Entry);
        }
    }

    void Frame(uint64_t Micros) {
        // The clock moves before the frame so that GameFrame() sees Micros elapsed. The log holds
        // the latest frame alone, while the blit count runs on through the test.
        Now += Micros;
        Log.clear();
        GameFrame();
    }

    std::unique_ptr<race_host::TRaceForm> Form;
    std::unique_ptr<fake_session::TNet> Net;
    TProbeLobby Lobby;
    std::vector<std::string> Log;
};

TEST_F(GameFrameTest, StepsRunInOrderAndTheFrameIsBlitted) {
    // The host's first frame: no collision step yet, its own "spielbereit"
    // counted inside the send, "losfahren" in the same frame, then one blit.
    Frame(40'000);
    // The word "collision" first appears at the hud entry: the flag goes on after the scene step
    // was noted, too late for this frame's own collision step.
    EXPECT_EQ(Log,
              (std::vector<std::string>{"move dt=0.040000 Blt=0", "car state Blt=0", "scene Blt=0",
                                        "hud collision Blt=0", "losfahren Blt=0"}));
    EXPECT_EQ(ddraw_testing::CallCount("Blt"), 1);
    EXPECT_EQ(ddraw_testing::CallCount("Flip"), 0);
    EXPECT_FLOAT_EQ(StartClock, 0.04f);
    std::vector<std::string> Texts;
    for (const auto& P : Net->Sent) {
        // Bytes 4 and 5 hold the text length, low byte first, and the text starts at byte 6:
        // "losfahren" has 9 and 0 there and fills bytes 6 to 14.
        Texts.emplace_back(P.Bytes.begin() + 6,
                           P.Bytes.begin() + 6 + (P.Bytes[4] | P.Bytes[5] << 8));
    }
    EXPECT_EQ(Texts, (std::vector<std::string>{"spielbereit", "losfahren", "losfahren"}));

    // What was blitted is the render surface with the head-up display on it.
    std::vector<uint8_t> Rendered;
    int W = 0, H = 0;
    ASSERT_TRUE(Form->ReadRGB(Rendered, W, H));
    int SW = 0, SH = 0;
    const std::vector<uint32_t> Screen = ddraw_testing::ReadPrimary(SW, SH);
    const TRect Dest = Form->DX->OutputScreenRect;
    ASSERT_EQ(Dest.right - Dest.left, W);
    ASSERT_EQ(Dest.bottom - Dest.top, H);
    // One count for the whole picture, so a wrong image gives one failure and not one per pixel.
    // The sizes were asserted equal above, so pixels compare one to one, shifted by the corner of
    // Dest.
    int Differing = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t* P = &Rendered[(static_cast<size_t>(y) * W + x) * 3];
            const uint32_t Want = static_cast<uint32_t>(P[0]) << 16 | P[1] << 8 | P[2];
            Differing +=
                (Screen[static_cast<size_t>(y + Dest.top) * SW + x + Dest.left] & 0xFFFFFF) != Want;
        }
    }
    EXPECT_EQ(Differing, 0);

    // From the second frame on the collision step runs; a failed blit costs
    // that frame only.
    ddraw_testing::FailCall("Blt", DDERR_SURFACELOST);
    Frame(40'000);
    EXPECT_EQ(Log.front(), "move dt=0.040000 collision Blt=1");
    EXPECT_EQ(ddraw_testing::CallCount("Blt"), 2);
    Frame(40'000);
    EXPECT_EQ(ddraw_testing::CallCount("Blt"), 3);
    EXPECT_EQ(GameState, gsRacing);
}

TEST_F(GameFrameTest, TheFrameThatEndsTheRaceIsDrawnButNotPresented) {
    Frame(40'000);
    WinnerID = 1000;
    // One step of 0.04 takes the end clock from 9.97 to 10.01, past the 10 seconds after which the
    // race ends.
    EndClock = 9.97f;
    Cars[1].Finished = true;
    FinishOrder = {1000, 0};
    FinishTimes = {71.5f, 0};
    const int Blits = ddraw_testing::CallCount("Blt");
    Frame(40'000);
    EXPECT_EQ(Log, (std::vector<std::string>{"move dt=0.040000 collision Blt=1",
                                             "car state collision Blt=1", "scene collision Blt=1",
                                             "hud collision Blt=1"}));
    EXPECT_EQ(ddraw_testing::CallCount("Blt"), Blits);
    EXPECT_EQ(GameState, gsMenu);
    EXPECT_TRUE(Lobby.ResultsShown);
    ASSERT_EQ(Lobby.Results.size(), 1u);
    EXPECT_EQ(Lobby.Results[0].second, "01:12");
    EXPECT_EQ(Lobby.Console, (std::vector<std::string>{"P0 hat das Spiel gewonnen."}));

    // Once ended, frames do nothing.
    Frame(40'000);
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(ddraw_testing::CallCount("Blt"), Blits);
}

TEST_F(GameFrameTest, OutsideARaceNothingRunsOrIsPresented) {
    for (TGameState S : {gsMenu, gsCountdown, gsWaiting, gsRejected}) {
        GameState = S;
        // A 40 ms step would give 0.04, so a frame that did run would overwrite this value and be
        // noticed.
        FrameDelta = 0.5;
        Frame(40'000);
        EXPECT_TRUE(Log.empty()) << int(S);
        EXPECT_EQ(FrameDelta, 0.5) << int(S);
        EXPECT_EQ(ddraw_testing::CallCount("Blt"), 0) << int(S);
        EXPECT_FALSE(CollisionActive) << int(S);
    }
}

}  // namespace

TEST_F(GameFrameTest, AReplayQueryReadsWhereTheRaceStands) {
    std::vector<std::string> Answers;
    backend::SetReplayAnswerSink([&](const std::string& Line) { Answers.push_back(Line); });
    Frame(40'000);
    // Five gates make a lap and the lobby's lap text is "1", so the next frame finishes the car,
    // sets the winner and starts the end clock, which already reads 0.04 when that frame is over.
    Cars[1].GatesPassed = 5;
    Frame(40'000);
    std::string Error;
    ASSERT_TRUE(backend::StartReplay("query @race\nquery @nothing\n", Error)) << Error;
    // Answers arrive while messages are processed; the limit of 20 rounds keeps a missing answer
    // from hanging the test.
    for (int i = 0; i < 20 && Answers.size() < 2; ++i) {
        Application->ProcessMessages();
    }
    // The sink refers to the local Answers, so it must be gone before the test returns.
    backend::SetReplayAnswerSink(nullptr);
    EXPECT_EQ(Answers, (std::vector<std::string>{"@race\tstate=4\twinner=1000\tendclock=0.040000"
                                                 "\tstartclock=0.080000\tgates=5\tfinished=1",
                                                 "@nothing\tmissing"}));
}
