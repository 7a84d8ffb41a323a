// The session component's own packets: pure encoding and decoding, no sockets.
//
// Every packet starts with a 4-byte header: 'V', 'D', the protocol version and the type. All
// integers are little-endian; texts are a 16-bit length and that many bytes. Decoding checks
// every size before it reads and refuses trailing bytes, so a packet either decodes whole or
// not at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dxplay_wire {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 4;

enum class Type : uint8_t {
    EnumRequest = 1,
    EnumReply = 2,
    JoinRequest = 3,
    Welcome = 4,
    Refuse = 5,
    NewMember = 6,
    Hello = 7,
    HelloAck = 8,
    Data = 9,
};

// A member as the host sees it; ip is the IPv4 address in network byte order as ENet keeps it.
struct MemberRecord {
    uint32_t id = 0;
    // Join order: the lowest present takes over as host.
    uint32_t seq = 0;
    std::string name;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const MemberRecord&) const = default;
};

struct EnumRequest {
    std::string guid;
    bool operator==(const EnumRequest&) const = default;
};
struct EnumReply {
    std::string guid;
    uint64_t instance = 0;
    std::string session;
    // The host's ENet port; the address is where the reply came from.
    uint16_t port = 0;
    uint8_t members = 0;
    uint8_t maxMembers = 0;
    bool operator==(const EnumReply&) const = default;
};
struct JoinRequest {
    std::string guid;
    std::string session;
    std::string player;
    bool operator==(const JoinRequest&) const = default;
};
// The host's answer to an admitted joiner: its own record and the members already there, the
// host first.
struct Welcome {
    uint64_t instance = 0;
    std::string session;
    MemberRecord you;
    // Highest join order ever given out, so that a later host never gives one out twice.
    uint32_t maxSeq = 0;
    std::vector<MemberRecord> members;
    bool operator==(const Welcome&) const = default;
};
enum class RefuseReason : uint8_t { Full = 1, NoSession = 2, NotHost = 3 };
struct Refuse {
    RefuseReason reason = RefuseReason::Full;
    bool operator==(const Refuse&) const = default;
};
struct NewMember {
    MemberRecord member;
    bool operator==(const NewMember&) const = default;
};
// A joiner opening its link to a member the host announced.
struct Hello {
    uint64_t instance = 0;
    uint32_t id = 0;
    bool operator==(const Hello&) const = default;
};
struct HelloAck {
    bool operator==(const HelloAck&) const = default;
};
// A game message; the view points into the decoded packet.
struct Data {
    std::span<const uint8_t> bytes;
    bool operator==(const Data& o) const {
        return bytes.size() == o.bytes.size() &&
               std::equal(bytes.begin(), bytes.end(), o.bytes.begin());
    }
};

using Message = std::variant<EnumRequest, EnumReply, JoinRequest, Welcome, Refuse, NewMember, Hello,
                             HelloAck, Data>;

std::vector<uint8_t> encode(const Message& m);
// nullopt for anything malformed: short, long, unknown type or version, a text or list past its
// bound, a game message outside 4..kMaxMessageSize bytes. Control characters in names are
// replaced by '?' (names are shown in lists and console lines).
std::optional<Message> decode(std::span<const uint8_t> packet);

}  // namespace dxplay_wire
