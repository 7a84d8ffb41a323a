/*
 * Checks the multiplayer messages from their bytes and keywords up to what they do to the cars,
 * game state and lobby of several simulated machines in one process. The game's globals, such as
 * GameState, Cars and GateOrder, belong to the active machine, so a test calls Activate before it
 * touches them or sends. Senders record packets in Sent and Queue, and the other machines see them
 * only at Deliver, while a sender that addresses itself handles the message inside the call. Some
 * tests skip the queue and pass raw bytes to the receiving functions, which then act on the active
 * machine. The last part feeds in malformed or unauthorised messages and compares snapshots taken
 * before and after.
 */
#include "game/u_multiplayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fake_session.h"
#include "platform/win/timing.h"

using fake_session::TNet;

namespace {

// Takes int so that character literals and values such as 0xFF can be mixed in one list without
// narrowing errors; the cast keeps the low eight bits.
std::vector<uint8_t> Hex(std::initializer_list<int> Bytes) {
    std::vector<uint8_t> Out;
    for (int B : Bytes) {
        Out.push_back(static_cast<uint8_t>(B));
    }
    return Out;
}

TD3DVector V(float X, float Y, float Z) {
    TD3DVector R;
    R.x = X;
    R.y = Y;
    R.z = Z;
    return R;
}

// The layouts are what machines exchange, so a change in field order or size has to show up here.
// The floats are exact in binary and are stored low byte first: 1.0f is 0x3F800000 and appears as
// 00 00 80 3F.
TEST(MessageLayout, EveryKindByteForByte) {
    TCar C;
    C.Reserved1 = 0;
    C.Steer = 1.0f;       // 0x3F800000
    C.WheelSpin = -2.0f;  // 0xC0000000
    C.Pitch = 0.5f;       // 0x3F000000
    C.Heading = 2.0f;     // 0x40000000
    C.Roll = -1.0f;       // 0xBF800000
    C.Position = V(1, 2, 4);
    C.Velocity = V(0.5f, -0.5f, 8);
    // 52 bytes: the kind in 0 to 3, four reserved bytes, five floats from offset 8, the position
    // from 28 and the velocity from 40. The heading is at 20. The malformed messages further down
    // patch fields at these offsets.
    EXPECT_EQ(
        BuildCarStateMessage(C),
        Hex({0, 0, 0, 0,    0, 0, 0,    0,    0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0,    0x3F,
             0, 0, 0, 0x40, 0, 0, 0x80, 0xBF, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0x40,
             0, 0, 0, 0x3F, 0, 0, 0,    0xBF, 0, 0, 0,    0x41}));

    // Four bytes of kind, two of length, the text, then a NUL and a spare byte: 4 + 2 + 3 + 2 =
    // 11. The length field counts the text alone.
    EXPECT_EQ(BuildTextMessage("go!", 2), Hex({2, 0, 0, 0, 3, 0, 'g', 'o', '!', 0, 0}));
    EXPECT_EQ(BuildTextMessage("", 1), Hex({1, 0, 0, 0, 0, 0, 0, 0}));
    // 300 is 0x012C, so the length needs both of its bytes, 2C then 01. The total is 4 + 2 + 300 +
    // 2 = 308.
    const std::vector<uint8_t> Long = BuildTextMessage(std::string(300, 'x'), 1);
    ASSERT_EQ(Long.size(), 308u);
    EXPECT_EQ(Long[4], 0x2C);
    EXPECT_EQ(Long[5], 0x01);
    EXPECT_EQ(Long[306], 0);
    EXPECT_EQ(Long[307], 0);
    // The 16-bit length ends at 65535. One character more must throw, as the length would
    // otherwise wrap to 0.
    EXPECT_THROW(BuildTextMessage(std::string(65536, 'x'), 1), std::length_error);

    // The flag is one byte at offset 16, after three floats, and three zero bytes fill the message
    // up to 20.
    EXPECT_EQ(BuildPositionFixMessage(V(1, 2, 4), true),
              Hex({3, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0x40, 1, 0, 0, 0}));
    EXPECT_EQ(BuildPositionFixMessage(V(0, 0, 0), false)[16], 0);
    // The ID takes the last four bytes, low byte first. Its set top bit checks that it passes
    // through as an unsigned value.
    EXPECT_EQ(BuildStartPositionMessage(V(-1, 0, 1), 0x80000001u),
              Hex({4, 0, 0, 0, 0, 0, 0x80, 0xBF, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 1, 0, 0, 0x80}));
}

// The size passed in counts, not the length field in the message. Text of length 3 needs 6 + 3 = 9
// bytes, so 8 is too short, and 5 does not even hold the whole length field.
TEST(MessageLayout, TextIsReadOnlyWithinTheDeclaredSize) {
    std::string T;
    std::vector<uint8_t> M = BuildTextMessage("abc", 2);
    EXPECT_TRUE(ReadMessageText(M.data(), 11, T));
    EXPECT_EQ(T, "abc");
    // The NUL and the spare byte are not needed to read the text.
    EXPECT_TRUE(ReadMessageText(M.data(), 9, T));
    EXPECT_FALSE(ReadMessageText(M.data(), 8, T));
    EXPECT_FALSE(ReadMessageText(M.data(), 5, T));
    // Declares 65535 characters in a message of 11 bytes; following that length would read far
    // past the buffer.
    M[4] = 0xFF;
    M[5] = 0xFF;
    EXPECT_FALSE(ReadMessageText(M.data(), 11, T));
    // Same layout, but kind 3 is not a text kind and must be refused.
    M = BuildTextMessage("abc", 3);
    EXPECT_FALSE(ReadMessageText(M.data(), 11, T));
}

TEST(Keywords, FirstMatchingRowByPrefixOrWholeText) {
    struct TCase {
        const char* Text;
        TCommand Expected;
    };
    // Some keywords match as a prefix, so "go!!" and "bereitXYZ" count; others need the whole
    // text, so a trailing blank turns "spiel abbrechen " into no command. Upper and lower case
    // differ. "spielbereit" must not be taken for "bereit", since a match begins at the first
    // character.
    const TCase Cases[] = {
        {"host:123", TCommand::Host},
        {"host:", TCommand::Host},
        {"hos", TCommand::None},
        {"lobbystatus:3", TCommand::LobbyStatus},
        {"go!", TCommand::Go},
        {"go!!", TCommand::Go},
        {"Go!", TCommand::None},
        {"abort", TCommand::Abort},
        {"bereit", TCommand::Ready},
        {"bereitXYZ", TCommand::Ready},
        {"los jetzt", TCommand::StartNow},
        {"torliste:01234", TCommand::GateList},
        {"nexttor", TCommand::NextGate},
        {"updatemygoal", TCommand::UpdateMyGoal},
        {"spiel abbrechen", TCommand::CancelGame},
        {"spiel abbrechen ", TCommand::None},
        {"spielbereit", TCommand::RaceReady},
        {"spielbereit ", TCommand::None},
        {"losfahren", TCommand::Drive},
        {"Losfahren", TCommand::None},
        {"kannst mitspielen", TCommand::CanPlay},
        {"", TCommand::None},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(MatchCommand(C.Text), C.Expected) << '"' << C.Text << '"';
    }
}

TEST(Keywords, ArgumentsAreCheckedBeforeUse) {
    int32_t Order[5] = {9, 9, 9, 9, 9};
    // Each digit is a gate index in driving order: "31042" becomes 3, 1, 0, 4, 2.
    EXPECT_TRUE(ParseGateOrder("31042", Order));
    EXPECT_EQ(std::vector<int32_t>(Order, Order + 5), (std::vector<int32_t>{3, 1, 0, 4, 2}));
    // Too short, too long, a repeated gate, a letter, digits above 4 and nothing at all. The first
    // entry must still be 7 afterwards, as a refused order must not start to overwrite the old
    // one.
    for (const char* Bad : {"0123", "01235", "01134", "0123a", "56789", ""}) {
        int32_t O[5] = {7, 7, 7, 7, 7};
        EXPECT_FALSE(ParseGateOrder(Bad, O)) << Bad;
        EXPECT_EQ(O[0], 7) << Bad;
    }

    struct TLap {
        const char* Text;
        bool Ok;
        int32_t Laps;
    };
    // Numbers are clamped to 1 to 20 instead of refused: 21 gives 20, -5 gives 1, and a number too
    // big for 32 bits still gives 20. Text that is not wholly a number fails.
    for (const TLap& L :
         {TLap{"3", true, 3}, TLap{"20", true, 20}, TLap{"21", true, 20}, TLap{"0", true, 1},
          TLap{"-5", true, 1}, TLap{"99999999999", true, 20}, TLap{"", false, 0},
          TLap{"abc", false, 0}, TLap{"3x", false, 0}, TLap{"-", false, 0}}) {
        int32_t Laps = 0;
        EXPECT_EQ(ParseLapCount(L.Text, Laps), L.Ok) << L.Text;
        if (L.Ok) {
            EXPECT_EQ(Laps, L.Laps) << L.Text;
        }
    }

    uint32_t ID = 0;
    // IDs use the full unsigned 32-bit range. 4294967295 is the largest and 4294967296 fails;
    // 2147483648 would turn negative in a signed 32-bit parser. Signs, blanks and hex prefixes are
    // refused too.
    EXPECT_TRUE(ParsePlayerID("4294967295", ID));
    EXPECT_EQ(ID, 4294967295u);
    EXPECT_TRUE(ParsePlayerID("2147483648", ID));
    EXPECT_EQ(ID, 2147483648u);
    for (const char* Bad : {"4294967296", "", "-1", "12 ", "0x10", "99999999999"}) {
        EXPECT_FALSE(ParsePlayerID(Bad, ID)) << Bad;
    }
}

TEST(Keywords, ShownTextsLoseControlCharactersAndStayBounded) {
    EXPECT_EQ(SanitizeShownText("a\nb\r\tc\x7f", 255), "abc");
    // The bytes of an umlaut lie above 0x7F and must not be mistaken for control characters.
    EXPECT_EQ(SanitizeShownText("Jörg", 255), "Jörg");
    // Cut before a two-byte character rather than through it.
    EXPECT_EQ(SanitizeShownText("abö", 3), "ab");
    // The limit counts bytes, so plain ASCII text is cut at exactly 255.
    EXPECT_EQ(SanitizeShownText(std::string(400, 'x'), 255).size(), 255u);
}

// ---- Senders ---------------------------------------------------------------------------------

class ClockTest : public ::testing::Test {
  protected:
    // The clock source outlives a single test, and the function set below captures this fixture.
    // It must be removed before the fixture is destroyed.
    void TearDown() override { SetClockSource({}); }
    void SetMs(uint64_t Ms) {
        // The clock source returns microseconds, hence the factor 1000.
        Now = Ms * 1000;
        SetClockSource([this] { return Now; });
    }
    uint64_t Now = 0;
};

TEST_F(ClockTest, CarStatesAreThrottledTo25MsAcrossTheTimerWrap) {
    TNet Net(2);
    LastSendTime = 0;
    auto Sends = [&] { return Net.Sent.size(); };
    struct TStep {
        uint64_t Ms;
        bool Sent;
    };
    // 2^32 milliseconds, where a 32-bit millisecond counter starts again at 0.
    const uint64_t Wrap = 1ull << 32;
    // A state goes out once 25 ms have passed since the last one sent, not since the last attempt:
    // 100024 is refused and 100025 passes. Across the wrap the last send is at Wrap - 10, so Wrap
    // + 5 is 15 ms later and waits, while Wrap + 15 is exactly 25 ms later. Subtracting in
    // unsigned 32 bits gives that 25 although the counter has become smaller.
    const TStep Steps[] = {
        {100000, true},
        {100010, false},
        {100024, false},
        {100025, true},
        {100049, false},
        {100050, true},
        // The counter wraps from 4294967295 to 0 between two frames.
        {Wrap - 10, true},
        {Wrap + 5, false},
        {Wrap + 15, true},
        {Wrap + 39, false},
        {Wrap + 40, true},
    };
    for (const TStep& S : Steps) {
        SetMs(S.Ms);
        const size_t Before = Sends();
        SendCarState();
        EXPECT_EQ(Sends() - Before, S.Sent ? 1u : 0u) << S.Ms;
    }
    // The cast drops the upper bits, so the stored time is 40.
    EXPECT_EQ(LastSendTime, static_cast<uint32_t>(Wrap + 40));
    for (const auto& P : Net.Sent) {
        EXPECT_EQ(P.Bytes.size(), 52u);
        EXPECT_FALSE(P.Guaranteed);
    }
    // Six steps expect a send, and with one other machine each send queues one packet. To is a
    // machine index, not a player ID.
    ASSERT_EQ(Net.Queue.size(), 6u);
    EXPECT_EQ(Net.Queue.front().To, 1);
}

TEST(Senders, NothingLeavesAClosedSession) {
    TNet Net(2);
    Net[0].Open = false;
    LastSendTime = 0;
    SendCarState();
    SendText("hallo", 1, 0, true);
    SendPositionFix(V(0, 0, 0), true, 1001);
    SendStartPosition(V(0, 0, 0), 1001);
    EXPECT_TRUE(Net.Sent.empty());
    // A send into a closed session must not move the throttle time either.
    EXPECT_EQ(LastSendTime, 0u);
}

TEST(Senders, ToSelfIsHandledInsideTheCallAfterTheNetworkSend) {
    TNet Net(3);
    SendText("hallo", 1, 0, true);
    // The own line is there before anybody else got it.
    EXPECT_EQ(Net[0].Lobby.Console, std::vector<std::string>{"P0: hallo"});
    // One packet for each of the two other machines; the sender's own copy never enters the
    // network.
    ASSERT_EQ(Net.Sent.size(), 2u);
    EXPECT_EQ(Net.Sent[0].Bytes, Net.Sent[1].Bytes);
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Net[i].Lobby.Console, std::vector<std::string>{"P0: hallo"}) << i;
    }
    // 1000 is the sender's own ID, yet both other machines get the position too, which raises the
    // count from 2 to 4.
    SendStartPosition(V(10, 0, -2000), 1000);
    ASSERT_EQ(Net.Sent.size(), 4u);
    EXPECT_EQ(Net.Sent[2].Bytes, Net.Sent[3].Bytes);
    EXPECT_TRUE(Net.Sent[2].Guaranteed);
}

