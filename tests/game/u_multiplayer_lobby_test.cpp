// The lobby on several simulated machines of one session.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_session.h"
#include "game/u_multiplayer.h"

using fake_session::TNet;

namespace {

const std::string kJoin1 = "+++ P1 betritt die Lobby und möchte mitzocken +++";

// Machine 0 creates the session; the others are not in it yet.
struct TLobbyNet : TNet {
    // Machine 0 starts alone with the lap and start controls. FHostID is 0 everywhere, so a test
    // that later finds 1000 in it has seen the lobby code set it. The lobby functions act on the
    // active machine, so machine 0 is activated before its own add event is raised.
    explicit TLobbyNet(int Count) : TNet(Count) {
        for (int i = 0; i < Count; ++i) {
            Machines[i]->Open = i == 0;
            Machines[i]->Lobby.FHostID = 0;
            Machines[i]->Lobby.LapControl = i == 0;
            Machines[i]->Lobby.StartControl = i == 0;
        }
        Activate(0);
        LobbyPlayerAdded(Machines[0]->Player.ID, Machines[0]->Player.Name);
    }
    // The newcomer's own add event, then everybody else's, as the session raises them.
    void Join(int i) {
        Machines[i]->Open = true;
        const int Back = Active();
        Activate(i);
        LobbyPlayerAdded(Machines[i]->Player.ID, Machines[i]->Player.Name);
        for (int j = 0; j < Count(); ++j) {
            if (j != i && Machines[j]->Open) {
                Activate(j);
                LobbyPlayerAdded(Machines[i]->Player.ID, Machines[i]->Player.Name);
            }
        }
        Activate(Back);
        // The add events only queue their messages. Delivering them here lets a test check the
        // outcome right after Join.
        Deliver();
    }
    // Everybody's delete event while i is still counted, then it is gone.
    void Drop(int i) {
        // The leaver cannot stay active, so control falls back to machine 0. After Drop(0) that is
        // the machine that has just left, so the caller has to activate a remaining one before
        // going on.
        const int Back = Active() == i ? 0 : Active();
        for (int j = 0; j < Count(); ++j) {
            if (j != i && Machines[j]->Open) {
                Activate(j);
                LobbyPlayerDeleted(Machines[i]->Player.ID, Machines[i]->Player.Name);
            }
        }
        // Unlike Join, Drop delivers nothing. Whatever the delete events queued waits for the
        // caller's Deliver.
        Leave(i);
        Activate(Back);
    }
    // GameState belongs to whichever machine is active, so each open machine is activated in turn
    // to set it. Machines that have not joined keep their own state.
    void SetAll(TGameState S) {
        const int Back = Active();
        for (int j = 0; j < Count(); ++j) {
            if (Machines[j]->Open) {
                Activate(j);
                GameState = S;
            }
        }
        Activate(Back);
    }
};

// Machine i has the ID 1000 + i and the name Pi. The newcomers start with FHostID 0, so finding
// 1000 on all four shows that the host's ID reached them during Join.
TEST(Lobby, JoinAndLeaveLinesCountsAndTheHostMark) {
    TLobbyNet Net(4);
    EXPECT_EQ(Net[0].Lobby.HostID(), 1000u);
    EXPECT_EQ(Net[0].Lobby.PlayerList, std::vector<std::string>{"[HOST]P0"});
    for (int i = 1; i < 4; ++i) {
        Net.Join(i);
    }
    for (int i = 0; i < 4; ++i) {
        const auto& L = Net[i].Lobby;
        EXPECT_EQ(L.MemberCountText, "4") << i;
        EXPECT_EQ(L.FHostID, 1000u) << i;
        EXPECT_EQ(L.PlayerList.size(), 4u) << i;
        EXPECT_EQ(std::count(L.PlayerList.begin(), L.PlayerList.end(), "[HOST]P0"), 1) << i;
        EXPECT_EQ(L.Console.back(), "+++ P3 betritt die Lobby und möchte mitzocken +++") << i;
        EXPECT_EQ(L.FLapText, "3");
    }
    // A machine sees the joins from its own on.
    EXPECT_EQ(Net[1].Lobby.Console.size(), 3u);
    EXPECT_EQ(Net[1].Lobby.Console[0], kJoin1);

    Net.Drop(2);
    // Machine 2 is left out because it gets no delete event for itself, so its lobby is not
    // updated.
    for (int i : {0, 1, 3}) {
        const auto& L = Net[i].Lobby;
        EXPECT_EQ(L.Console.back(), "+++ P2 hat keinen Bock mehr und is wech +++") << i;
        EXPECT_EQ(L.MemberCountText, "3") << i;
        EXPECT_EQ(L.PlayerList.size(), 3u) << i;
        EXPECT_EQ(std::count(L.PlayerList.begin(), L.PlayerList.end(), "P2"), 0) << i;
    }
}

TEST(Lobby, LapCountAndChatReachEverybodyOnce) {
    TLobbyNet Net(3);
    Net.Join(1);
    Net.Join(2);
    // Join restored machine 0, so this change event is raised on the host.
    Net[0].Lobby.SetLapText("7");
    LobbyLapsChanged();
    Net.Deliver();
    Net.Activate(1);
    // A client's own change event sends nothing.
    LobbyLapsChanged();
    // Deliver has emptied the queue just before, so anything in it now would come from the
    // client's event.
    EXPECT_TRUE(Net.Queue.empty());
    LobbySendChat("   ");
    EXPECT_TRUE(Net.Queue.empty());
    LobbySendChat(" servus ");
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        const auto& C = Net[i].Lobby.Console;
        EXPECT_EQ(Net[i].Lobby.FLapText, "7") << i;
        // The text keeps its own blanks: one blank after the colon plus the leading one gives two.
        // The count of 1 covers the sender too, which must not show its line twice.
        EXPECT_EQ(std::count(C.begin(), C.end(), "P1:  servus "), 1) << i;
    }
}

