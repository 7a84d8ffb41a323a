// The head-up display's texts and music levels, composed without a canvas,
// and the race-time format.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "platform/vcl/sysutils.h"

namespace {

// The total is rounded first and split afterwards, so 59.5 becomes 60 and shows 01:00, not 00:60.
// Halves go to the even second: 29.5 and 30.5 both show 00:30. Hours are dropped: 3725 seconds are
// 62 minutes and 5 seconds, shown as 02:05.
TEST(FormatGameTime, MinutesAndSecondsFromTheRoundedTotal) {
    const struct {
        float seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},       {600, "10:00"},   {3725, "02:05"},    {59.5f, "01:00"},
        {89.5f, "01:30"},   {30.5f, "00:30"}, {29.5f, "00:30"},   {61.4f, "01:01"},
        {3599.4f, "59:59"}, {3600, "00:00"},  {7322.2f, "02:02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGameTime(c.seconds), c.text) << c.seconds;
    }
}

class HudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (TCar& car : Cars) {
            car = TCar{};
        }
        HudOffsetX = HudOffsetY = 0;
        // A start clock of 7 lies past the start signal and an end clock of -1 before the end
        // countdown, so a test sees neither unless it sets them.
        StartClock = 7;
        EndClock = -1;
        WinnerID = 0;
        GameTime = 0;
        OwnFinishTime = 0;
        RaceLinks = TRaceLinks{};
        RaceLinks.PlayerName = [](uint32_t id) {
            if (id == 99) {
                throw Exception("Player's specified ID is not found");
            }
            return "P" + std::to_string(id);
        };
    }
    void TearDown() override { RaceLinks = TRaceLinks{}; }

    THudFrame Compose() {
        // Every glyph 7 pixels wide at any height.
        return ComposeHud([](const std::string& t, int32_t) { return 7 * int32_t(t.size()); });
    }
    // The result points into hud, so a temporary from Compose() may be searched and read within
    // one expression, but the pointer must not be kept after it.
    static const THudText* Find(const THudFrame& hud, const std::string& text) {
        for (const THudText& t : hud.Texts) {
            if (t.Text == text) {
                return &t;
            }
        }
        return nullptr;
    }
    // The ranking rows, top to bottom: name and "gates/laps".
    static std::vector<std::string> Ranking(const THudFrame& hud) {
        std::map<int32_t, std::string> rows;
        for (const THudText& t : hud.Texts) {
            // The first row is at 63, below the header at 35. The map sorts by Y, and the name has
            // to come before the gate count in Texts for the joined row to read right.
            if (t.Y >= 63 && t.Y < 140 && t.FontHeight == -11) {
                rows[t.Y] += rows[t.Y].empty() ? t.Text : " " + t.Text;
            }
        }
        std::vector<std::string> out;
        for (const auto& r : rows) {
            out.push_back(r.second);
        }
        return out;
    }
};

TEST_F(HudTest, RankingByGatesKeepsSlotOrderAmongEquals) {
    // Indexed by car slot from 1, so entry 0 is unused. Five gates make a lap: 15 gates give "0/3"
    // and 12 give "2/2". P2 and P6 tie and stay in slot order.
    const int gates[7] = {0, 3, 12, 3, 0, 15, 12};
    for (int k = 1; k <= 6; ++k) {
        Cars[k].PlayerID = static_cast<uint32_t>(k);
        Cars[k].GatesPassed = gates[k];
    }
    Cars[4].PlayerID = 0;  // a left player's slot is not listed
    EXPECT_EQ(Ranking(Compose()),
              (std::vector<std::string>{"P5 0/3", "P2 2/2", "P6 2/2", "P1 3/0", "P3 3/0"}));
}

TEST_F(HudTest, PositionsAt640And800) {
    Cars[1].PlayerID = 7;
    // The offsets are the extra width and height of 800 x 600 over 640 x 480. The right column and
    // the bottom line move by the full offset, the start signal by half: "Get Ready!" goes from
    // 200, 200 to 280, 260. The time stays at the left edge.
    const struct { int32_t ox, oy; } offsets[] = {{0, 0}, {160, 120}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(o.ox);
        HudOffsetX = o.ox;
        HudOffsetY = o.oy;
        StartClock = 1;
        THudFrame hud = Compose();
        const struct {
            const char* text;
            int32_t x, y, height;
        } want[] = {
            {"Spieler:", 462 + o.ox, 35, -11},
            {"Tor/Runde:", 535 + o.ox, 35, -11},
            {"P7", 462 + o.ox, 63, -11},
            {"0/0", 580 + o.ox, 63, -11},
            {"0", 582 + o.ox, 454 + o.oy, -21},
            {"00:00", 10, 454 + o.oy, -21},
            {"Get Ready!", 200 + o.ox / 2, 200 + o.oy / 2, -41},
        };
        for (const auto& w : want) {
            const THudText* t = Find(hud, w.text);
            ASSERT_NE(t, nullptr) << w.text;
            EXPECT_EQ(t->X, w.x) << w.text;
            EXPECT_EQ(t->Y, w.y) << w.text;
            EXPECT_EQ(t->FontHeight, w.height) << w.text;
        }
        EXPECT_EQ(Find(hud, "0")->Color, 0xB47241u);
        StartClock = 5;
        hud = Compose();
        ASSERT_NE(Find(hud, "GO!"), nullptr);
        EXPECT_EQ(Find(hud, "GO!")->X, 280 + o.ox / 2);
        EXPECT_EQ(Find(hud, "GO!")->Y, 200 + o.oy / 2);
    }
}