TEST(Senders, TheRaceSendsThroughItsSeams) {
    TNet Net(2);
    GameState = gsRacing;
    // Fills the hooks through which the race code sends. They are global, so the test empties them
    // again at its end.
    InstallRaceSenders();
    // Addressed to the own player, this is applied to car 1 at once and queues nothing. That is
    // why the queue below holds only the "nexttor" packet.
    LinkedSendPositionFix(V(1, 2, 3), true, 1000);
    EXPECT_EQ(Cars[1].Position.y, 2);
    LinkedSendText("nexttor", 2, 1001, false);
    ASSERT_EQ(Net.Queue.size(), 1u);
    EXPECT_EQ(Net.Queue[0].To, 1);
    RaceSenders = {};
}

// ---- Slots -----------------------------------------------------------------------------------

std::vector<uint8_t> CarStateAt(float X) {
    TCar C;
    // Only x is set, so a test can recognise the state it sent by that one number.
    C.Position = V(X, 0, 0);
    return BuildCarStateMessage(C);
}

// Kind 2 carries commands; chat lines use kind 1.
std::vector<uint8_t> Text2(const std::string& T) {
    return BuildTextMessage(T, 2);
}

// Slot 1 is the machine's own car, so remote players start at slot 2 in the order in which they
// are first heard. Car states and gate credits search differently: a car state needs a slot whose
// InUse is false, a credit only one whose ID is 0.
TEST(Slots, CarStatesAndGateCreditsFindTheSendersSlot) {
    TNet Net(4);
    Net.Activate(1);
    const auto Msg = CarStateAt(5);
    // Player 3's first state takes the first free slot.
    HandleGameMessage(Net[3].Player, Msg.data(), 52);
    // The slot follows the order of arrival, not the player number: player 3 was heard first.
    EXPECT_EQ(Cars[2].PlayerID, 1003u);
    EXPECT_TRUE(Cars[2].InUse);
    EXPECT_EQ(Cars[2].Position.x, 5);
    // Player 0 then takes slot 3.
    HandleGameMessage(Net[0].Player, Msg.data(), 52);
    EXPECT_EQ(Cars[3].PlayerID, 1000u);
    // Player 3 left during a race: the id is cleared, InUse stays. Car states
    // do not take the slot again, a gate credit does.
    Cars[2].PlayerID = 0;
    // Slot 2 has no ID but is still in use, so player 2 goes on to slot 4.
    HandleGameMessage(Net[2].Player, Msg.data(), 52);
    EXPECT_EQ(Cars[2].PlayerID, 0u);
    EXPECT_EQ(Cars[4].PlayerID, 1002u);
    // A later free slot before the sender's own does not swallow its credit.
    const auto Goal = Text2("updatemygoal");
    HandleGameMessage(Net[0].Player, Goal.data(), static_cast<int>(Goal.size()));
    EXPECT_EQ(Cars[3].GatesPassed, 1);
    EXPECT_EQ(Cars[2].GatesPassed, 0);
    // A sender without a slot credits the first free one.
    Cars[4].PlayerID = 0;
    HandleGameMessage(Net[2].Player, Goal.data(), static_cast<int>(Goal.size()));
    EXPECT_EQ(Cars[2].GatesPassed, 1);
    // The host ignores gate credits: it judges them itself.
    Net.Activate(0);
    HandleGameMessage(Net[1].Player, Goal.data(), static_cast<int>(Goal.size()));
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(Cars[k].GatesPassed, 0);
    }
}

