// The whole game end to end: two and six game processes on 127.0.0.1 meet in
// a session, chat, race one lap to the results and back to the lobby, race
// again until the host aborts with Escape, and, once the host is killed in
// the lobby, race under the new host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "tests/e2e/fleet.h"

namespace {

using fleet::Fleet;
using fleet::Machine;
using fleet::Seconds;

const std::vector<std::string> kPlayers = {"Anna", "Bert", "Jörg", "Dora", "Emil", "Frieda"};

// Generous: six machines on a shared processor build their worlds slowly.
constexpr Seconds kStep(60);
// A one-lap race drives about 65-80 s, plus the countdown, the start, the
// end clock, and a car that backs off a tree now and then.
constexpr Seconds kRace(300);

// With VELMORA_FLEET_SHOTS=DIR, every machine's picture at the steps worth
// looking at, as DIR/<step>_<name>.ppm.
void Shots(Fleet& f, const std::string& step) {
    const char* dir = std::getenv("VELMORA_FLEET_SHOTS");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    for (Machine* m : f.Live()) {
        m->Shot(std::string(dir) + "/" + step + "_" + m->Name() + ".ppm");
    }
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The "⟨name⟩ hat das Spiel gewonnen." line, or "".
std::string WinnerLine(Machine& m) {
    const std::string tail = " hat das Spiel gewonnen.";
    for (const std::string& l : m.Console()) {
        if (l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) {
            return l;
        }
    }
    return "";
}

// The lobby of every live machine lists exactly these players, the host marked.
std::vector<std::string> ExpectedList(const std::vector<Machine*>& live, const Machine& host) {
    std::vector<std::string> names;
    for (const Machine* m : live) {
        names.push_back(m == &host ? "[HOST]" + m->Name() : m->Name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ListsAre(Fleet& f, const Machine& host) {
    const std::vector<std::string> want = ExpectedList(f.Live(), host);
    return f.All([&](Machine& m) {
        std::vector<std::string> got = m.Players();
        std::sort(got.begin(), got.end());
        return got == want;
    });
}

// One lap from the host's start click to everybody back in the lobby.
void RaceToTheResults(Fleet& f, Machine& host, const std::string& step) {
    ASSERT_TRUE(host.SetLaps(1)) << f.Report();
    ASSERT_TRUE(f.WaitUntil("one lap on every machine", kStep, [&] {
        return f.All([](Machine& m) { return m.Query("Edit1").text == "1"; });
    }));
    host.StartRace();
    ASSERT_TRUE(f.WaitUntil("every machine in the race", kStep * 2,
                            [&] { return f.All([](Machine& m) { return m.Racing(); }); }));
    Shots(f, step + "_a_start");
    if (std::getenv("VELMORA_FLEET_SHOTS") != nullptr) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        Shots(f, step + "_b_racing");
    }
    ASSERT_TRUE(f.WaitUntil("the results page on every machine", kRace,
                            [&] { return f.All([](Machine& m) { return m.OnResults(); }); }));
    Shots(f, step + "_c_results");

    // Every machine names the same winner, one of the players, first on its results.
    const std::string winner = WinnerLine(host);
    std::set<std::string> names;
    for (Machine* m : f.Live()) {
        names.insert(m->Name());
    }
    const std::string winnerName = winner.substr(0, winner.find(" hat das Spiel gewonnen."));
    EXPECT_TRUE(names.count(winnerName)) << "winner line: \"" << winner << "\"\n" << f.Report();
    for (Machine* m : f.Live()) {
        EXPECT_EQ(WinnerLine(*m), winner) << m->Name();
        EXPECT_EQ(m->Query("r1n").text, winnerName) << m->Name();
        EXPECT_FALSE(m->Query("r1z").text.empty()) << m->Name();
    }

    for (Machine* m : f.Live()) {
        m->BackToLobby();
    }
    ASSERT_TRUE(f.WaitUntil("everybody back in the lobby", kStep,
                            [&] { return f.All([](Machine& m) { return m.InLobby(); }); }));
    EXPECT_TRUE(ListsAre(f, host)) << f.Report();
}

void PlayTheWholeGame(int count) {
    Fleet f;
    std::vector<Machine*> ms;
    for (int i = 0; i < count; ++i) {
        ms.push_back(&f.Start(kPlayers[i]));
    }
    Machine& anna = *ms[0];
    ASSERT_TRUE(f.WaitUntil("the main menu everywhere", kStep, [&] {
        return f.All([](Machine& m) { return m.Query("newgame").front; });
    }));

    // Meet: Anna opens "Rennen", the others find it and join one by one.
    anna.CreateSession("Rennen");
    ASSERT_TRUE(f.WaitUntil("Anna hosting her lobby", kStep,
                            [&] { return anna.InLobby() && Has(anna.Players(), "[HOST]Anna"); }));
    for (int i = 1; i < count; ++i) {
        Machine& m = *ms[i];
        ASSERT_TRUE(m.JoinSession()) << m.Name() << " found no session\n" << f.Report();
        ASSERT_TRUE(f.WaitUntil(m.Name() + " in the lobby", kStep, [&] {
            return m.InLobby() && static_cast<int>(anna.Players().size()) == i + 1;
        }));
    }
    ASSERT_TRUE(f.WaitUntil("every list complete", kStep, [&] { return ListsAre(f, anna); }));
    for (Machine* m : ms) {
        EXPECT_EQ(m->ShowsStartLink(), m == &anna) << m->Name();
        EXPECT_EQ(m->Query("lsession").text, "Rennen") << m->Name();
    }

    // Chat: every machine shows each line with its sender's name.
    Machine& last = *ms.back();
    anna.Chat("Hallo zusammen!");
    last.Chat("Grüße, bis gleich");
    const std::string annaLine = "Anna: Hallo zusammen!";
    const std::string lastLine = last.Name() + ": Grüße, bis gleich";
    ASSERT_TRUE(f.WaitUntil("both chat lines everywhere", kStep, [&] {
        return f.All([&](Machine& m) {
            const std::vector<std::string> c = m.Console();
            return Has(c, annaLine) && Has(c, lastLine);
        });
    }));

    Shots(f, "0_lobby");
    RaceToTheResults(f, anna, "1_race");
    if (testing::Test::HasFatalFailure()) {
        return;
    }

    // A second race, which the host ends with Escape.
    anna.StartRace();
    ASSERT_TRUE(f.WaitUntil("every machine in the second race", kStep * 2,
                            [&] { return f.All([](Machine& m) { return m.Racing(); }); }));
    Shots(f, "2_race_a_start");
    anna.Press("escape");
    ASSERT_TRUE(f.WaitUntil("everybody in the lobby after the abort", kStep, [&] {
        return f.All([](Machine& m) {
            return m.InLobby() && m.ConsoleHas("Das Spiel wurde durch den Host vorzeitig beendet!");
        });
    }));
    EXPECT_TRUE(anna.ShowsStartLink());
    Shots(f, "2_race_b_aborted");

    // The host dies in the lobby; the successor takes over at the next message.
    anna.Kill();
    ASSERT_TRUE(f.WaitUntil("Anna seen leaving", kStep, [&] {
        return f.All([](Machine& m) {
            return m.ConsoleHas("+++ Anna hat keinen Bock mehr und is wech +++");
        });
    }));
    ms[1]->Chat("Noch jemand da?");
    Machine* host = nullptr;
    ASSERT_TRUE(f.WaitUntil("a new host", kStep, [&] {
        for (Machine* m : f.Live()) {
            if (m->ConsoleHas("+++ Neuer Host ist " + m->Name() + " +++")) {
                host = m;
            }
        }
        return host != nullptr;
    }));
    // A member that sees Anna go only after the new host's takeover has dropped
    // its "host:" (Anna was still its host then); it learns the new host from
    // the next command, here the lap count.
    ASSERT_TRUE(host->SetLaps(2) && host->SetLaps(1)) << f.Report();
    ASSERT_TRUE(f.WaitUntil("the new host everywhere", kStep,
                            [&] { return host->ShowsStartLink() && ListsAre(f, *host); }));
    for (Machine* m : f.Live()) {
        EXPECT_EQ(m->ShowsStartLink(), m == host) << m->Name();
    }
    Shots(f, "3_new_host_lobby");
    RaceToTheResults(f, *host, "4_race");

    for (Machine* m : ms) {
        EXPECT_TRUE(m->Complaints().empty()) << m->Name() << ": " << m->Complaints().front() << "\n"
                                             << f.Report();
    }
}

TEST(FleetRace, TwoMachines) {
    PlayTheWholeGame(2);
}

TEST(FleetRace, SixMachines) {
    PlayTheWholeGame(6);
}

}  // namespace
