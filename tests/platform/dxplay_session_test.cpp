// TDXPlay members inside one process, on 127.0.0.1: the events the game relies on, the sends,
// the errors, host migration, and hostile peers speaking the session's own packets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/backend/backend.h"
#include "platform/dxplay/dxplay.h"
#include "platform/dxplay/limits.h"
#include "platform/dxplay/transport.h"
#include "platform/dxplay/wire.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/sysutils.h"

namespace {

// Plays several TDXPlay members against each other inside one process and one enumeration port,
// and checks their event logs, member lists and received messages. Members act through the
// component itself, while Rogue builds single packets and sends them over its own transport, at
// moments a regular member would not choose. Nearly everything runs on the test thread, so an
// effect on another member shows only after Application->ProcessMessages has run, which the pump
// helpers and Rogue's waiting loops do. A test therefore sends, pumps until the expected effect is
// there, and only then compares.
const char* const kGuid = "{26665D25-B199-41F7-9FBA-4735ED67C1B1}";

// Never the network beyond this machine; a port of this test program's own.
// Below the ephemeral range, so that no other program's link host holds it already.
const bool kEnv = [] {
    setenv("VELMORA_HEADLESS", "1", 1);
    setenv("VELMORA_DXPLAY_ENUM_ADDRESS", "127.0.0.1", 1);
    // Gives 20000 to 25999, so process id 12345 yields 20345. The session-driver test starts its
    // own range at 26000, so the two programs cannot pick the same port.
    setenv("VELMORA_DXPLAY_ENUM_PORT", std::to_string(20000 + getpid() % 6000).c_str(), 1);
    return true;
}();

// One member with a log of what its events saw.
struct Member {
    // The handlers capture this, so a Member has to stay at the address where it was built and
    // must not be copied or moved.
    explicit Member(const std::string& name) : name(name), play(nullptr) {
        play.GUID = kGuid;
        play.OnAddPlayer = [this](TObject*, TDXPlayPlayer* p) { log.push_back("add " + p->Name); };
        // The count is read inside the event, which lets a test tell whether the leaver is still
        // in the list at that moment.
        play.OnDeletePlayer = [this](TObject*, TDXPlayPlayer* p) {
            log.push_back("delete " + p->Name + " of " + std::to_string(play.Members()->Count()));
        };
        // Copies exactly size bytes, since the data is only a pointer and a length and may contain
        // zero bytes.
        play.OnMessage = [this](TObject*, TDXPlayPlayer* from, void* data, int size) {
            messages.push_back({from->Name, std::string(static_cast<char*>(data), size)});
        };
        // A plain "close" in the log proves that the session was already marked closed when the
        // event came; the other order would read "close open".
        play.OnClose = [this](TObject*) { log.push_back(play.IsOpen() ? "close open" : "close"); };
    }
    void create(const std::string& session) { play.OpenSession(true, session, name); }
    void join(const std::string& session) {
        play.EnumerateSessions();
        play.OpenSession(false, session, name);
    }
    void send(uint32_t to, const std::string& text, bool guaranteed = true) {
        play.SendData(to, text.data(), static_cast<int>(text.size()), guaranteed);
    }
    // Needs an open session, because OwnPlayer is null after a close.
    uint32_t id() const { return play.OwnPlayer()->ID; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < play.Members()->Count(); ++i) {
            out.push_back(play.Members()->Items(i)->Name);
        }
        return out;
    }

    std::string name;
    TDXPlay play;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> messages;
};

// Tests the condition before the clock, so one that already holds succeeds without processing a
// message, and the last round of messages is still judged before giving up. One call serves all
// members, since they share the Application. It returns false on time-out, so callers wrap it in
// ASSERT_TRUE.
template <class F>
bool pumpUntil(F&& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// For cases with no result to wait for, such as packets that should be dropped: the condition is
// never true, so it pumps for the whole time.
void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

// Gives the message of a VCL-style Exception, or "(nothing)" if f returns normally. Exceptions of
// other types pass through and fail the test.
std::string raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(nothing)";
}

class DxplaySession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kEnv);
        backend::Init();
        // Drops the handler an earlier test may have installed, which holds references to that
        // test's locals.
        Application->OnException = nullptr;
        // Host and joiner share this thread, so messages must go on being processed while
        // OpenSession waits for the host.
        dxplay_testing::SetJoinRunsMessageLoop(true);
    }
};