TEST_F(HudTest, SpeedRoundsHalvesToEvenAndTimeStopsAtTheFinish) {
    // The sign is dropped and halves go to the even number: -37.5 shows 38, -36.5 shows 36.
    const struct {
        float speed;
        const char* text;
    } speeds[] = {{-37.5f, "38"}, {-36.5f, "36"}, {0.4f, "0"}, {141.5f, "142"}, {-0.5f, "0"}};
    for (const auto& s : speeds) {
        Cars[1].Speed = s.speed;
        EXPECT_NE(Find(Compose(), s.text), nullptr) << s.speed;
    }
    GameTime = 125;
    OwnFinishTime = 61;
    EXPECT_NE(Find(Compose(), "02:05"), nullptr);
    Cars[1].Finished = true;
    EXPECT_NE(Find(Compose(), "01:01"), nullptr);
}

TEST_F(HudTest, StartSignalAndMusicFadeIn) {
    // The music level is 50 times the clock from 0 to 2 seconds, so 0.5 gives 25; outside that
    // range no level is set. "Get Ready!" holds up to and including 4, "GO!" from just after that
    // until before 6.
    const struct {
        float clock;
        const char* signal;  // nullptr: none
        std::vector<int32_t> music;
    } cases[] = {
        {-2, "Get Ready!", {}},  // waiting for "losfahren": music untouched
        {-1, "Get Ready!", {}},     {0, "Get Ready!", {0}},
        {0.5f, "Get Ready!", {25}}, {1.01f, "Get Ready!", {50}},
        {2, "Get Ready!", {100}},   {3, "Get Ready!", {}},
        {4, "Get Ready!", {}},      {4.5f, "GO!", {}},
        {5.99f, "GO!", {}},         {6, nullptr, {}},
        {7, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        StartClock = c.clock;
        const THudFrame hud = Compose();
        EXPECT_EQ(Find(hud, "Get Ready!") != nullptr,
                  c.signal && std::string(c.signal) == "Get Ready!");
        EXPECT_EQ(Find(hud, "GO!") != nullptr, c.signal && std::string(c.signal) == "GO!");
        EXPECT_EQ(hud.MusicLevels, c.music);
    }
}

TEST_F(HudTest, WinnerLineAndEndCountdown) {
    WinnerID = 3;
    // The fade-out level is 100 - 10 x end, so 2.5 gives 75, and past 10 it is no longer set. The
    // countdown shows 10 - end, rounded, and still reads 0 at 10.2. The start clock of 7 keeps the
    // fade-in from adding levels of its own.
    const struct {
        float end;
        const char* countdown;
        std::vector<int32_t> music;
    } cases[] = {
        {0, "Spielende in 10 Sekunden!", {100}},
        {2.5f, "Spielende in 8 Sekunden!", {75}},  // 7.5 rounds to 8
        {3.5f, "Spielende in 6 Sekunden!", {65}},  // 6.5 rounds to 6
        {9.96f, "Spielende in 0 Sekunden!", {0}},
        {10, "Spielende in 0 Sekunden!", {0}},
        {10.2f, "Spielende in 0 Sekunden!", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        EndClock = c.end;
        const THudFrame hud = Compose();
        const THudText* winner = Find(hud, "P3 gewinnt das Spiel!");
        ASSERT_NE(winner, nullptr);
        EXPECT_EQ(winner->X, 320 - (7 * 21) / 2);
        EXPECT_EQ(winner->Y, 200);
        EXPECT_EQ(winner->FontHeight, -35);
        const THudText* countdown = Find(hud, c.countdown);
        ASSERT_NE(countdown, nullptr);
        EXPECT_EQ(countdown->X, 320 - (7 * int32_t(std::string(c.countdown).size())) / 2);
        EXPECT_EQ(countdown->Y, 250);
        EXPECT_EQ(countdown->FontHeight, -15);
        EXPECT_EQ(hud.MusicLevels, c.music);
    }
    HudOffsetX = 160;
    HudOffsetY = 120;
    EndClock = 0;
    EXPECT_EQ(Find(Compose(), "P3 gewinnt das Spiel!")->X, 320 - 73 + 80);

    // A winner who has left the session: no name, the countdown still runs.
    WinnerID = 99;
    // The name lookup throws for player 99; ComposeHud() has to survive that and still add the
    // countdown.
    const THudFrame hud = Compose();
    for (const THudText& t : hud.Texts) {
        EXPECT_EQ(t.Text.find("gewinnt"), std::string::npos);
    }
    EXPECT_NE(Find(hud, "Spielende in 10 Sekunden!"), nullptr);
}

}  // namespace