// With a single member, a car state must not open a remote slot, while a start position for the
// own ID still has to place car 1.
TEST(Slots, AloneCarStatesChangeNothingButAStartPositionStillPlacesTheOwnCar) {
    TNet Net(1);
    const auto Msg = CarStateAt(5);
    HandleGameMessage(Net[0].Player, Msg.data(), 52);
    EXPECT_FALSE(Cars[2].InUse);
    GameState = gsWaiting;
    SendStartPosition(V(-1400, 3, -2000), 1000);
    EXPECT_EQ(Cars[1].Position.x, -1400);
    EXPECT_EQ(Cars[1].Position.z, -2000);
}

TEST(Slots, StartPositionsFillRemoteSlotsInTheHostsOrder) {
    TNet Net(3);
    for (int i = 0; i < 3; ++i) {
        Net.Activate(i);
        GameState = gsWaiting;
    }
    Net.Activate(0);
    for (int a = 0; a < 3; ++a) {
        // The places lie 200 apart: x is -1600, -1400 and -1200 for players 0, 1 and 2.
        SendStartPosition(V(200.0f * a - 1600, 0, -2000), Net[a].Player.ID);
    }
    Net.Deliver();
    const auto S1 = Net.State(1);
    // Machine 1 places itself in slot 1 and fills slots 2 and 3 with players 0 and 2, in the order
    // sent and skipping its own.
    EXPECT_EQ(S1.Cars[1].Position.x, -1400);
    EXPECT_EQ(S1.Cars[2].PlayerID, 1000u);
    EXPECT_EQ(S1.Cars[2].Position.x, -1600);
    EXPECT_EQ(S1.Cars[3].PlayerID, 1002u);
    // A start position gives the slot an ID but does not mark it as in use; a first car state does
    // mark it.
    EXPECT_FALSE(S1.Cars[2].InUse);
    const auto S0 = Net.State(0);
    EXPECT_EQ(S0.Cars[1].Position.x, -1600);
    EXPECT_EQ(S0.Cars[2].PlayerID, 1001u);
}