TEST_F(DxplaySession, TheTcpIpProviderIsListedWithItsGuid) {
    Member a("Anna");
    TStrings* names = a.play.ProviderNames();
    ASSERT_EQ(names->Count(), 1);
    // The list entry's attached object carries the GUID; the string alone is just the display
    // name.
    auto* provider = dynamic_cast<TDXPlayProvider*>(names->Objects(0));
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(GUIDToString(provider->ProviderGUID), "{36E95EE0-8577-11CF-960C-0080C7534E82}");
    a.play.SetProviderByName(names->Strings(0));
    EXPECT_EQ(raised([&] { a.play.SetProviderByName("Modem"); }), "Provider 'Modem' not found");
}

TEST_F(DxplaySession, CreateFindJoinAndTheEventsEachSideSees) {
    Member a("Anna");
    a.create("Rennen");
    EXPECT_TRUE(a.play.IsOpen());
    EXPECT_TRUE(a.play.Hosting());
    // Nothing has been pumped yet, so the creator's own add must have been raised inside
    // OpenSession.
    EXPECT_EQ(a.log, (std::vector<std::string>{"add Anna"}));
    EXPECT_NE(a.id(), 0u);

    Member b("Bert");
    b.play.EnumerateSessions();
    ASSERT_EQ(b.play.ListSessions()->Count(), 1);
    EXPECT_EQ(b.play.ListSessions()->Strings(0), "Rennen");
    // The failed attempt must leave the component usable, because the same object opens the real
    // session next.
    EXPECT_EQ(raised([&] { b.play.OpenSession(false, "Gibts nicht", "Bert"); }),
              "Session 'Gibts nicht' not found");
    b.play.OpenSession(false, "Rennen", "Bert");
    EXPECT_TRUE(b.play.IsOpen());
    EXPECT_FALSE(b.play.Hosting());
    // Only its own add, at once; the host already there joins silently.
    EXPECT_EQ(b.log, (std::vector<std::string>{"add Bert"}));
    EXPECT_EQ(b.names(), (std::vector<std::string>{"Bert", "Anna"}));
    ASSERT_TRUE(pumpUntil([&] { return a.log.size() == 2; }));
    EXPECT_EQ(a.log.back(), "add Bert");
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Anna", "Bert"}));
    EXPECT_EQ(a.play.Members()->FindByID(b.id())->Name, "Bert");
    EXPECT_EQ(raised([&] { a.play.Members()->FindByID(b.id() + a.id() + 1); }),
              "Player's specified ID is not found");

    // Leaving: the others see the delete while the leaver is still counted; the leaver's close
    // event comes after the session is marked closed.
    b.play.CloseSession();
    // Checked without pumping: the leaver's close event and the emptied list are due before
    // CloseSession returns. Anna learns of it over the network and has to be waited for.
    EXPECT_EQ(b.log.back(), "close");
    EXPECT_EQ(b.play.Members()->Count(), 0);
    EXPECT_EQ(b.play.OwnPlayer(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return a.log.size() == 3; }));
    EXPECT_EQ(a.log.back(), "delete Bert of 2");
    EXPECT_EQ(a.play.Members()->Count(), 1);
    b.play.CloseSession();
    EXPECT_EQ(b.log.back(), "close") << "a second close raises nothing";
    EXPECT_EQ(b.log.size(), 2u);
}

