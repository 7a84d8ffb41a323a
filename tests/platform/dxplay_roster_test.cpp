// Membership and host migration without any network: order, admission, the six-member limit,
// and who takes over when the host goes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/dxplay/limits.h"
#include "platform/dxplay/roster.h"

namespace {

using dxplay_session::MemberRecord;
using dxplay_session::Roster;

std::vector<uint32_t> ids(const Roster& r) {
    std::vector<uint32_t> out;
    for (const MemberRecord& m : r.members()) {
        out.push_back(m.id);
    }
    return out;
}

// Ids handed out in a fixed order, with a 0 and a duplicate that admit must skip.
struct IdSource {
    std::vector<uint32_t> next;
    size_t at = 0;
    uint32_t operator()() { return next.at(at++); }
};

// A host that admits `joiners` players one after the other.
Roster hostWith(int joiners) {
    Roster r;
    r.create({100, 0, "host", 0, 1000});
    uint32_t id = 101;
    for (int i = 0; i < joiners; ++i) {
        auto rec = r.admit("p", 0, 0, [&] { return id++; });
        EXPECT_TRUE(rec.has_value());
        EXPECT_TRUE(r.add(*rec));
    }
    return r;
}

TEST(DxplayRoster, HostAdmitsUpToSixAndRefusesTheSeventh) {
    Roster r = hostWith(dxplay_limits::kMaxPlayers - 1);
    EXPECT_EQ(r.count(), 6);
    EXPECT_EQ(ids(r), (std::vector<uint32_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_FALSE(r.admit("seventh", 0, 0, [] { return 999u; }).has_value());
    EXPECT_FALSE(r.add({999, 99, "seventh", 0, 0}));
    EXPECT_TRUE(r.localIsHost());
}

TEST(DxplayRoster, AdmittedIdsAreNonZeroAndUnusedAndJoinOrderOnlyGrows) {
    Roster r = hostWith(2);  // ids 100..102, seq 0..2
    ASSERT_TRUE(r.remove(102));
    IdSource src{{0, 101, 100, 555}};
    auto rec = r.admit("new", 0x0100007F, 4242, std::ref(src));
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->id, 555u);
    // 102 left, yet its join order is never given out again.
    EXPECT_EQ(rec->seq, 3u);
    EXPECT_EQ(rec->ip, 0x0100007Fu);
    EXPECT_EQ(rec->port, 4242);
    // admit only proposes.
    EXPECT_EQ(r.count(), 2);
}

TEST(DxplayRoster, JoinerListsItselfFirstThenThePresentMembersThenLaterJoiners) {
    Roster r;
    ASSERT_TRUE(r.join({7, 4, "me", 0, 0}, {{1, 0, "host", 0, 0}, {5, 2, "b", 0, 0}}, 4));
    ASSERT_TRUE(r.add({9, 5, "later", 0, 0}));
    EXPECT_EQ(ids(r), (std::vector<uint32_t>{7, 1, 5, 9}));
    EXPECT_EQ(r.localId(), 7u);
    EXPECT_EQ(r.hostId(), 1u);
    EXPECT_FALSE(r.localIsHost());
    EXPECT_FALSE(r.add({5, 6, "again", 0, 0})) << "an id already present";
    EXPECT_FALSE(r.add({0, 6, "nobody", 0, 0}));
}

TEST(DxplayRoster, ContradictoryWelcomesAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        MemberRecord local;
        std::vector<MemberRecord> present;
    };
    std::vector<MemberRecord> full;
    for (uint32_t i = 1; i <= 6; ++i) {
        full.push_back({i, i, "m", 0, 0});
    }
    const std::vector<Case> cases = {
        {"own id 0", {0, 1, "me", 0, 0}, {{1, 0, "h", 0, 0}}},
        {"own id among the others", {3, 1, "me", 0, 0}, {{3, 0, "h", 0, 0}}},
        {"duplicate others", {9, 3, "me", 0, 0}, {{1, 0, "h", 0, 0}, {1, 1, "h", 0, 0}}},
        {"a member with id 0", {9, 3, "me", 0, 0}, {{0, 0, "h", 0, 0}}},
        {"seven with the joiner", {9, 9, "me", 0, 0}, full},
    };
    for (const Case& c : cases) {
        Roster r = hostWith(1);
        EXPECT_FALSE(r.join(c.local, c.present, 10)) << c.what;
        EXPECT_EQ(ids(r), (std::vector<uint32_t>{100, 101})) << c.what;
    }
}

TEST(DxplayRoster, EarliestJoinerTakesOverOnEveryMachineAlike) {
    // The same session seen from the second and the fourth joiner: local first, different
    // orders, the same host after each departure.
    Roster second;
    ASSERT_TRUE(second.join({102, 2, "c", 0, 0}, {{100, 0, "a", 0, 0}, {101, 1, "b", 0, 0}}, 2));
    ASSERT_TRUE(second.add({103, 3, "d", 0, 0}));
    ASSERT_TRUE(second.add({104, 4, "e", 0, 0}));
    Roster fourth;
    ASSERT_TRUE(fourth.join(
        {104, 4, "e", 0, 0},
        {{100, 0, "a", 0, 0}, {101, 1, "b", 0, 0}, {102, 2, "c", 0, 0}, {103, 3, "d", 0, 0}}, 4));

    EXPECT_EQ(second.successorId(), 101u);
    struct Departure {
        uint32_t gone, host, successor;
    };
    const Departure departures[] = {
        {100, 101, 102},  // the creator goes: the first joiner hosts
        {103, 101, 102},  // a client goes: nothing changes
        {101, 102, 104},  // the new host goes too
    };
    for (const Departure& d : departures) {
        EXPECT_TRUE(second.remove(d.gone));
        EXPECT_TRUE(fourth.remove(d.gone));
        EXPECT_EQ(second.hostId(), d.host);
        EXPECT_EQ(fourth.hostId(), d.host);
        EXPECT_EQ(second.successorId(), d.successor);
        EXPECT_EQ(fourth.successorId(), d.successor);
    }
    EXPECT_TRUE(second.localIsHost());
    EXPECT_FALSE(fourth.localIsHost());
    EXPECT_FALSE(second.remove(100)) << "already gone";

    // The new host goes on numbering after everything the old one gave out.
    auto rec = second.admit("f", 0, 0, [] { return 200u; });
    ASSERT_TRUE(rec.has_value());
    EXPECT_GT(rec->seq, 4u);
}

TEST(DxplayRoster, MembersOnTheHostsMachineAreReachedAtTheHostsAddress) {
    const uint32_t kLoopback = inet_addr("127.0.0.1");
    const uint32_t kLoopback2 = inet_addr("127.0.0.5");
    const uint32_t kLanHost = inet_addr("192.168.1.10");
    const uint32_t kLanMember = inet_addr("192.168.1.11");
    const uint32_t kNotLoopback = inet_addr("126.0.0.1");
    struct Case {
        uint32_t record, host, expected;
    };
    const Case cases[] = {
        {kLoopback, kLanHost, kLanHost},
        {kLoopback2, kLanHost, kLanHost},
        {kLanMember, kLanHost, kLanMember},
        {kLoopback, kLoopback, kLoopback},  // all on one machine
        {kNotLoopback, kLanHost, kNotLoopback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dxplay_session::reachableAddress(c.record, c.host), c.expected) << c.record;
    }
}

}  // namespace