// ---- The receive gate and the lobby
// --------------------------------------------------------------

TEST(ReceiveGate, ARejectedPlayerHearsOnlyTheUnlock) {
    TNet Net(3);
    Net.Activate(0);
    GameState = gsRacing;
    // Sent to 1002 alone, so machine 1 is not rejected.
    SendText("abort", 2, 1002, false);
    Net.Deliver();
    Net.Activate(2);
    EXPECT_EQ(GameState, gsRejected);
    EXPECT_EQ(Net[2].Lobby.MemberCountText, "0");
    EXPECT_FALSE(Net[2].Lobby.ChatEnabled);
    ASSERT_EQ(Net[2].Lobby.Console.size(), 1u);
    // rfind with start position 0 tests for a prefix, so the rest of the line is left open.
    EXPECT_EQ(Net[2].Lobby.Console[0].rfind("Sorry, aber das Spiel hat bereits begonnen.", 0), 0u);

    // These include a host command and two near misses of the unlock texts: a trailing blank and
    // an extra letter must not unlock.
    for (const char* T : {"go!", "host:1001", "spiel abbrechen ", "kannst mitspielenX"}) {
        const auto M = Text2(T);
        ReceiveGameMessage(Net[0].Player, M.data(), static_cast<int>(M.size()));
    }
    const auto Chat = BuildTextMessage("hi", 1);
    ReceiveGameMessage(Net[1].Player, Chat.data(), static_cast<int>(Chat.size()));
    EXPECT_EQ(GameState, gsRejected);
    EXPECT_EQ(Net[2].Lobby.Console.size(), 1u);

    // "spiel abbrechen" only unlocks here; it stops no DirectX.
    const auto Cancel = Text2("spiel abbrechen");
    ReceiveGameMessage(Net[0].Player, Cancel.data(), static_cast<int>(Cancel.size()));
    EXPECT_EQ(GameState, gsMenu);
    // Comparing the whole console shows that the rejection notice is gone when the unlock line
    // appears.
    EXPECT_EQ(Net[2].Lobby.Console,
              std::vector<std::string>{"+++ Du kannste jetzt wieder mitspielen +++"});
    EXPECT_EQ(Net[2].Lobby.MemberCountText, "3");
    EXPECT_TRUE(Net[2].Lobby.ChatEnabled);
    EXPECT_EQ(Net[2].Lobby.PlayerList.size(), 3u);
    EXPECT_TRUE(Net[2].Lobby.Calls.empty());

    // Outside the rejection "kannst mitspielen" is no command at all.
    const auto CanPlay = Text2("kannst mitspielen");
    ReceiveGameMessage(Net[0].Player, CanPlay.data(), static_cast<int>(CanPlay.size()));
    EXPECT_EQ(Net[2].Lobby.Console.size(), 1u);
    EXPECT_EQ(GameState, gsMenu);
}