TEST_F(DxplaySession, SendsToAllToOneAndToSelf) {
    Member a("Anna"), b("Bert"), c("Carl");
    a.create("Rennen");
    b.join("Rennen");
    c.join("Rennen");
    // Carl needs no wait, as a joiner has the full list when OpenSession returns. The other two
    // hear of him only through messages, and a send to all made earlier could miss him.
    ASSERT_TRUE(pumpUntil([&] { return a.names().size() == 3 && b.names().size() == 3; }));

    // To the own id: handled inside the call, From the local player.
    b.send(b.id(), "self");
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], (std::pair<std::string, std::string>{"Bert", "self"}));
    b.messages.clear();

    // Three bytes are refused while the four of "self" went through, and a null pointer with
    // length 0 is refused as well.
    EXPECT_EQ(raised([&] { b.send(0, "abc"); }), "Illegal message form");
    EXPECT_EQ(raised([&] { b.play.SendData(0, nullptr, 0, true); }), "Illegal message form");
    b.send(a.id() + b.id() + c.id(), "to nobody");  // not a member: dropped

    // Guaranteed: whole and in order from each sender; 0 reaches the others, not the sender.
    constexpr int kCount = 200;
    // The two senders alternate and nothing is pumped in between, so their messages may reach Anna
    // in any mixture. Order is promised per sender only, hence the separate counters nextB and
    // nextC below.
    for (int i = 0; i < kCount; ++i) {
        b.send(0, "bbb" + std::to_string(i));
        c.send(0, "ccc" + std::to_string(i));
    }
    const std::string big(60000, 'x');
    b.send(a.id(), big);
    // 200 from Bert, 200 from Carl and the big one make 401.
    ASSERT_TRUE(pumpUntil([&] { return a.messages.size() == 2 * kCount + 1; }));
    // Each of these two gets only the other's 200; an echo to the sender would push the count past
    // that.
    ASSERT_TRUE(
        pumpUntil([&] { return b.messages.size() == kCount && c.messages.size() == kCount; }));
    int nextB = 0, nextC = 0;
    for (const auto& [from, text] : a.messages) {
        // The short texts have at most six characters, such as "bbb199", so the length alone tells
        // them from the 60000-byte message.
        if (from == "Bert" && text.size() < 100) {
            EXPECT_EQ(text, "bbb" + std::to_string(nextB++));
        } else if (from == "Bert") {
            EXPECT_EQ(text, big);
        } else {
            EXPECT_EQ(text, "ccc" + std::to_string(nextC++));
        }
    }
    EXPECT_EQ(nextB, kCount);
    EXPECT_EQ(nextC, kCount);
    for (const auto& [from, text] : c.messages) {
        EXPECT_EQ(from, "Bert");
    }

    // Not guaranteed: some may be lost, none repeated or older than one already delivered.
    a.messages.clear();
    for (int i = 0; i < 300; ++i) {
        char state[52] = {};
        // Writes six digits and a terminator from byte 4 on, so message 42 holds "000042" there.
        // The reading loop below starts atoi at the same offset, and the terminator ends the
        // number.
        std::snprintf(state + 4, 12, "%06d", i);
        b.play.SendData(a.id(), state, sizeof state, false);
    }
    // A fixed time instead of a count, since nobody can say how many of the 300 will arrive.
    pumpFor(300);
    int last = -1;
    for (const auto& [from, text] : a.messages) {
        ASSERT_EQ(text.size(), 52u);
        const int n = std::atoi(text.c_str() + 4);
        // Gaps are fine, so 3, 5, 9 passes, but a repeat such as 5, 5 or a step back such as 5, 4
        // fails.
        EXPECT_GT(n, last);
        last = n;
    }
    EXPECT_GT(a.messages.size(), 0u);
    EXPECT_EQ(a.play.MalformedCount(), 0u);
}

TEST_F(DxplaySession, EarliestJoinerTakesOverWithNoEventAndAnswersTheNextJoiner) {
    auto a = std::make_unique<Member>("Anna");
    Member b("Bert"), c("Carl");
    a->create("Rennen");
    b.join("Rennen");
    c.join("Rennen");
    // Bert must have seen Carl's add before his log is measured, or that add would later be
    // mistaken for an event of the migration.
    ASSERT_TRUE(pumpUntil([&] { return b.names().size() == 3; }));
    const size_t bEvents = b.log.size();

    a.reset();  // the host's program ends
    ASSERT_TRUE(pumpUntil([&] { return b.names().size() == 2 && c.names().size() == 2; }));
    EXPECT_EQ(b.log.back(), "delete Anna of 3");
    // The one new entry is the delete. Bert joined before Carl, so he is the one who hosts now.
    EXPECT_EQ(b.log.size(), bEvents + 1) << "migration itself raises nothing";
    EXPECT_TRUE(b.play.Hosting());
    EXPECT_FALSE(c.play.Hosting());

    // The new host answers enumeration and admits, and the mesh still carries messages.
    Member d("Dora");
    d.join("Rennen");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"Dora", "Bert", "Carl"}));
    ASSERT_TRUE(pumpUntil([&] { return c.names().size() == 3 && b.names().size() == 3; }));
    EXPECT_EQ(c.log.back(), "add Dora");
    d.send(0, "hallo");
    ASSERT_TRUE(pumpUntil([&] { return b.messages.size() == 1 && c.messages.size() == 1; }));
    EXPECT_EQ(c.messages[0].first, "Dora");
}

