// The session component's packets: layout, round trips, and refusal of everything malformed.
#include <gtest/gtest.h>

#include "platform/dxplay/limits.h"
#include "platform/dxplay/wire.h"

namespace {

using namespace dxplay_wire;

// Nine sample messages are encoded and decoded back, and decode is then fed a table of packets
// that are assembled by hand or damaged after encoding. samples() supplies the round trips.
// header() supplies four valid leading bytes, so that a packet built on it is refused for its body
// and not for its magic, version or type. Refusal shows as an empty optional. The last two tests
// pin what encoding and decoding together do to names that cannot travel unchanged.
MemberRecord member(uint32_t id, uint32_t seq, const std::string& name) {
    // The port follows from seq, so sequence 3 gives 40003. The cast is needed because the sum is
    // a uint32_t and braces refuse a narrowing conversion.
    return {id, seq, name, 0x0100007Fu, static_cast<uint16_t>(40000 + seq)};
}

const std::vector<uint8_t> kPayload = {0, 0, 0, 0, 1, 2, 3, 4, 5};

std::vector<Message> samples() {
    return {
        EnumRequest{"{26665D25-B199-41F7-9FBA-4735ED67C1B1}"},
        EnumReply{"{26665D25-B199-41F7-9FBA-4735ED67C1B1}", 0x1122334455667788ull, "Rennen", 4711,
                  3, 6},
        JoinRequest{"{G}", "Rennen", "Anna"},
        Welcome{42, "Rennen", member(7, 3, "Bert"), 5, {member(1, 0, "Anna"), member(9, 2, "C")}},
        Refuse{RefuseReason::Full},
        NewMember{member(7, 3, "Bert")},
        Hello{42, 7},
        HelloAck{},
        Data{kPayload},
    };
}

TEST(DxplayWire, EveryMessageRoundTripsAndEveryTruncationIsRefused) {
    for (const Message& m : samples()) {
        SCOPED_TRACE(m.index());
        const std::vector<uint8_t> bytes = encode(m);
        ASSERT_GE(bytes.size(), kHeaderSize);
        EXPECT_EQ(bytes[0], 'V');
        EXPECT_EQ(bytes[1], 'D');
        EXPECT_EQ(bytes[2], kVersion);
        const auto back = decode(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, m);

        // A game message of 4 or more bytes stays a valid one when cut past 4 bytes, so cut
        // only structured messages at every length.
        const size_t shortest = std::holds_alternative<Data>(m) ? kHeaderSize + 4 : bytes.size();
        // For Data, n stops at kHeaderSize + 3, which leaves three payload bytes, one too few. For
        // the others it stops one byte short of the whole packet.
        for (size_t n = 0; n < shortest; ++n) {
            EXPECT_FALSE(decode({bytes.data(), n}).has_value()) << "cut to " << n;
        }
        // A structured message must end exactly where its fields end. Data takes the extra byte as
        // payload, so it still decodes, now with ten bytes instead of nine.
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(decode(longer).has_value(), std::holds_alternative<Data>(m));
    }
}

TEST(DxplayWire, LittleEndianFieldsAtTheirOffsets) {
    // Each byte of the values differs, so a swapped or shifted field shows. The first fills
    // offsets 4 to 11 with 1 to 8, the second offsets 12 to 15 with DD, CC, BB, AA.
    const std::vector<uint8_t> hello = encode(Hello{0x0807060504030201ull, 0xAABBCCDDu});
    const std::vector<uint8_t> expected = {
        'V',  'D',  kVersion, static_cast<uint8_t>(Type::Hello), 1, 2, 3, 4, 5, 6, 7, 8, 0xDD,
        0xCC, 0xBB, 0xAA};
    EXPECT_EQ(hello, expected);
}

std::vector<uint8_t> header(Type t) {
    return {'V', 'D', kVersion, static_cast<uint8_t>(t)};
}

TEST(DxplayWire, HostilePacketsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"wrong magic", {'X', 'D', kVersion, static_cast<uint8_t>(Type::HelloAck)}});
    cases.push_back({"wrong version", {'V', 'D', 99, static_cast<uint8_t>(Type::HelloAck)}});
    cases.push_back({"unknown type", {'V', 'D', kVersion, 200}});
    cases.push_back({"type 0", {'V', 'D', kVersion, 0}});
    {
        // A text length far past the packet.
        auto b = header(Type::EnumRequest);
        // The length reads as 65535 while a single byte of text follows.
        b.insert(b.end(), {0xFF, 0xFF, 'a'});
        cases.push_back({"huge text length", b});
    }
    {
        // A text longer than names may be, with all its bytes present.
        auto b = header(Type::JoinRequest);
        // A one-letter text "G" and an empty session name come first, so the player name that
        // follows is the only bad field.
        b.insert(b.end(), {1, 0, 'G', 0, 0});
        const size_t n = dxplay_limits::kMaxNameLength + 1;
        // The length is written as a low byte and a zero high byte, which holds only while
        // kMaxNameLength + 1 fits in one byte.
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(0);
        b.insert(b.end(), n, 'x');
        cases.push_back({"name past its bound", b});
    }
    {
        Welcome w{1, "S", member(5, 1, "me"), 1, {}};
        auto b = encode(w);
        b.back() = static_cast<uint8_t>(dxplay_limits::kMaxPlayers);
        cases.push_back({"welcome listing a full session besides the joiner", b});
    }
    {
        auto b = encode(NewMember{member(1, 1, "x")});
        // The member id follows the four header bytes directly, so clearing offsets 4 to 7 makes
        // it 0.
        b[4] = b[5] = b[6] = b[7] = 0;
        cases.push_back({"member id 0", b});
    }
    {
        auto b = encode(Refuse{});
        b.back() = 9;
        cases.push_back({"unknown refusal", b});
    }
    {
        auto b = header(Type::Data);
        b.insert(b.end(), {0, 0, 0});
        cases.push_back({"game message below 4 bytes", b});
    }
    {
        auto b = header(Type::Data);
        b.resize(b.size() + dxplay_limits::kMaxMessageSize + 1);
        cases.push_back({"game message past the largest", b});
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(decode(c.bytes).has_value()) << c.what;
    }
}

TEST(DxplayWire, ControlCharactersInNamesAreReplaced) {
    const auto m = decode(encode(JoinRequest{"g", "Ren\nnen", std::string("A\x1b[2J\x7f", 6)}));
    ASSERT_TRUE(m.has_value());
    const auto& r = std::get<JoinRequest>(*m);
    EXPECT_EQ(r.session, "Ren?nen");
    EXPECT_EQ(r.player, "A?[2J?");
}

TEST(DxplayWire, OverlongTextsAreCutOnEncodeSoTheyStillDecode) {
    const std::string longName(300, 'n');
    const auto m = decode(encode(NewMember{member(3, 1, longName)}));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::get<NewMember>(*m).member.name,
              longName.substr(0, dxplay_limits::kMaxNameLength));
}

}  // namespace