TEST(ReceiveGate, HostMarkAndLapCountReachEverybody) {
    // The host's id has its top bit set.
    TNet Net(3, {0x80000005u, 7, 9});
    Net.Activate(0);
    SendText("lobbystatus:5", 2, 0, false);
    // 2147483653 is 0x80000005 in decimal, so the ID must pass through the text without becoming
    // negative.
    SendText("host:2147483653", 2, 0, false);
    Net.Deliver();
    // Starts at 1 because the host sent both texts without handling them itself.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(Net[i].Lobby.FLapText, "5");
        EXPECT_EQ(Net[i].Lobby.HostID(), 0x80000005u);
        // A machine lists itself first, then the others in session order. For machine 1 that is
        // P1, [HOST]P0, P2, where 3 - i names the remaining client.
        EXPECT_EQ(Net[i].Lobby.PlayerList,
                  (std::vector<std::string>{"P" + std::to_string(i), "[HOST]P0",
                                            "P" + std::to_string(3 - i)}));
    }
}

// Walks through the whole start: countdown, ready lobby, race loaded, cars released. Each step
// relies on the state left by the one before, so the order of the blocks matters.
TEST(ReceiveGate, HandshakeCommandsFromTheHost) {
    TNet Net(3);
    Net.Activate(0);
    GameState = gsCountdown;
    // With the last argument true the host takes the same path as its clients, so one loop can
    // check all three machines.
    SendText("go!", 2, 0, true);
    SendText("torliste:31042", 2, 0, true);
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        const auto S = Net.State(i);
        EXPECT_EQ(S.State, gsCountdown);
        EXPECT_EQ(S.GateOrder[0], 3);
        EXPECT_EQ(S.GateOrder[4], 2);
        EXPECT_EQ(Net[i].Lobby.Countdown(), 8);
        EXPECT_TRUE(Net[i].Lobby.CountdownTimerRunning);
        EXPECT_EQ(Net[i].Lobby.Console,
                  (std::vector<std::string>{"", "ACHTUNG: Das Spiel beginnt in 8 Sekunden", ""}));
    }
    // "bereit" and "spielbereit" count at the host.
    Net.Activate(1);
    SendText("bereit", 2, 1000, false);
    Net.Deliver();
    EXPECT_EQ(Net[0].Lobby.LobbyReadyCount(), 1);
    EXPECT_EQ(Net[0].Lobby.Console.back(), "P1 ist bereit!");

    // Brings every machine to the waiting state by hand, in place of the running countdown.
    for (int i = 0; i < 3; ++i) {
        Net.Activate(i);
        GameState = gsWaiting;
        UpdatePlayerList(0);
    }
    Net.Activate(0);
    SendText("los jetzt", 2, 0, true);
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        const auto S = Net.State(i);
        EXPECT_EQ(S.State, gsRacing);
        EXPECT_TRUE(S.StartLock);
        EXPECT_EQ(Net[i].Lobby.PlayerCount(), 3);
        EXPECT_FALSE(Net[i].Lobby.LobbyVisible);
    }
    Net.Activate(2);
    SendText("spielbereit", 2, 1000, false);
    Net.Deliver();
    // Race readiness has its own counter, separate from the lobby's ready count checked above.
    EXPECT_EQ(Net.State(0).ReadyCount, 1);

    SendText("losfahren", 2, 0, true);  // not from the host: ignored
    Net.Activate(0);
    SendText("losfahren", 2, 0, true);
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Net.State(i).StartClock, 0) << i;
        // The complete list also proves that the music was started once: obeying the client's
        // "losfahren" would have added the calls again.
        EXPECT_EQ(Net[i].Lobby.Calls,
                  (std::vector<std::string>{"Volume -1 0 -1", "Seek 398/10000",
                                            "Window OUTPUT.DIRECTSOUND.WINDOW", "Play"}))
            << i;
    }
}