TEST_F(DxplaySession, AnExceptionInAHandlerGoesToTheApplicationAndReceptionGoesOn) {
    Member a("Anna"), b("Bert");
    a.create("Rennen");
    b.join("Rennen");
    std::vector<std::string> caught;
    Application->OnException = [&](TObject*, Exception& e) { caught.push_back(e.Message); };
    // Copied before the assignment replaces it, so that the new handler can still record through
    // the old one.
    auto record = a.play.OnMessage;
    a.play.OnMessage = [&](TObject* s, TDXPlayPlayer* f, void* d, int n) {
        record(s, f, d, n);
        // Throws after recording, and only for the first message: "eins" stays in the list, and
        // "zwei" can arrive only if reception survived the exception.
        if (a.messages.size() == 1) {
            throw Exception("boom");
        }
    };
    b.send(a.id(), "eins");
    b.send(a.id(), "zwei");
    ASSERT_TRUE(pumpUntil([&] { return a.messages.size() == 2; }));
    EXPECT_EQ(caught, (std::vector<std::string>{"boom"}));
    EXPECT_EQ(a.messages[1].second, "zwei");
}

// A stranger that speaks the session's packets over its own link host.
struct Rogue {
    Rogue() : net(dxplay_net::Transport::open(0, nullptr)) {}
    // Returns the link once it is up, or 0 after three seconds. Other events taken while waiting
    // are thrown away. The Application is pumped in each round because the member being called
    // lives on the same thread and could not react otherwise.
    uint64_t connectTo(uint16_t port) {
        const uint64_t link = net->connect(0x0100007F, port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            Application->ProcessMessages();
            if (auto e = net->take()) {
                if (e->kind == dxplay_net::NetEvent::Kind::Connected && e->link == link) {
                    return link;
                }
                continue;
            }
            net->waitEvent(5);
        }
        return 0;
    }
    void send(uint64_t link, const std::vector<uint8_t>& bytes, bool reliable = true) {
        net->send(link, bytes, reliable);
    }
    // Returns the next packet on this link and discards events of other links or kinds. An empty
    // result means either a time-out or a packet that does not decode. Each received packet
    // replaces last, so a Data result from an earlier call must not be used afterwards.
    std::optional<dxplay_wire::Message> receive(uint64_t link) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            Application->ProcessMessages();
            if (auto e = net->take()) {
                if (e->link == link && e->kind == dxplay_net::NetEvent::Kind::Received) {
                    last = std::move(e->data);
                    return dxplay_wire::decode(last);
                }
                continue;
            }
            net->waitEvent(5);
        }
        return std::nullopt;
    }
    std::unique_ptr<dxplay_net::Transport> net;
    // The packet receive() decoded last: a game message's view points into it.
    std::vector<uint8_t> last;
};

