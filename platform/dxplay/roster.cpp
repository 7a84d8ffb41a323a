/*
 * Keeps the list of session members and works out from it who hosts. The host role is not stored:
 * hostId() and successorId() search for the lowest seq on each call, so a removal needs no further
 * step to hand the role on. On the host a newcomer takes two calls, admit() to make the record and
 * add() to store it.
 */
#include "platform/dxplay/roster.h"

#include <algorithm>

#include "platform/dxplay/limits.h"

namespace dxplay_session {

namespace {

bool isLoopback(uint32_t ip) {
    // The first octet comes first in network byte order.
    return (reinterpret_cast<const uint8_t*>(&ip))[0] == 127;
}

}  // namespace

uint32_t reachableAddress(uint32_t recordIp, uint32_t hostIp) {
    return isLoopback(recordIp) && !isLoopback(hostIp) ? hostIp : recordIp;
}

void Roster::create(const MemberRecord& local) {
    members_ = {local};
    members_.front().seq = 0;
    maxSeq_ = 0;
}

bool Roster::join(const MemberRecord& local, const std::vector<MemberRecord>& present,
                  uint32_t maxSeq) {
    // The local member counts too: with kMaxPlayers at 6, five present members pass and six are
    // refused.
    if (local.id == 0 || present.size() + 1 > static_cast<size_t>(dxplay_limits::kMaxPlayers)) {
        return false;
    }
    // Built apart from members_, so a bad record halfway through leaves the roster untouched.
    std::vector<MemberRecord> all{local};
    for (const MemberRecord& m : present) {
        const bool dup = std::any_of(all.begin(), all.end(),
                                     [&](const MemberRecord& o) { return o.id == m.id; });
        if (m.id == 0 || dup) {
            return false;
        }
        all.push_back(m);
    }
    members_ = std::move(all);
    maxSeq_ = maxSeq;
    // A maxSeq below a listed seq is raised, so admit() cannot give out an order already in use.
    for (const MemberRecord& m : members_) {
        maxSeq_ = std::max(maxSeq_, m.seq);
    }
    return true;
}

void Roster::clear() {
    members_.clear();
    maxSeq_ = 0;
}

bool Roster::add(const MemberRecord& m) {
    if (m.id == 0 || find(m.id) != nullptr || count() >= dxplay_limits::kMaxPlayers) {
        return false;
    }
    members_.push_back(m);
    maxSeq_ = std::max(maxSeq_, m.seq);
    return true;
}

bool Roster::remove(uint32_t id) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const MemberRecord& m) { return m.id == id; });
    if (it == members_.end()) {
        return false;
    }
    // maxSeq_ is not lowered: if seq 2 leaves a session of 0, 1 and 2, the next newcomer still
    // gets 3.
    members_.erase(it);
    return true;
}

std::optional<MemberRecord> Roster::admit(const std::string& name, uint32_t ip, uint16_t port,
                                          const std::function<uint32_t()>& nextId) const {
    if (count() >= dxplay_limits::kMaxPlayers) {
        return std::nullopt;
    }
    MemberRecord m;
    m.name = name;
    m.ip = ip;
    m.port = port;
    m.seq = maxSeq_ + 1;
    // Draws until an id is free, so nextId has to produce one sooner or later or this never ends.
    do {
        m.id = nextId();
    } while (m.id == 0 || find(m.id) != nullptr);
    return m;
}

const MemberRecord* Roster::find(uint32_t id) const {
    for (const MemberRecord& m : members_) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

uint32_t Roster::hostId() const {
    const MemberRecord* host = nullptr;
    for (const MemberRecord& m : members_) {
        if (host == nullptr || m.seq < host->seq) {
            host = &m;
        }
    }
    return host == nullptr ? 0 : host->id;
}

uint32_t Roster::successorId() const {
    const uint32_t host = hostId();
    const MemberRecord* next = nullptr;
    // With seqs 0, 3 and 5 the host has 0 and the successor 3; a lone member gives 0.
    for (const MemberRecord& m : members_) {
        if (m.id != host && (next == nullptr || m.seq < next->seq)) {
            next = &m;
        }
    }
    return next == nullptr ? 0 : next->id;
}

}  // namespace dxplay_session