TEST(ReceiveGate, NextGateMovesTheArrowAndTellsEverybody) {
    TNet Net(3);
    for (int g = 0; g < kGateCount; ++g) {
        // Gate g stands at x = 100 * g, so the arrow's x tells which gate it points to.
        Gates[g].Position = V(100.0f * g, 0, 0);
    }
    for (int i = 0; i < 3; ++i) {
        Net.Activate(i);
        GameState = gsRacing;
        const int32_t Order[5] = {4, 3, 2, 1, 0};
        std::memcpy(GateOrder, Order, sizeof(Order));
        // Slot 2 holds the host on machine 1 and player 1 on the other two, where the credit has
        // to arrive.
        Cars[2].PlayerID = i == 1 ? 1000 : 1001;
        // 4 is the last place in the order, so the next step has to wrap round to 0.
        Cars[1].NextGate = 4;
    }
    Net.Activate(0);
    SendText("nexttor", 2, 1001, false);
    Net.Deliver();
    const auto S1 = Net.State(1);
    EXPECT_EQ(S1.Cars[1].NextGate, 0);
    EXPECT_EQ(S1.Cars[1].GatesPassed, 1);
    // Place 0 of the order holds gate 4, which stands at x = 400. The arrow is 100 above the
    // gate's y of 0.
    EXPECT_EQ(S1.ArrowTarget.x, 400);
    EXPECT_EQ(S1.ArrowTarget.y, 100);
    // Machine 2 credits player 1; the host does not.
    EXPECT_EQ(Net.State(2).Cars[2].GatesPassed, 1);
    EXPECT_EQ(Net.State(0).Cars[2].GatesPassed, 0);
}

TEST(ReceiveGate, RaceAbortReturnsEveryMachineToTheLobby) {
    TNet Net(3);
    for (int i = 0; i < 3; ++i) {
        Net.Activate(i);
        GameState = gsRacing;
        // Every field is set away from the value expected later, so the checks below cannot pass
        // by default.
        Net[i].Lobby.LobbyVisible = false;
        Net[i].Lobby.ChatEnabled = false;
        Net[i].Lobby.FCountdown = 0;
        Net[i].Lobby.CountdownTimerRunning = true;
    }
    Net.Activate(0);
    SendText("spiel abbrechen", 2, 0, true);
    Net.Deliver();
    for (int i = 0; i < 3; ++i) {
        const auto& L = Net[i].Lobby;
        EXPECT_EQ(Net.State(i).State, gsMenu);
        EXPECT_EQ(L.Console,
                  std::vector<std::string>{"Das Spiel wurde durch den Host vorzeitig beendet!"});
        // The order is compared too: the timers stop before DirectX, and the window comes back
        // after both.
        EXPECT_EQ(L.Calls, (std::vector<std::string>{"StopStartTimers", "StopDirectX",
                                                     "RestoreLobbyWindow", "Stop"}));
        EXPECT_FALSE(L.CountdownTimerRunning);
        EXPECT_TRUE(L.LobbyVisible);
        EXPECT_TRUE(L.ChatEnabled);
        EXPECT_EQ(L.FCountdown, 10);
        EXPECT_EQ(L.MemberCountText, "3");
        // Only the host gets its controls back.
        EXPECT_EQ(L.HostControls, i == 0);
    }
}