TEST_F(DxplaySession, HostilePacketsAreDroppedAndCountedWithoutDisturbingTheSession) {
    Member a("Anna"), b("Bert");
    a.create("Rennen");
    b.join("Rennen");
    ASSERT_TRUE(pumpUntil([&] { return a.names().size() == 2; }));
    auto found = dxplay_net::enumerate("127.0.0.1", dxplay_settings::EnumerationPort(), kGuid, 300);
    ASSERT_TRUE(found && found->size() == 1);
    // Rogue connects by port, and the host's link port is known only from its enumeration reply.
    const uint16_t hostPort = (*found)[0].reply.port;

    Rogue stranger;
    const uint64_t s = stranger.connectTo(hostPort);
    ASSERT_NE(s, 0u);
    namespace w = dxplay_wire;
    const std::vector<uint8_t> game = w::encode(w::Data{std::vector<uint8_t>{2, 0, 0, 0, 4, 0}});
    stranger.send(s, {1, 2, 3});                       // not a packet of ours
    stranger.send(s, game);                            // a game message before joining
    stranger.send(s, w::encode(w::HelloAck{}));        // out of place
    stranger.send(s, w::encode(w::Hello{12345, 77}));  // wrong session instance
    pumpFor(200);

    // A member that plays host: announcing members and welcoming is the host's alone.
    Rogue member;
    const uint64_t m = member.connectTo(hostPort);
    member.send(m, w::encode(w::JoinRequest{kGuid, "Rennen", "Mallory"}));
    auto welcome = member.receive(m);
    ASSERT_TRUE(welcome && std::holds_alternative<w::Welcome>(*welcome));
    ASSERT_TRUE(pumpUntil([&] { return a.names().size() == 3; }));
    // Taken once Mallory is a member, so it holds the stranger's packets and the difference at the
    // end belongs to Mallory alone.
    const uint64_t before = a.play.MalformedCount();
    member.send(m, w::encode(w::NewMember{{999, 99, "Ghost", 0x0100007F, 1}}));
    member.send(m, w::encode(w::JoinRequest{kGuid, "Rennen", "Again"}));
    member.send(m, w::encode(w::Welcome{1, "x", {5, 5, "y", 0, 0}, 5, {}}));
    member.send(m, w::encode(w::HelloAck{}), false);  // control packets only come reliably
    // Sent last, and valid now that Mallory has joined: its arrival at Anna is the signal to
    // compare the counter. Four refused packets come before it, hence before + 4.
    member.send(m, game);
    ASSERT_TRUE(pumpUntil([&] { return a.messages.size() == 1; }));

    EXPECT_EQ(a.play.MalformedCount(), before + 4);
    EXPECT_GE(before, 4u);
    // Neither Ghost nor a second entry for Mallory under the name Again has got in.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Anna", "Bert", "Mallory"}));
    EXPECT_EQ(a.messages[0].first, "Mallory");
    EXPECT_TRUE(a.play.Hosting());
    b.send(a.id(), "noch da");
    ASSERT_TRUE(pumpUntil([&] { return a.messages.size() == 2; }));
}

}  // namespace

namespace {

TEST_F(DxplaySession, AnnouncedNewcomerGetsWhatWasSentBeforeItsLinkOrIsDroppedWithoutOne) {
    Member a("Anna"), b("Bert");
    a.create("Rennen");
    b.join("Rennen");
    ASSERT_TRUE(pumpUntil([&] { return a.names().size() == 2; }));
    auto found = dxplay_net::enumerate("127.0.0.1", dxplay_settings::EnumerationPort(), kGuid, 300);
    ASSERT_TRUE(found && found->size() == 1);
    namespace w = dxplay_wire;

    // A newcomer joins through the host; Bert sends to everybody before its link to him is up.
    Rogue late;
    const uint64_t toHost = late.connectTo((*found)[0].reply.port);
    late.send(toHost, w::encode(w::JoinRequest{kGuid, "Rennen", "Max"}));
    auto welcome = late.receive(toHost);
    ASSERT_TRUE(welcome && std::holds_alternative<w::Welcome>(*welcome));
    const auto& wel = std::get<w::Welcome>(*welcome);
    ASSERT_EQ(wel.members.size(), 2u);
    // Bert has to count Max as a member before the send below, since a send to 0 goes to the
    // members known at that moment.
    ASSERT_TRUE(pumpUntil([&] { return b.log.back() == "add Max"; }));
    b.send(0, "vorher");
    // The welcome lists the host first and Bert second, so index 1 has the port at which Bert
    // accepts links.
    const uint64_t toBert = late.connectTo(wel.members[1].port);
    // The instance and the id come from the host's welcome and show Bert which announced newcomer
    // is calling. A Hello with a wrong instance is dropped, as the stranger's was above.
    late.send(toBert, w::encode(w::Hello{wel.instance, wel.you.id}));
    // The acknowledgement has to come before the held-back message, and the two receive calls
    // check that order.
    auto ack = late.receive(toBert);
    ASSERT_TRUE(ack && std::holds_alternative<w::HelloAck>(*ack));
    auto first = late.receive(toBert);
    ASSERT_TRUE(first && std::holds_alternative<w::Data>(*first));
    // The bytes are a view into late.last, so they are turned into a string before late receives
    // again.
    const auto bytes = std::get<w::Data>(*first).bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "vorher");

