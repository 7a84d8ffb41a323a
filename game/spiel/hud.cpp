// Unit spiel: the head-up display's texts and the race-time format.
#include <cmath>
#include <cstdio>
#include <utility>

#include "dxlayer/WDX/basic_surface.h"
#include "dxlayer/WDX/wdirectx.h"
#include "game/spiel.h"
#include "platform/vcl/system.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kDisplayBlue = 0xB47241;

std::string TwoDigits(int64_t v) {
    std::string s = std::to_string(v);
    return s.size() == 1 ? "0" + s : s;
}

}  // namespace

// Hours are dropped, then minutes are taken from the rounded rest: 3725.2 leaves 125.2, gives 2
// minutes and 5.2 seconds, so "02:05". At 59.5 the total rounds to 60, the rest becomes -0.5 and
// rounds to 0. Rounding before each division keeps the seconds from showing as 60.
std::string FormatGameTime(float Seconds) {
    const int64_t h = Round(Seconds) / 3600;
    float r = Seconds - static_cast<float>(3600 * h);
    const int64_t m = Round(r) / 60;
    r = r - static_cast<float>(60 * m);
    const int64_t s = Round(r);
    return TwoDigits(m) + ":" + TwoDigits(s);
}

// Only collects texts and levels and draws nothing, so it needs no surface, just a way to measure
// text. RenderScene must have set HudOffsetX and HudOffsetY for this frame.
THudFrame ComposeHud(const THudTextWidth& TextWidth) {
    THudFrame hud;
    const auto text = [&](int32_t x, int32_t y, std::string t, int32_t height, uint32_t colour) {
        hud.Texts.push_back({x, y, std::move(t), height, colour});
    };

    // Slot order for equal counts: a neighbour moves only past strictly fewer gates.
    std::vector<std::pair<int32_t, int32_t>> rank;
    for (int32_t k = 1; k <= 6; ++k) {
        if (Cars[k].PlayerID != 0) {
            rank.emplace_back(k, Cars[k].GatesPassed);
        }
    }
    // Each pass sinks the smallest remaining count to the end, so the next can stop one earlier.
    // Writing pass + 1 avoids the unsigned wrap of size() - 1 on an empty list.
    for (size_t pass = 0; pass + 1 < rank.size(); ++pass) {
        for (size_t i = 0; i + 1 < rank.size() - pass; ++i) {
            if (rank[i].second < rank[i + 1].second) {
                std::swap(rank[i], rank[i + 1]);
            }
        }
    }

    text(HudOffsetX + 462, 35, "Spieler:", -11, kWhite);
    text(HudOffsetX + 535, 35, "Tor/Runde:", -11, kWhite);
    for (size_t i = 0; i < rank.size(); ++i) {
        const int32_t y = 50 + 13 * static_cast<int32_t>(i + 1);
        const int32_t gates = rank[i].second;
        text(HudOffsetX + 462, y, LinkedPlayerName(Cars[rank[i].first].PlayerID), -11, kWhite);
        // Gates of the current lap, then full laps: 13 gates show as "3/2".
        text(HudOffsetX + 580, y, std::to_string(gates % 5) + "/" + std::to_string(gates / 5), -11,
             kWhite);
    }

    text(HudOffsetX + 582, HudOffsetY + 454, std::to_string(Round(std::fabs(Cars[1].Speed))), -21,
         kDisplayBlue);
    text(10, HudOffsetY + 454, FormatGameTime(Cars[1].Finished ? OwnFinishTime : GameTime), -21,
         kDisplayBlue);

    // A negative clock passes this test too, so "Get Ready!" also stands while players are
    // awaited. The music rises from 0 to 100 over the first two seconds; at 1 second it is 50.
    if (StartClock < 6) {
        if (StartClock >= 0 && StartClock <= 2) {
            hud.MusicLevels.push_back(static_cast<int32_t>(Round(100.0 * StartClock / 2)));
        }
        if (StartClock <= 4) {
            text(HudOffsetX / 2 + 200, HudOffsetY / 2 + 200, "Get Ready!", -41, kWhite);
        } else {
            text(HudOffsetX / 2 + 280, HudOffsetY / 2 + 200, "GO!", -41, kWhite);
        }
    }

    if (WinnerID != 0) {
        try {
            const std::string line = LinkedPlayerName(WinnerID) + " gewinnt das Spiel!";
            // Half the offset keeps the line centred: 200 pixels wide in an 800 client, it starts
            // at 320 - 100 + 80 = 300 and its middle is at 400.
            text(320 - TextWidth(line, -35) / 2 + HudOffsetX / 2, HudOffsetY / 2 + 200, line, -35,
                 kWhite);
        } catch (const Exception&) {
            // The winner has left the session: no name to show.
        }
        // The music fades with the countdown, 70 at 3 seconds and 0 at 10; the test keeps the
        // level from going negative.
        if (10 - EndClock >= 0) {
            hud.MusicLevels.push_back(static_cast<int32_t>(Round((10.0 - EndClock) * 10)));
        }
        const std::string line =
            "Spielende in " + std::to_string(Round(10.0 - EndClock)) + " Sekunden!";
        text(320 - TextWidth(line, -15) / 2 + HudOffsetX / 2, HudOffsetY / 2 + 250, line, -15,
             kWhite);
    }
    return hud;
}

void DrawHud() {
    if (Engine == nullptr || Engine->RenderSurface == nullptr) {
        return;
    }
    TCanvas* canvas = Engine->RenderSurface;
    canvas->Brush->Style = bsClear;
    canvas->Font->Name = "verdana";
    const THudFrame hud = ComposeHud([&](const std::string& Text, int32_t FontHeight) {
        // Measuring changes the canvas's own font, so the drawing loop below sets the height again
        // for each text.
        canvas->Font->Height = FontHeight;
        return static_cast<int32_t>(canvas->TextWidth(Text));
    });
    for (const THudText& t : hud.Texts) {
        canvas->Font->Height = t.FontHeight;
        canvas->Font->Color = static_cast<TColor>(t.Color);
        canvas->TextOut(t.X, t.Y, t.Text);
    }
    for (int32_t level : hud.MusicLevels) {
        LinkedSetMusicLevel(level);
    }
    // A surface stays locked while its device context is held, and Present copies from this one
    // next.
    Engine->RenderSurface->ReleaseCanvasDC();
}
