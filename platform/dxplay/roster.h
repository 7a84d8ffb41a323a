// Who is in the session, in member order, and who hosts it: pure logic, no sockets.
//
// Member order: the local member first, then the members present when this machine joined (in
// the host's order), then later joiners as they arrive. The host is always the present member
// that joined earliest (lowest seq); every member computes that from the same records, so when
// the host leaves all of them agree on its successor without exchanging a word.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dxplay/wire.h"

namespace dxplay_session {

using dxplay_wire::MemberRecord;

// Where a joiner reaches a member of a record: the host wrote the address it saw, so a member on
// the host's own machine shows as 127.x.x.x; from another machine that is the host's address.
// Addresses in network byte order.
uint32_t reachableAddress(uint32_t recordIp, uint32_t hostIp);

class Roster {
  public:
    // Creator: the only member, join order 0, host.
    void create(const MemberRecord& local);
    // Joiner: its own record and the members already there, as the host's welcome lists them.
    // False (and nothing changed) when the welcome contradicts itself: duplicate ids, the
    // joiner itself among the others, or more members than the session holds.
    bool join(const MemberRecord& local, const std::vector<MemberRecord>& present, uint32_t maxSeq);
    void clear();

    // A newcomer announced by the host. False for an id already present, 0, or a full session.
    bool add(const MemberRecord& m);
    // True when the member was present. The host is recomputed.
    bool remove(uint32_t id);

    // On the host: the record for a newcomer, with an id nobody present uses and a join order
    // after every one given out so far, or nullopt when the session is full. Nothing is added.
    // nextId gives candidate ids (random in the component, fixed in tests).
    std::optional<MemberRecord> admit(const std::string& name, uint32_t ip, uint16_t port,
                                      const std::function<uint32_t()>& nextId) const;

    const std::vector<MemberRecord>& members() const { return members_; }
    int count() const { return static_cast<int>(members_.size()); }
    bool empty() const { return members_.empty(); }
    const MemberRecord* find(uint32_t id) const;
    uint32_t localId() const { return members_.empty() ? 0 : members_.front().id; }
    uint32_t hostId() const;
    // Who would host if the host left now; 0 when nobody would.
    uint32_t successorId() const;
    bool localIsHost() const { return !members_.empty() && hostId() == localId(); }
    uint32_t maxSeq() const { return maxSeq_; }

  private:
    std::vector<MemberRecord> members_;
    uint32_t maxSeq_ = 0;
};

}  // namespace dxplay_session