    // Another one never links with Bert: Bert drops it as if it had left, the host keeps it.
    Rogue half;
    const uint64_t h = half.connectTo((*found)[0].reply.port);
    half.send(h, w::encode(w::JoinRequest{kGuid, "Rennen", "Halb"}));
    ASSERT_TRUE(pumpUntil([&] { return b.log.back() == "add Halb"; }));
    // The four are Bert, Anna, Max and Halb himself, who is still counted during the event. The
    // wait is the link limit plus two seconds of slack.
    ASSERT_TRUE(pumpUntil([&] { return b.log.back() == "delete Halb of 4"; },
                          dxplay_limits::kAnnouncedLinkTimeoutMs + 2000));
    EXPECT_EQ(b.names(), (std::vector<std::string>{"Bert", "Anna", "Max"}));
}

}  // namespace

namespace {

TEST_F(DxplaySession, NewcomerAnnouncedByTheSuccessorBeforeTheHostIsSeenGoingIsKeptUntilThen) {
    namespace w = dxplay_wire;
    auto a = std::make_unique<Member>("Anna");
    a->create("Rennen");
    auto found = dxplay_net::enumerate("127.0.0.1", dxplay_settings::EnumerationPort(), kGuid, 300);
    ASSERT_TRUE(found && found->size() == 1);

    // Rolf joins first, so he is next in line; he answers Bert's link on a thread of his own.
    Rogue rolf;
    const uint64_t toHost = rolf.connectTo((*found)[0].reply.port);
    rolf.send(toHost, w::encode(w::JoinRequest{kGuid, "Rennen", "Rolf"}));
    auto welcome = rolf.receive(toHost);
    ASSERT_TRUE(welcome && std::holds_alternative<w::Welcome>(*welcome));
    // The creator has join order 0, so 1 makes Rolf the earliest joiner and the one who takes over
    // from Anna.
    ASSERT_EQ(std::get<w::Welcome>(*welcome).you.seq, 1u);
    std::atomic<uint64_t> toBert{0};
    std::atomic<bool> stop{false};
    // Bert's join keeps the test thread inside OpenSession, so Rolf's reply to the Hello has to
    // come from another thread. Until answer.join() returns, rolf.net is left to that thread.
    // toBert is set only after the acknowledgement has been sent, so a non-zero value tells the
    // test that the link can be used.
    std::thread answer([&] {
        while (!stop) {
            auto e = rolf.net->take();
            if (!e) {
                rolf.net->waitEvent(5);
                continue;
            }
            auto m = w::decode(e->data);
            if (e->kind == dxplay_net::NetEvent::Kind::Received && m &&
                std::holds_alternative<w::Hello>(*m)) {
                rolf.send(e->link, w::encode(w::HelloAck{}));
                toBert = e->link;
            }
        }
    });
    Member b("Bert");
    b.join("Rennen");
    ASSERT_TRUE(pumpUntil([&] { return toBert != 0; }));
    // Stop and join come before the next use of rolf, so that its transport is not driven from two
    // threads.
    stop = true;
    answer.join();
    EXPECT_EQ(b.names(), (std::vector<std::string>{"Bert", "Anna", "Rolf"}));

    // Rolf has seen Anna go and announces a newcomer before Bert has: kept, not shown.
    rolf.send(toBert, w::encode(w::NewMember{{4242, 7, "Nele", 0x0100007F, 1}}));
    pumpFor(200);
    EXPECT_EQ(b.names().size(), 3u);
    // Read after the early announcement, so the final comparison covers what Anna's departure sets
    // off: admitting Nele must not count as a malformed packet.
    const uint64_t before = b.play.MalformedCount();

    // With Anna gone, Rolf is the host in Bert's eyes too, and the announcement kept until now
    // takes effect.
    a.reset();
    ASSERT_TRUE(pumpUntil([&] { return b.log.back() == "add Nele"; }));
    EXPECT_EQ(b.names(), (std::vector<std::string>{"Bert", "Rolf", "Nele"}));
    // Rolf joined before Bert, so the host role passes to Rolf although he is only a bare
    // transport here.
    EXPECT_FALSE(b.play.Hosting());
    EXPECT_EQ(b.play.MalformedCount(), before);
}

}  // namespace