TEST(Lobby, ANewcomerDuringARaceIsTurnedAwayUntilTheRaceEnds) {
    TLobbyNet Net(3);
    Net.Join(1);
    Net.SetAll(gsRacing);
    // Machine 2 was not open when SetAll ran, so its rejection comes from the events and messages
    // of this Join and not from the test's own setting.
    Net.Join(2);
    Net.Activate(2);
    EXPECT_EQ(GameState, gsRejected);
    EXPECT_TRUE(Net[2].Lobby.PlayerList.empty());
    // The others show no join line for it.
    EXPECT_EQ(Net[1].Lobby.Console.back(), kJoin1);

    // The host's race end.
    Net.SetAll(gsMenu);
    Net.Activate(2);
    // SetAll has also overwritten the newcomer's state. It must be rejected again, because the
    // unlock text is a command only in that state.
    GameState = gsRejected;
    Net.Activate(0);
    // Recipient 0 addresses everybody else, and the last argument false keeps the host from
    // handling the text itself.
    SendText("kannst mitspielen", 2, 0, false);
    Net.Deliver();
    Net.Activate(2);
    EXPECT_EQ(GameState, gsMenu);
    EXPECT_EQ(Net[2].Lobby.Console.back(), "+++ Du kannste jetzt wieder mitspielen +++");
    EXPECT_EQ(Net[2].Lobby.PlayerList.size(), 3u);
    EXPECT_TRUE(Net[2].Lobby.ChatEnabled);
}

// Losing the host does not print the takeover lines at once. They follow when the new host handles
// its next message, so the test needs a chat line from machine 2 to set it off.
TEST(Lobby, TheMemberMadeHostTakesOverAtTheNextMessage) {
    TLobbyNet Net(3);
    Net.Join(1);
    Net.Join(2);
    Net.Drop(0);
    ASSERT_TRUE(Net[1].Hosting);
    Net.Activate(2);
    LobbySendChat("hallo?");
    Net.Deliver();
    const auto& L1 = Net[1].Lobby;
    // The check below steps back three lines from the end, which is valid only if that many exist.
    ASSERT_GE(L1.Console.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(L1.Console.end() - 3, L1.Console.end()),
              (std::vector<std::string>{"", "+++ ACHTUNG!! Der Host hat die Partie verlassen. +++",
                                        "+++ Neuer Host ist P1 +++"}));
    EXPECT_TRUE(L1.LapControl);
    EXPECT_TRUE(L1.StartControl);
    EXPECT_EQ(L1.MemberCountText, "2");
    for (int i : {1, 2}) {
        EXPECT_EQ(Net[i].Lobby.HostID(), 1001u) << i;
        EXPECT_EQ(
            std::count(Net[i].Lobby.PlayerList.begin(), Net[i].Lobby.PlayerList.end(), "[HOST]P1"),
            1)
            << i;
    }
    // It runs once: later messages add no more lines.
    const size_t Lines = L1.Console.size();
    LobbySendChat("ok");
    Net.Deliver();
    // The one additional line is the chat text itself.
    EXPECT_EQ(Net[1].Lobby.Console.size(), Lines + 1);
}

// Each state gets a fresh net, so nothing carries over from the previous round.
TEST(Lobby, AHostLeavingARaceOrItsStartEndsItForEverybody) {
    for (TGameState State : {gsRacing, gsCountdown, gsWaiting}) {
        TLobbyNet Net(3);
        Net.Join(1);
        Net.Join(2);
        Net.SetAll(State);
        for (int i = 0; i < 3; ++i) {
            // 2 differs from the expected 10, so the later check proves that the countdown was
            // reset.
            Net[i].Lobby.FCountdown = 2;
            // Only the countdown still shows the lobby window; in the other two states it has to
            // be brought back.
            Net[i].Lobby.LobbyVisible = State == gsCountdown;
        }
        Net.Drop(0);
        // The start form queues this after the leave, so nobody waits for a message.
        Net.Activate(1);
        HostTakeoverCheck();
        Net.Deliver();
        for (int i : {1, 2}) {
            const auto& L = Net[i].Lobby;
            EXPECT_EQ(Net.State(i).State, gsMenu) << i << " from " << int(State);
            EXPECT_TRUE(L.LobbyVisible) << i;
            EXPECT_TRUE(L.ChatEnabled) << i;
            EXPECT_EQ(L.FCountdown, 10) << i;
            EXPECT_FALSE(L.CountdownTimerRunning) << i;
            EXPECT_EQ(L.FHostID, 1001u) << i;
        }
        // Index 0 shows that the earlier join lines were cleared before this line was written.
        EXPECT_EQ(Net[1].Lobby.Console[0], "Die Spiel wurde durch den Host vorzeitig beendet!");
        EXPECT_TRUE(Net[1].Lobby.LapControl);
    }
}

