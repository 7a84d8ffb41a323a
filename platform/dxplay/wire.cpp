/*
 * Turns session messages into packets and back. Each packet starts with 'V', 'D', the version and
 * the type, followed by the fields with no padding, numbers low byte first and texts behind a
 * 16-bit length. encode() picks a branch by the message's type and fills a Writer; decode() picks
 * by the type byte and pulls the same fields through a Reader, which remembers the first failure
 * so that one check at the end covers them all. Nothing in a packet names its fields, so both
 * functions have to list them in the same order.
 */
#include "platform/dxplay/wire.h"

#include <algorithm>
#include <cstring>

#include "platform/dxplay/limits.h"

namespace dxplay_wire {
namespace {

using dxplay_limits::kMaxGuidLength;
using dxplay_limits::kMaxMessageSize;
using dxplay_limits::kMaxNameLength;
using dxplay_limits::kMaxPlayers;

// Builds one packet front to back; the order of the calls is the layout on the wire.
class Writer {
  public:
    explicit Writer(Type t) { out_ = {'V', 'D', kVersion, static_cast<uint8_t>(t)}; }
    void u8(uint8_t v) { out_.push_back(v); }
    // Shifting makes the byte order independent of the machine: 47624 is 0xBA08 and goes out as 08
    // BA.
    void u16(uint16_t v) {
        for (int i = 0; i < 2; ++i) {
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    // Cut to the bound so that whatever is encoded also decodes.
    void text(const std::string& s, size_t bound) {
        // The bound counts bytes, not characters. The length is written after the cut, so it
        // matches the bytes that follow.
        const size_t n = std::min(s.size(), bound);
        u16(static_cast<uint16_t>(n));
        out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // Reader::member() has to mirror this order. A record with the name "Ann" takes 4 + 4 + 2 + 3
    // + 4 + 2 = 19 bytes, and 80 with a name of full length.
    void member(const MemberRecord& m) {
        u32(m.id);
        u32(m.seq);
        text(m.name, kMaxNameLength);
        u32(m.ip);
        u16(m.port);
    }
    // Moves the buffer out, so the Writer is finished after this call.
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    std::vector<uint8_t> out_;
};

// Every read checks the bytes left first; a failed read poisons the reader.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && pos_ == in_.size(); }
    // Cannot wrap below zero, because pos_ moves only over bytes that need() has found present, or
    // to the very end in rest().
    size_t left() const { return in_.size() - pos_; }
    // Once ok_ is false it stays false, so after a failure even a read that would fit is refused,
    // and the fields of a broken packet are not read out of step.
    bool need(size_t n) {
        if (!ok_ || left() < n) {
            ok_ = false;
        }
        return ok_;
    }
    // Returns 0 on failure, which a caller cannot tell from a real 0 without ok(). For the bytes
    // 08 BA it computes 0x08 | 0xBA << 8 = 47624. Every number read goes through here.
    uint64_t uint(int bytes) {
        if (!need(static_cast<size_t>(bytes))) {
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint64_t>(in_[pos_ + i]) << (8 * i);
        }
        pos_ += static_cast<size_t>(bytes);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    uint64_t u64() { return uint(8); }
    std::string text(size_t bound) {
        const size_t n = u16();
        // An overlong text fails the whole packet instead of being cut; need() then refuses
        // because ok_ is already false.
        if (n > bound) {
            ok_ = false;
        }
        if (!need(n)) {
            return {};
        }
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    // Control characters become '?', one byte for one byte, so the length stays and a name cannot
    // bring line breaks or terminators along. Bytes from 0x80 up pass unchanged. GUIDs are read
    // with text() instead and keep their exact bytes.
    std::string name() {
        std::string s = text(kMaxNameLength);
        for (char& c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                c = '?';
            }
        }
        return s;
    }
    MemberRecord member() {
        MemberRecord m;
        m.id = u32();
        m.seq = u32();
        m.name = name();
        m.ip = u32();
        m.port = u16();
        // Id 0 means "nobody" (and "everybody" as an address) to the game.
        if (m.id == 0) {
            ok_ = false;
        }
        return m;
    }
    // The span points into the packet given to the Reader and copies nothing. Moving pos_ to the
    // end lets atEnd() succeed afterwards.
    std::span<const uint8_t> rest() {
        auto r = in_.subspan(pos_);
        pos_ = in_.size();
        return r;
    }

  private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Merges the lambdas given to std::visit into one callable with an overload per message type. A
// Message alternative that no lambda accepts stops the build, so a new type cannot be forgotten in
// encode().
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its base classes from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::vector<uint8_t> encode(const Message& m) {
    return std::visit(Overload{
                          [](const EnumRequest& r) {
                              Writer w(Type::EnumRequest);
                              w.text(r.guid, kMaxGuidLength);
                              return w.take();
                          },
                          [](const EnumReply& r) {
                              Writer w(Type::EnumReply);
                              w.text(r.guid, kMaxGuidLength);
                              w.u64(r.instance);
                              w.text(r.session, kMaxNameLength);
                              w.u16(r.port);
                              w.u8(r.members);
                              w.u8(r.maxMembers);
                              return w.take();
                          },
                          [](const JoinRequest& r) {
                              Writer w(Type::JoinRequest);
                              w.text(r.guid, kMaxGuidLength);
                              w.text(r.session, kMaxNameLength);
                              w.text(r.player, kMaxNameLength);
                              return w.take();
                          },
                          [](const Welcome& r) {
                              Writer w(Type::Welcome);
                              w.u64(r.instance);
                              w.text(r.session, kMaxNameLength);
                              w.member(r.you);
                              w.u32(r.maxSeq);
                              // At most five others, as the newcomer travels separately in r.you.
                              // decode() refuses a larger count, so the list is cut here and the
                              // count written is the one after the cut.
                              const size_t n = std::min<size_t>(r.members.size(), kMaxPlayers - 1);
                              w.u8(static_cast<uint8_t>(n));
                              for (size_t i = 0; i < n; ++i) {
                                  w.member(r.members[i]);
                              }
                              return w.take();
                          },
                          [](const Refuse& r) {
                              Writer w(Type::Refuse);
                              w.u8(static_cast<uint8_t>(r.reason));
                              return w.take();
                          },
                          [](const NewMember& r) {
                              Writer w(Type::NewMember);
                              w.member(r.member);
                              return w.take();
                          },
                          [](const Hello& r) {
                              Writer w(Type::Hello);
                              w.u64(r.instance);
                              w.u32(r.id);
                              return w.take();
                          },
                          [](const HelloAck&) {
                              Writer w(Type::HelloAck);
                              return w.take();
                          },
                          [](const Data& r) {
                              // Unlike texts, the bytes are not cut: a message under 4 or over
                              // kMaxMessageSize bytes is still encoded, but decode() refuses it.
                              Writer w(Type::Data);
                              w.bytes(r.bytes);
                              return w.take();
                          },
                      },
                      m);
}

std::optional<Message> decode(std::span<const uint8_t> packet) {
    Reader r(packet);
    // need() has to come first: it stops a short packet before the bytes are indexed directly.
    if (!r.need(kHeaderSize) || packet[0] != 'V' || packet[1] != 'D' || packet[2] != kVersion) {
        return std::nullopt;
    }
    // Steps over the four header bytes, which are read from packet itself.
    r.u32();
    std::optional<Message> out;
    switch (static_cast<Type>(packet[3])) {
        case Type::EnumRequest: {
            EnumRequest m;
            m.guid = r.text(kMaxGuidLength);
            out = m;
            break;
        }
        case Type::EnumReply: {
            EnumReply m;
            m.guid = r.text(kMaxGuidLength);
            m.instance = r.u64();
            m.session = r.name();
            m.port = r.u16();
            m.members = r.u8();
            m.maxMembers = r.u8();
            out = m;
            break;
        }
        case Type::JoinRequest: {
            JoinRequest m;
            m.guid = r.text(kMaxGuidLength);
            m.session = r.name();
            m.player = r.name();
            out = m;
            break;
        }
        case Type::Welcome: {
            Welcome m;
            m.instance = r.u64();
            m.session = r.name();
            m.you = r.member();
            m.maxSeq = r.u32();
            const uint8_t n = r.u8();
            // Checked before the loop, so the count byte cannot make the list grow past five. The
            // loop also stops at the first record that fails, and the check at the end then
            // rejects the message.
            if (n > kMaxPlayers - 1) {
                return std::nullopt;
            }
            for (uint8_t i = 0; i < n && r.ok(); ++i) {
                m.members.push_back(r.member());
            }
            out = m;
            break;
        }
        case Type::Refuse: {
            Refuse m;
            const uint8_t reason = r.u8();
            // Tested before the cast, so only 1, 2 and 3 ever become a RefuseReason.
            if (reason < 1 || reason > 3) {
                return std::nullopt;
            }
            m.reason = static_cast<RefuseReason>(reason);
            out = m;
            break;
        }
        case Type::NewMember: {
            NewMember m;
            m.member = r.member();
            out = m;
            break;
        }
        case Type::Hello: {
            Hello m;
            m.instance = r.u64();
            m.id = r.u32();
            // Member ids are never 0, so a greeting with that id is refused, as member() does for
            // a record.
            if (m.id == 0) {
                return std::nullopt;
            }
            out = m;
            break;
        }
        case Type::HelloAck:
            out = HelloAck{};
            break;
        case Type::Data: {
            if (r.left() < 4 || r.left() > kMaxMessageSize) {
                return std::nullopt;
            }
            // Holds a view of packet, not a copy: the caller must keep the packet's bytes alive
            // and unchanged while it uses the message.
            out = Data{r.rest()};
            break;
        }
        default:
            return std::nullopt;
    }
    // Catches any failed read above as well as leftover bytes. A Hello is 4 + 8 + 4 = 16 bytes, so
    // 15 and 17 are both refused. A field added to a message therefore makes older readers reject
    // it, unless kVersion has already done so.
    if (!r.atEnd()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace dxplay_wire