TEST(ReceiveGate, HostCommandsAfterTheHostLeftComeFromItsSuccessor) {
    TNet Net(3);
    // The session makes machine 1 the host, but no message has yet told machine 2 about it.
    Net.Leave(0);
    ASSERT_TRUE(Net[1].Hosting);
    Net.Activate(1);
    // Must be obeyed although machine 2 does not know the new host yet; the following "host:" text
    // then fixes the new ID.
    SendText("lobbystatus:7", 2, 0, false);
    SendText("host:1001", 2, 0, false);
    Net.Deliver();
    EXPECT_EQ(Net[2].Lobby.FLapText, "7");
    EXPECT_EQ(Net[2].Lobby.HostID(), 1001u);
    // From then on the old rule holds: only the known host is obeyed.
    Net.Activate(2);
    SendText("lobbystatus:9", 2, 0, false);
    Net.Deliver();
    // Machine 1 sent its 7 without handling it itself and ignores the 9 from a client, so it still
    // shows the initial 3.
    EXPECT_EQ(Net[1].Lobby.FLapText, "3");
}

// ---- Hostile messages ------------------------------------------------------------------------

struct TSnapshot {
    // A double holds every 32-bit integer, float and flag here exactly, so one list can cover them
    // all. A NaN never equals itself, so one that got into a car would count as a change.
    std::vector<double> Numbers;
    std::vector<std::string> Texts;
    bool operator==(const TSnapshot&) const = default;
};

// Gathers what a message could alter on machine i: game state, cars, lobby counters and texts, and
// the logged calls. A field not listed here can change without the comparison noticing it.
TSnapshot Snap(TNet& Net, int i) {
    const fake_session::TMachineState S = Net.State(i);
    const auto& L = Net[i].Lobby;
    TSnapshot R;
    R.Numbers = {double(S.State),        S.StartClock,
                 double(S.StartLock),    double(S.ReadyCount),
                 S.ArrowTarget.x,        double(L.FHostID),
                 double(L.FCountdown),   double(L.FLobbyReadyCount),
                 double(L.FPlayerCount), double(L.ChatEnabled),
                 double(L.LobbyVisible)};
    for (int k : S.GateOrder) {
        R.Numbers.push_back(k);
    }
    for (const TCar& C : S.Cars) {
        for (double X :
             {double(C.PlayerID), double(C.Speed), double(C.Position.x), double(C.Position.y),
              double(C.Position.z), double(C.Velocity.x), double(C.Heading), double(C.GatesPassed),
              double(C.NextGate), double(C.InUse)}) {
            R.Numbers.push_back(X);
        }
    }
    R.Texts = L.Console;
    R.Texts.push_back(L.FLapText);
    R.Texts.push_back(L.MemberCountText);
    R.Texts.insert(R.Texts.end(), L.PlayerList.begin(), L.PlayerList.end());
    R.Texts.insert(R.Texts.end(), L.Calls.begin(), L.Calls.end());
    return R;
}

// Works on its own copy of the message and overwrites four bytes at the offset, so the caller's
// message stays as it was.
std::vector<uint8_t> WithFloat(std::vector<uint8_t> M, size_t At, float F) {
    std::memcpy(M.data() + At, &F, 4);
    return M;
}