// The host's start counts must follow the racers only. Player 3 comes and goes without changing
// the 3, while the departure of racer 2 lowers it to 2.
TEST(Lobby, LeaversDuringTheStartAreCountedOnlyIfTheyRace) {
    TLobbyNet Net(4);
    Net.Join(1);
    Net.Join(2);
    Net.Activate(0);
    Net[0].Lobby.FStartPlayerCount = 3;
    Net[0].Lobby.FPlayerCount = 3;
    GameState = gsCountdown;
    // The host handles its own "go!" as well, since the last argument is true; the others get it
    // through Deliver.
    SendText("go!", 2, 0, true);
    Net.Deliver();
    // A newcomer in the countdown is turned away and then leaves.
    Net.Join(3);
    Net.Drop(3);
    EXPECT_EQ(Net[0].Lobby.FStartPlayerCount, 3);
    EXPECT_EQ(Net[0].Lobby.FPlayerCount, 3);

    // A racer that said "bereit" twice is counted once, and uncounted when it leaves.
    Net.SetAll(gsWaiting);
    Net.Activate(2);
    SendText("bereit", 2, 1000, false);
    SendText("bereitXYZ", 2, 1000, false);
    Net.Deliver();
    EXPECT_EQ(Net[0].Lobby.FLobbyReadyCount, 1);
    Net.Drop(2);
    EXPECT_EQ(Net[0].Lobby.FLobbyReadyCount, 0);
    // The leaver is taken off both counts: ready 1 to 0, starters 3 to 2.
    EXPECT_EQ(Net[0].Lobby.FStartPlayerCount, 2);
    EXPECT_EQ(Net[0].Lobby.PlayerList.size(), 2u);
}

// The slots in use must stay without a gap. When the player in slot 2 leaves, the last car moves
// from slot 4 into slot 2, slot 3 stays as it is, and the count drops from 4 to 3.
TEST(Lobby, ALeaverMidRaceLeavesTheDrawnSlotsTogether) {
    TLobbyNet Net(4);
    for (int i = 1; i < 4; ++i) {
        Net.Join(i);
    }
    Net.Activate(0);
    GameState = gsCountdown;
    SendText("go!", 2, 0, true);
    Net.Deliver();
    Net.SetAll(gsRacing);
    Net.Activate(0);
    Net[0].Lobby.FPlayerCount = 4;
    Cars[2].PlayerID = 1001;
    Cars[3].PlayerID = 1002;
    Cars[4].PlayerID = 1003;
    // A recognisable position shows that the whole car moves and not just its ID.
    Cars[4].Position.x = 44;
    Net.Drop(1);
    Net.Activate(0);
    EXPECT_EQ(Net[0].Lobby.FPlayerCount, 3);
    EXPECT_EQ(Cars[2].PlayerID, 1003u);
    EXPECT_EQ(Cars[2].Position.x, 44);
    EXPECT_EQ(Cars[3].PlayerID, 1002u);
    EXPECT_EQ(Cars[4].PlayerID, 0u);
}

TEST(Lobby, ASessionLostMidRaceShowsTheLobbyAgain) {
    TLobbyNet Net(2);
    Net.Join(1);
    Net.SetAll(gsRacing);
    Net.Activate(1);
    Net[1].Lobby.LobbyVisible = false;
    // Clearing the log leaves only the calls made by the session's end, whose exact order is
    // compared below.
    Net[1].Lobby.Calls.clear();
    LobbySessionClosed();
    EXPECT_EQ(GameState, gsMenu);
    EXPECT_TRUE(Net[1].Lobby.LobbyVisible);
    EXPECT_EQ(Net[1].Lobby.Calls,
              (std::vector<std::string>{"StopDirectX", "StopStartTimers", "ResetLobbyControls",
                                        "RestoreLobbyWindow", "Stop"}));
    EXPECT_EQ(Net[1].Lobby.FCountdown, 10);
}

TEST(Lobby, NamesCannotForgeTheHostMarkOrLines) {
    TLobbyNet Net(2);
    // The name is set before Join because the add event passes it on. The mark and the line break
    // are both removed, which leaves "Malory".
    Net[1].Player.Name = "[HOST]Mal\nory";
    Net.Join(1);
    EXPECT_EQ(Net[0].Lobby.PlayerList, (std::vector<std::string>{"[HOST]P0", "Malory"}));
    EXPECT_EQ(Net[0].Lobby.Console.back(),
              "+++ Malory betritt die Lobby und möchte mitzocken +++");
}

}  // namespace