TEST(HostileMessages, NoneChangesAnythingOnAnyState) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    // Claims 65535 characters but carries three.
    std::vector<uint8_t> HugeLength = Text2("abc");
    HugeLength[4] = 0xFF;
    HugeLength[5] = 0xFF;
    std::vector<uint8_t> Kind0Short = CarStateAt(1);
    // Leaves only the kind field, so the message is recognised as a car state without any content.
    Kind0Short.resize(4);
    std::vector<uint8_t> Kind0Long = CarStateAt(1);
    Kind0Long.push_back(0);
    std::vector<uint8_t> Fix19 = BuildPositionFixMessage(V(1, 1, 1), true);
    Fix19.pop_back();

    struct TCase {
        const char* Name;
        int From;  // 0 is the host
        std::vector<uint8_t> Bytes;
    };
    // Three groups: wrong sizes or numbers, commands from a sender who is not the host, and host
    // commands with bad arguments. A car state must be exactly 52 bytes long. The heading of 3e30
    // is finite but must still be refused, so testing for NaN and infinity alone would not be
    // enough.
    const std::vector<TCase> Cases = {
        {"kind 0, 4 bytes", 1, Kind0Short},
        {"kind 0, 53 bytes", 1, Kind0Long},
        {"kind 0, NaN position", 1, WithFloat(CarStateAt(1), 28, NaN)},
        {"kind 0, infinite speed field", 1, WithFloat(CarStateAt(1), 40, Inf)},
        {"kind 0, huge heading", 1, WithFloat(CarStateAt(1), 20, 3e30f)},
        {"kind 3, 19 bytes", 0, Fix19},
        {"kind 3, NaN", 0, BuildPositionFixMessage(V(NaN, 0, 0), true)},
        {"kind 3 from a client", 1, BuildPositionFixMessage(V(1, 1, 1), true)},
        {"kind 4 from a client", 1, BuildStartPositionMessage(V(1, 1, 1), 1001)},
        {"kind 4 for a stranger", 0, BuildStartPositionMessage(V(1, 1, 1), 4242)},
        {"kind 4, 4 bytes", 0, Hex({4, 0, 0, 0})},
        {"kind 4, infinite", 0, BuildStartPositionMessage(V(Inf, 1, 1), 1001)},
        {"text, huge length", 1, HugeLength},
        {"text, 5 bytes", 1, Hex({1, 0, 0, 0, 9})},
        {"kind 7", 1, Hex({7, 0, 0, 0, 1, 2, 3})},
        {"kind 0xFFFFFFFF", 0, Hex({0xFF, 0xFF, 0xFF, 0xFF})},
        {"3 bytes", 0, Hex({2, 0, 0})},
        {"go! from a client", 1, Text2("go!")},
        {"abort from a client", 1, Text2("abort")},
        {"los jetzt from a client", 1, Text2("los jetzt")},
        {"torliste: from a client", 1, Text2("torliste:01234")},
        {"nexttor from a client", 1, Text2("nexttor")},
        {"spiel abbrechen from a client", 1, Text2("spiel abbrechen")},
        {"losfahren from a client", 1, Text2("losfahren")},
        {"host: from a client", 1, Text2("host:1001")},
        {"lobbystatus: from a client", 1, Text2("lobbystatus:1")},
        {"host: not a number", 0, Text2("host:abc")},
        {"host: too large", 0, Text2("host:4294967296")},
        {"host: not a member", 0, Text2("host:4242")},
        {"lobbystatus: not a number", 0, Text2("lobbystatus:drei")},
        {"torliste: out of range", 0, Text2("torliste:56789")},
        {"torliste: short", 0, Text2("torliste:012")},
        {"torliste: repeated", 0, Text2("torliste:00000")},
        {"unknown command", 0, Text2("selbstzerstoerung")},
    };
    // States in which each of these would do harm if obeyed.
    for (TGameState State : {gsMenu, gsCountdown, gsWaiting, gsRacing}) {
        for (const TCase& C : Cases) {
            // A fresh net for each pair of state and case keeps one case from hiding or causing a
            // change in the next.
            TNet Net(3);
            Net.Activate(2);
            GameState = State;
            // Player 1 gets a slot with a known position, so an accepted car state from that
            // player would show up in the snapshot.
            Cars[2].PlayerID = 1001;
            Cars[2].Position = V(3, 4, 5);
            Cars[1].Position = V(6, 7, 8);
            const TSnapshot Before = Snap(Net, 2);
            // The counter is a running total over all cases, so only its growth is meaningful.
            const uint64_t Dropped = DroppedMessageCount();
            ReceiveGameMessage(Net[C.From].Player, C.Bytes.data(),
                               static_cast<int>(C.Bytes.size()));
            EXPECT_TRUE(Snap(Net, 2) == Before) << C.Name << " in state " << int(State);
            // A refused message must not trigger an answer either.
            EXPECT_TRUE(Net.Sent.empty()) << C.Name;
            // Unknown kinds and unknown commands are excepted from the counter check; for them the
            // test asks only that nothing changes.
            if (std::string(C.Name).rfind("kind 7", 0) != 0 &&
                std::string(C.Name) != "kind 0xFFFFFFFF" &&
                std::string(C.Name) != "unknown command") {
                EXPECT_GT(DroppedMessageCount(), Dropped) << C.Name << " in state " << int(State);
            }
        }
    }
}

// The line breaks vanish from both the name and the text, so the receiver's console gets one entry
// that still begins with the sender's name, and nothing in it can pass for a line of its own.
TEST(HostileMessages, ForgedLinesAreNotShownAsTheyCame) {
    TNet Net(2);
    Net[1].Player.Name = "[HOST]Evil\n+++ Du";
    Net.Activate(1);
    SendText("hi\n+++ Host hat gewonnen +++", 1, 0, false);
    Net.Deliver();
    EXPECT_EQ(Net[0].Lobby.Console,
              std::vector<std::string>{"[HOST]Evil+++ Du: hi+++ Host hat gewonnen +++"});
}

}  // namespace
