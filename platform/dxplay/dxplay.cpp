/*
 * Runs a session in which members are linked directly to each other and the host role passes on
 * when the host leaves. TDXPlay checks arguments and raises events, while Impl owns the transport,
 * the roster and the link tables and carries out the handshakes. The transport's wake-up queues
 * pump on the application's message loop, and pump passes the waiting events through handle and
 * onReceived to the roster and the event handlers. During a join, OpenSession takes the events
 * itself through waitFor, with opening set so that pump stays out. Handlers may close the session,
 * so code that goes on after one checks the state again.
 */
#include "platform/dxplay/dxplay.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "platform/dxplay/limits.h"
#include "platform/dxplay/roster.h"
#include "platform/dxplay/transport.h"
#include "platform/dxplay/wire.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/sysutils.h"

namespace dxplay_settings {

std::string EnumerationAddress() {
    const char* v = std::getenv("VELMORA_DXPLAY_ENUM_ADDRESS");
    // A variable that is set but empty counts as unset.
    return v != nullptr && *v != '\0' ? std::string(v) : std::string("255.255.255.255");
}

uint16_t EnumerationPort() {
    const char* v = std::getenv("VELMORA_DXPLAY_ENUM_PORT");
    if (v != nullptr) {
        char* end = nullptr;
        const long p = std::strtol(v, &end, 10);
        // The whole text must be a number in range: "47000" is taken, while "47000x" stops at the
        // x, and "0" and "70000" fall outside the range, so these three give the default.
        if (end != v && *end == '\0' && p >= 1 && p <= 65535) {
            return static_cast<uint16_t>(p);
        }
    }
    return dxplay_limits::kDefaultEnumPort;
}

}  // namespace dxplay_settings

namespace {

bool gJoinRunsMessageLoop = false;

}  // namespace

namespace dxplay_testing {

void SetJoinRunsMessageLoop(bool Value) {
    gJoinRunsMessageLoop = Value;
}

}  // namespace dxplay_testing

namespace {

using Clock = std::chrono::steady_clock;
using dxplay_net::NetEvent;
using dxplay_net::Transport;
using dxplay_wire::MemberRecord;
namespace wire = dxplay_wire;

constexpr GUID kTcpIpProvider = {
    0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
const char* const kTcpIpProviderName = "Internet TCP/IP";

// Steady time, so setting the system clock neither expires a handshake nor prolongs it. Only
// differences between two readings mean anything.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct TDXPlay::Impl {
    enum class LinkState {
        // Someone connected to us and has not said who it is.
        Incoming,
        // Our link to the host of the session we are joining, before its welcome.
        ToHost,
        // Our link to a member the welcome listed, before its acknowledgement.
        ToMember,
        Member,
    };
    // member stays 0 while the other side is unidentified. sinceMs is read for Incoming links
    // only; OpenSession stores 0 for the links it starts, because the deadline in waitFor bounds
    // those.
    struct Link {
        LinkState state = LinkState::Incoming;
        uint32_t member = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
        int64_t sinceMs = 0;
    };

    explicit Impl(TDXPlay* o) : owner(o), rng(std::random_device{}()) {}

    TDXPlay* owner;
    std::mt19937_64 rng;
    // Replaced at every open; a pump that finds another one stops.
    std::shared_ptr<Transport> net;
    dxplay_session::Roster roster;
    std::map<uint64_t, Link> links;
    // The reverse of Link::member for links in state Member. attach writes both sides together,
    // and a member without an entry here cannot be sent to yet.
    std::map<uint32_t, uint64_t> linkOfMember;
    // Hellos from newcomers the host has not announced to us yet.
    std::map<uint32_t, uint64_t> pendingHello;
    // Game messages that came while the join was still going on.
    std::deque<NetEvent> deferred;
    // Members the host announced whose link to us is not up yet: since when, and the
    // guaranteed messages sent to them meanwhile (flushed in order once it is).
    struct Unlinked {
        int64_t sinceMs = 0;
        std::vector<std::vector<uint8_t>> waiting;
    };
    std::map<uint32_t, Unlinked> unlinked;
    // Newcomers announced by the host's successor, who already took over on its side.
    struct Early {
        int64_t sinceMs = 0;
        std::vector<MemberRecord> records;
    };
    std::map<uint32_t, Early> early;
    bool open = false;
    // Never true together with open. While it is set, pump does nothing, game messages are
    // deferred, and players are neither created nor reported.
    bool opening = false;
    // Random number drawn by the session's creator. A joiner compares it in the welcome and
    // members compare it in each hello, so another session with the same name is not mistaken for
    // this one.
    uint64_t instance = 0;
    std::string sessionName;
    uint64_t malformed = 0;
    std::vector<dxplay_net::FoundSession> found;

    // Join progress.
    std::optional<wire::Welcome> welcome;
    bool refused = false;
    bool joinLinkLost = false;

    std::weak_ptr<Impl> self;

    // MaxPlayers = 0 becomes 1: the host alone fills the session and onJoinRequest refuses
    // newcomers.
    int maxPlayers() const { return std::clamp(owner->MaxPlayers, 1, dxplay_limits::kMaxPlayers); }

    uint32_t randomId() { return static_cast<uint32_t>(rng()); }

    void sendTo(uint64_t link, const wire::Message& m) {
        if (net) {
            const std::vector<uint8_t> bytes = wire::encode(m);
            net->send(link, bytes, true);
        }
    }

    // The wake-up only queues pump; the events themselves stay in the transport until pump or
    // waitFor takes them. Both lambdas hold a weak pointer, so a call still queued when the
    // component is destroyed does nothing, and the transport's callback does not keep its own
    // owner alive. The result is null when opening failed.
    std::shared_ptr<Transport> openTransport() {
        std::weak_ptr<Impl> weak = self;
        auto t = Transport::open(owner->TCPIPSetting.Port, [weak] {
            Application->QueueCall([weak] {
                if (auto me = weak.lock()) {
                    me->pump();
                }
            });
        });
        return std::shared_ptr<Transport>(std::move(t));
    }

    // The reply is a snapshot, so it has to be rebuilt after each change of the member count. A
    // new MaxPlayers shows up in it only at the next such change, whereas onJoinRequest reads the
    // value at once.
    void updateEnumerationReply() {
        if (!net) {
            return;
        }
        wire::EnumReply r;
        r.guid = owner->GUID;
        r.instance = instance;
        r.session = sessionName;
        r.port = net->port();
        r.members = static_cast<uint8_t>(roster.count());
        r.maxMembers = static_cast<uint8_t>(maxPlayers());
        net->setEnumerationReply(wire::encode(r));
    }

    // wasHost must be read before the roster changes. Listening for enumeration requests starts
    // only on the step from member to host, while the reply is refreshed whenever we are host.
    void becomeHostIfDue(bool wasHost) {
        if (!wasHost && roster.localIsHost() && net) {
            net->listenEnumeration(dxplay_settings::EnumerationPort(), owner->GUID);
        }
        if (roster.localIsHost()) {
            updateEnumerationReply();
        }
    }

    // The vector owns each player through a pointer, so the returned address stays valid when
    // later players are added. It ends when memberLeft erases the player or reset clears the list.
    TDXPlayPlayer* addPlayer(const MemberRecord& m) {
        auto p = std::make_unique<TDXPlayPlayer>();
        p->ID = m.id;
        p->Name = m.name;
        owner->FMembers.FItems.push_back(std::move(p));
        return owner->FMembers.FItems.back().get();
    }

    TDXPlayPlayer* playerOf(uint32_t id) {
        for (auto& p : owner->FMembers.FItems) {
            if (p->ID == id) {
                return p.get();
            }
        }
        return nullptr;
    }

    // An exception from a handler goes to the application's handler; reception goes on.
    template <class F>
    void raise(F&& f) {
        try {
            f();
        } catch (...) {
            Application->HandleException(owner);
        }
    }

    void fireAdd(TDXPlayPlayer* p) {
        if (owner->OnAddPlayer && !opening) {
            raise([&] { owner->OnAddPlayer(owner, p); });
        }
    }

    // Common path for a newcomer, whether we admitted it as host or the host announced it. Its
    // link may be attached already, may be waiting in pendingHello, or may still have to come, in
    // which case the member goes into unlinked. OnAddPlayer is raised last, because its handler
    // may send to the newcomer, which needs the link state settled, or close the session.
    void memberJoined(const MemberRecord& m) {
        if (!roster.add(m)) {
            ++malformed;
            return;
        }
        // While joining, the players are made in member order once the join is complete.
        TDXPlayPlayer* p = opening ? nullptr : addPlayer(m);
        auto hello = pendingHello.find(m.id);
        if (hello != pendingHello.end()) {
            const uint64_t link = hello->second;
            pendingHello.erase(hello);
            attach(link, m.id);
            sendTo(link, wire::HelloAck{});
            linked(m.id);
        } else if (linkOfMember.count(m.id) == 0) {
            unlinked[m.id].sinceMs = nowMs();
        }
        if (roster.localIsHost()) {
            updateEnumerationReply();
        }
        if (p != nullptr) {
            fireAdd(p);
        }
    }

    void attach(uint64_t link, uint32_t member) {
        auto it = links.find(link);
        if (it != links.end()) {
            it->second.state = LinkState::Member;
            it->second.member = member;
            linkOfMember[member] = link;
        }
    }

    // The member's link is up and acknowledged: what was kept for it goes out first.
    void linked(uint32_t member) {
        // Needs both the waiting entry and an attached link, so it must be called after attach.
        // Erasing the entry also stops the time-out in expireHandshakes.
        auto u = unlinked.find(member);
        auto l = linkOfMember.find(member);
        if (u == unlinked.end() || l == linkOfMember.end()) {
            return;
        }
        for (const std::vector<uint8_t>& packet : u->second.waiting) {
            net->send(l->second, packet, true);
        }
        unlinked.erase(u);
    }

    // A linked member gets the packet at once. For an announced member without a link, guaranteed
    // packets are kept up to the limit and others are dropped, and so is a packet for an id that
    // is not a member.
    void sendData(uint32_t member, const std::vector<uint8_t>& packet, bool guaranteed) {
        auto l = linkOfMember.find(member);
        if (l != linkOfMember.end()) {
            net->send(l->second, packet, guaranteed);
            return;
        }
        auto u = unlinked.find(member);
        if (u != unlinked.end() && guaranteed &&
            u->second.waiting.size() < dxplay_limits::kMaxWaitingMessages) {
            u->second.waiting.push_back(packet);
        }
    }

    // Removes a member after its link was lost or never came up. OnDeletePlayer runs first, while
    // the player is still in the list, and the host is noted before the removal so that a change
    // of host can be noticed afterwards.
    void memberLeft(uint32_t id) {
        if (roster.find(id) == nullptr) {
            return;
        }
        TDXPlayPlayer* p = playerOf(id);
        if (p != nullptr && owner->OnDeletePlayer && !opening) {
            raise([&] { owner->OnDeletePlayer(owner, p); });
        }
        // The handler may have closed the session.
        if (!open && !opening) {
            return;
        }
        const bool wasHost = roster.localIsHost();
        const uint32_t oldHost = roster.hostId();
        roster.remove(id);
        auto& items = owner->FMembers.FItems;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if ((*it)->ID == id) {
                items.erase(it);
                break;
            }
        }
        linkOfMember.erase(id);
        unlinked.erase(id);
        becomeHostIfDue(wasHost);
        // Example: host A goes, and successor B notices first and admits D. B's announcement
        // reaches us while A is still our host, so D waits in early under B. When A's departure
        // reaches us, B becomes host here too and D is added.
        if (roster.hostId() != oldHost) {
            auto e = early.find(roster.hostId());
            std::vector<MemberRecord> records;
            if (e != early.end()) {
                records = std::move(e->second.records);
            }
            // The records were moved to a local list first, because memberJoined can run a handler
            // that closes the session and thereby clears early.
            early.clear();
            for (const MemberRecord& m : records) {
                if (!open) {
                    break;
                }
                memberJoined(m);
            }
        } else {
            early.erase(id);
        }
    }

    void dropLink(uint64_t link) {
        if (net) {
            net->dropLater(link);
        }
    }

    // Answers with a welcome or a refusal. When the session is full or admit returns no record,
    // refuse keeps its default reason.
    void onJoinRequest(uint64_t linkId, Link& link, const wire::JoinRequest& req) {
        wire::Refuse refuse;
        std::optional<MemberRecord> rec;
        if (!open || !roster.localIsHost()) {
            refuse.reason = wire::RefuseReason::NotHost;
        } else if (req.guid != owner->GUID || req.session != sessionName) {
            refuse.reason = wire::RefuseReason::NoSession;
        } else if (roster.count() < maxPlayers()) {
            rec = roster.admit(req.player, link.ip, link.port, [this] { return randomId(); });
        }
        if (!rec) {
            sendTo(linkId, refuse);
            dropLink(linkId);
            return;
        }
        wire::Welcome w;
        w.instance = instance;
        w.session = sessionName;
        w.you = *rec;
        w.maxSeq = roster.maxSeq();
        w.members = roster.members();
        sendTo(linkId, w);
        // The newcomer is attached only after this loop, so it is not announced to itself. It is
        // attached before memberJoined, which would otherwise find no link and list it as
        // unlinked.
        for (const auto& [member, other] : linkOfMember) {
            sendTo(other, wire::NewMember{*rec});
        }
        attach(linkId, rec->id);
        memberJoined(*rec);
    }

    // A newcomer connects to us directly while its announcement comes over the host's link, so
    // either can arrive first. A hello from an id we know is acknowledged at once; one that came
    // too early waits in pendingHello until memberJoined finds it. A wrong instance, our own id or
    // a member that already has a link is rejected.
    void onHello(uint64_t linkId, const wire::Hello& h) {
        if (h.instance != instance || h.id == roster.localId() || linkOfMember.count(h.id) != 0) {
            ++malformed;
            dropLink(linkId);
            return;
        }
        if (roster.find(h.id) != nullptr) {
            attach(linkId, h.id);
            sendTo(linkId, wire::HelloAck{});
            linked(h.id);
        } else {
            pendingHello[h.id] = linkId;
        }
    }

    void deliver(uint32_t from, std::span<const uint8_t> bytes) {
        TDXPlayPlayer* p = playerOf(from);
        if (p == nullptr || !owner->OnMessage) {
            return;
        }
        // The handler gets a writable pointer, so it works on its own copy and not on the received
        // packet.
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        raise([&] { owner->OnMessage(owner, p, copy.data(), static_cast<int>(copy.size())); });
    }

    // What a packet may do depends on the state of its link: a join request or hello counts only
    // on an Incoming link, a welcome only on the link to the host, game data only from a member.
    // Whatever does not fit is counted as malformed and changes nothing else.
    void onReceived(NetEvent& e) {
        auto it = links.find(e.link);
        if (it == links.end()) {
            return;
        }
        Link& link = it->second;
        const auto msg = wire::decode(e.data);
        if (!msg) {
            ++malformed;
            return;
        }
        if (const auto* d = std::get_if<wire::Data>(&*msg)) {
            if (link.state != LinkState::Member) {
                ++malformed;
            } else if (opening) {
                // The whole event is kept, not just the bytes, so that pump can run it through
                // onReceived again and look up its link afresh.
                deferred.push_back(std::move(e));
            } else {
                deliver(link.member, d->bytes);
            }
            return;
        }
        // Control packets travel on the reliable channel only.
        if (e.channel != dxplay_limits::kReliableChannel) {
            ++malformed;
            return;
        }
        if (const auto* r = std::get_if<wire::JoinRequest>(&*msg);
            r != nullptr && link.state == LinkState::Incoming) {
            onJoinRequest(e.link, link, *r);
        } else if (const auto* h = std::get_if<wire::Hello>(&*msg);
                   h != nullptr && link.state == LinkState::Incoming && (open || opening)) {
            onHello(e.link, *h);
        } else if (const auto* w = std::get_if<wire::Welcome>(&*msg);
                   w != nullptr && link.state == LinkState::ToHost && opening && !welcome) {
            // This ends the first waitFor in OpenSession. A second welcome fails the condition
            // above and counts as malformed.
            welcome = *w;
        } else if (std::holds_alternative<wire::Refuse>(*msg) && link.state == LinkState::ToHost) {
            refused = true;
        } else if (const auto* n = std::get_if<wire::NewMember>(&*msg);
                   n != nullptr && link.state == LinkState::Member &&
                   link.member == roster.hostId()) {
            memberJoined(n->member);
        } else if (n != nullptr && link.state == LinkState::Member &&
                   link.member == roster.successorId() &&
                   early[link.member].records.size() < dxplay_limits::kMaxPlayers) {
            // n was declared in an earlier condition of this chain and is still in scope here. The
            // sender is next in line as host, so its announcement is held back until memberLeft
            // sees the current host go.
            Early& e = early[link.member];
            if (e.records.empty()) {
                e.sinceMs = nowMs();
            }
            e.records.push_back(n->member);
        } else if (std::holds_alternative<wire::HelloAck>(*msg) &&
                   link.state == LinkState::ToMember) {
            // OpenSession's second wait ends when no link is left in state ToMember.
            attach(e.link, link.member);
        } else {
            ++malformed;
        }
    }

    void handle(NetEvent& e) {
        switch (e.kind) {
            case NetEvent::Kind::Connected: {
                auto it = links.find(e.link);
                if (it == links.end()) {
                    // An unknown link was started by the other side. OpenSession enters its own
                    // links in the table before it takes the next event, so they are found here
                    // and begin their handshake instead.
                    links[e.link] = Link{LinkState::Incoming, 0, e.ip, e.port, nowMs()};
                } else if (it->second.state == LinkState::ToHost) {
                    sendTo(e.link, wire::JoinRequest{owner->GUID, sessionName, joinName});
                } else if (it->second.state == LinkState::ToMember) {
                    sendTo(e.link, wire::Hello{instance, roster.localId()});
                }
                break;
            }
            case NetEvent::Kind::Disconnected: {
                auto it = links.find(e.link);
                if (it == links.end()) {
                    break;
                }
                // Copied, because the entry is erased before its state is examined.
                const Link link = it->second;
                links.erase(it);
                for (auto h = pendingHello.begin(); h != pendingHello.end();) {
                    // Otherwise a later announcement would attach the newcomer to a link that no
                    // longer exists.
                    h = h->second == e.link ? pendingHello.erase(h) : std::next(h);
                }
                if (link.state == LinkState::ToHost || link.state == LinkState::ToMember) {
                    joinLinkLost = true;
                } else if (link.state == LinkState::Member) {
                    auto m = linkOfMember.find(link.member);
                    // Only the link in use for this member makes it leave; the loss of any other
                    // link must not remove it.
                    if (m != linkOfMember.end() && m->second == e.link) {
                        memberLeft(link.member);
                    }
                }
                break;
            }
            case NetEvent::Kind::Received:
                onReceived(e);
                break;
            // Carries nothing, but taking it brings pump round to expireHandshakes even when the
            // network is quiet.
            case NetEvent::Kind::Tick:
                break;
        }
    }

    // Ends three kinds of waiting: connections that never identified themselves, early
    // announcements whose sender did not become host in time, and announced members whose link
    // never came up. Links are only asked to close here; their entries go when the Disconnected
    // event arrives, so the loop over links is not disturbed.
    void expireHandshakes() {
        const int64_t now = nowMs();
        for (auto& [id, link] : links) {
            if (link.state == LinkState::Incoming &&
                now - link.sinceMs > dxplay_limits::kHandshakeTimeoutMs) {
                dropLink(id);
            }
        }
        for (auto e = early.begin(); e != early.end();) {
            if (now - e->second.sinceMs > dxplay_limits::kEarlyAnnouncementMs) {
                malformed += e->second.records.size();
                e = early.erase(e);
            } else {
                ++e;
            }
        }
        // Collected first, because memberLeft erases from unlinked and would break the loop over
        // it.
        std::vector<uint32_t> gone;
        for (const auto& [id, u] : unlinked) {
            if (now - u.sinceMs > dxplay_limits::kAnnouncedLinkTimeoutMs) {
                gone.push_back(id);
            }
        }
        for (uint32_t id : gone) {
            if (!open) {
                break;
            }
            memberLeft(id);
        }
    }

    void pump() {
        // Holds the transport for the whole call. A handler may close the session or open another
        // one, so net is compared with keep before each event and the rest of an old session is
        // left alone.
        const std::shared_ptr<Transport> keep = net;
        if (!keep || opening) {
            return;
        }
        // Messages deferred during the join are older than what the transport still holds, so they
        // go first to keep the order.
        while (!deferred.empty() && net == keep) {
            NetEvent e = std::move(deferred.front());
            deferred.pop_front();
            onReceived(e);
        }
        while (net == keep) {
            std::optional<NetEvent> e = keep->take();
            if (!e) {
                break;
            }
            handle(*e);
        }
        if (net == keep) {
            expireHandshakes();
        }
    }

    // Handles events until done() or the time is up; false on time-out.
    template <class F>
    bool waitFor(F&& done, int timeoutMs) {
        // One deadline covers the whole wait, so a stream of unrelated events cannot prolong it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            if (std::optional<NetEvent> e = net->take()) {
                handle(*e);
                continue;
            }
            if (!gJoinRunsMessageLoop) {
                net->waitEvent(static_cast<int>(std::min<int64_t>(left, 50)));
                continue;
            }
            // Other members in this process must be able to answer.
            const std::shared_ptr<Transport> keep = net;
            // Queued calls may close the session from in here, which resets net and opening;
            // waiting on would then use a null transport.
            Application->ProcessMessages();
            if (net != keep || !opening) {
                return false;
            }
            // Short waits, at most 2 ms instead of 50, so that the message loop gets its turn
            // often while others depend on it.
            net->waitEvent(static_cast<int>(std::min<int64_t>(left, 2)));
        }
        return true;
    }

    // Returns to the state without a session and destroys the player objects, so pointers to them
    // end here. found stays, so a failed join can be tried again without a new search, and
    // malformed goes on counting across sessions.
    void reset() {
        if (net) {
            net->shutdown(dxplay_limits::kCloseGraceMs);
        }
        net.reset();
        roster.clear();
        links.clear();
        linkOfMember.clear();
        pendingHello.clear();
        deferred.clear();
        unlinked.clear();
        early.clear();
        welcome.reset();
        refused = false;
        joinLinkLost = false;
        open = false;
        opening = false;
        owner->FMembers.FItems.clear();
    }

    std::string joinName;
};

TDXPlayPlayer* TDXPlayPlayers::Items(int Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EListError(Format("List index out of bounds (%d)", {Index}));
    }
    return FItems[static_cast<size_t>(Index)].get();
}

TDXPlayPlayer* TDXPlayPlayers::FindByID(uint32_t ID) const {
    for (const auto& p : FItems) {
        if (p->ID == ID) {
            return p.get();
        }
    }
    throw Exception("Player's specified ID is not found");
}

TDXPlay::TDXPlay(TComponent* AOwner)
    : TComponent(AOwner),
      FProviderNames(std::make_unique<TStringList>()),
      FSessions(std::make_unique<TStringList>()),
      FImpl(std::make_shared<Impl>(this)) {
    // Impl's constructor cannot do this itself, since the shared pointer that owns it does not
    // exist until make_shared returns.
    FImpl->self = FImpl;
    // Shared by every instance and never freed: the list does not own its objects.
    static TDXPlayProvider* const tcpip = [] {
        auto* p = new TDXPlayProvider;
        p->ProviderGUID = kTcpIpProvider;
        return p;
    }();
    FProviderNames->AddObject(kTcpIpProviderName, tcpip);
}

TDXPlay::~TDXPlay() {
    // Done while FMembers still exists, because reset clears it through owner.
    FImpl->reset();
}

TStrings* TDXPlay::ProviderNames() {
    return FProviderNames.get();
}

// Only checks the name; no choice is stored.
void TDXPlay::SetProviderByName(const std::string& Name) {
    if (FProviderNames->IndexOf(Name) < 0) {
        throw Exception(Format("Provider '%s' not found", {Name}));
    }
}

void TDXPlay::EnumerateSessions() {
    const std::string address = TCPIPSetting.HostName.empty()
                                    ? dxplay_settings::EnumerationAddress()
                                    : TCPIPSetting.HostName;
    auto found = dxplay_net::enumerate(address, dxplay_settings::EnumerationPort(), GUID,
                                       dxplay_limits::kEnumerateWaitMs);
    if (!found) {
        throw Exception(Format("Sessions cannot be searched at '%s'", {address}));
    }
    // Replaced only after a successful search; when the search raises, the previous sessions can
    // still be listed and joined.
    FImpl->found = std::move(*found);
    FSessions->Clear();
    for (const auto& f : FImpl->found) {
        FSessions->Add(f.reply.session);
    }
}

TStrings* TDXPlay::ListSessions() {
    return FSessions.get();
}

void TDXPlay::OpenSession(bool NewSession, const std::string& SessionName,
                          const std::string& PlayerName) {
    Impl& s = *FImpl;
    const std::string cannot = Format("Session %s cannot be opened", {SessionName});
    // Possible when the join runs the message loop and a handler there calls OpenSession again.
    if (s.opening) {
        throw Exception(cannot);
    }
    if (s.open) {
        CloseSession();
    }
    if (NewSession) {
        s.net = s.openTransport();
        if (!s.net) {
            throw Exception(cannot);
        }
        s.instance = s.rng();
        s.sessionName = SessionName.substr(0, dxplay_limits::kMaxNameLength);
        MemberRecord local;
        local.id = s.randomId();
        // 0 is reserved: SendData takes it as the address of everybody.
        while (local.id == 0) {
            local.id = s.randomId();
        }
        local.name = PlayerName.substr(0, dxplay_limits::kMaxNameLength);
        // Asked from the transport, because the configured port may be 0, which picks a free one.
        local.port = s.net->port();
        s.roster.create(local);
        if (!s.net->listenEnumeration(dxplay_settings::EnumerationPort(), GUID)) {
            s.reset();
            throw Exception(cannot);
        }
        s.updateEnumerationReply();
        TDXPlayPlayer* p = s.addPlayer(local);
        // Set before the event, so that the handler already finds the session open and can send.
        s.open = true;
        if (OnAddPlayer) {
            OnAddPlayer(this, p);
        }
        return;
    }

    const dxplay_net::FoundSession* target = nullptr;
    for (const auto& f : s.found) {
        // When several sessions share the name, the first in the list is joined.
        if (f.reply.session == SessionName) {
            target = &f;
            break;
        }
    }
    if (target == nullptr) {
        throw Exception(Format("Session '%s' not found", {SessionName}));
    }
    // Copied, because the message loop may run during the join and a new search there would
    // replace the list target points into.
    const dxplay_net::FoundSession where = *target;
    s.net = s.openTransport();
    if (!s.net) {
        throw Exception(cannot);
    }
    s.opening = true;
    s.instance = where.reply.instance;
    s.sessionName = where.reply.session;
    s.joinName = PlayerName.substr(0, dxplay_limits::kMaxNameLength);
    const uint64_t hostLink = s.net->connect(where.ip, where.reply.port);
    s.links[hostLink] = Impl::Link{Impl::LinkState::ToHost, 0, where.ip, where.reply.port, 0};
    const bool answered =
        hostLink != 0 && s.waitFor([&] { return s.welcome || s.refused || s.joinLinkLost; },
                                   dxplay_limits::kJoinStepTimeoutMs);
    // A refusal or a lost link also ends the wait with success, so the welcome itself must be
    // tested. The roster is filled only if its instance is the one we asked for.
    if (!answered || !s.welcome || s.welcome->instance != s.instance ||
        !s.roster.join(s.welcome->you, s.welcome->members, s.welcome->maxSeq)) {
        s.reset();
        throw Exception(cannot);
    }
    s.attach(hostLink, s.roster.hostId());
    for (const MemberRecord& m : s.roster.members()) {
        if (m.id == s.roster.localId() || m.id == s.roster.hostId()) {
            continue;
        }
        const uint32_t ip = dxplay_session::reachableAddress(m.ip, where.ip);
        const uint64_t link = s.net->connect(ip, m.port);
        if (link == 0) {
            s.reset();
            throw Exception(cannot);
        }
        s.links[link] = Impl::Link{Impl::LinkState::ToMember, m.id, ip, m.port, 0};
    }
    const bool linked = s.waitFor(
        [&] {
            for (const auto& [id, link] : s.links) {
                if (link.state == Impl::LinkState::ToMember) {
                    return false;
                }
            }
            return true;
        },
        dxplay_limits::kJoinStepTimeoutMs);
    // A lost link is erased from links, so the wait above ends as if all were linked. Example: of
    // two ToMember links one is acknowledged and the other breaks; no ToMember remains, linked is
    // true, and only joinLinkLost shows the failure.
    if (!linked || s.joinLinkLost) {
        s.reset();
        throw Exception(cannot);
    }
    // Roster order puts the local player first, and memberJoined only appends. OwnPlayer and
    // SendData rely on the first item being the local player.
    for (const MemberRecord& m : s.roster.members()) {
        s.addPlayer(m);
    }
    s.opening = false;
    s.open = true;
    if (s.roster.localIsHost()) {
        s.becomeHostIfDue(false);
    }
    // What came during the join is handled from the message loop, after this event. Always
    // queued: a wake-up that came while joining found the pump shut and is spent.
    std::weak_ptr<Impl> weak = s.self;
    Application->QueueCall([weak] {
        if (auto me = weak.lock()) {
            me->pump();
        }
    });
    if (OnAddPlayer) {
        OnAddPlayer(this, FMembers.FItems.front().get());
    }
}

void TDXPlay::CloseSession() {
    Impl& s = *FImpl;
    if (!s.open && !s.opening) {
        return;
    }
    // Everything is cleared before OnClose, so its handler sees a closed session and may open a
    // new one. Called during a join, this also makes the waiting OpenSession give up.
    s.reset();
    if (OnClose) {
        OnClose(this);
    }
}

bool TDXPlay::IsOpen() const {
    return FImpl->open;
}

bool TDXPlay::Hosting() const {
    return FImpl->open && FImpl->roster.localIsHost();
}

TDXPlayPlayer* TDXPlay::OwnPlayer() const {
    return FImpl->open && !FMembers.FItems.empty() ? FMembers.FItems.front().get() : nullptr;
}

void TDXPlay::SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed) {
    // Checked before the session state, so a bad size raises even when no session is open, while a
    // valid message without a session is silently dropped.
    if (Data == nullptr || DataSize < 4 ||
        static_cast<size_t>(DataSize) > dxplay_limits::kMaxMessageSize) {
        throw Exception("Illegal message form");
    }
    Impl& s = *FImpl;
    if (!s.open) {
        return;
    }
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(Data),
                                         static_cast<size_t>(DataSize));
    if (ToID == s.roster.localId()) {
        // The game relies on this running before SendData returns.
        if (OnMessage) {
            std::vector<uint8_t> copy(bytes.begin(), bytes.end());
            OnMessage(this, FMembers.FItems.front().get(), copy.data(), DataSize);
        }
        return;
    }
    // Encoded once and used for each receiver.
    const std::vector<uint8_t> packet = wire::encode(wire::Data{bytes});
    if (ToID == 0) {
        for (const MemberRecord& m : s.roster.members()) {
            if (m.id != s.roster.localId()) {
                s.sendData(m.id, packet, Guaranteed);
            }
        }
        return;
    }
    s.sendData(ToID, packet, Guaranteed);
}

namespace dxplay_testing {

namespace {

// Far above any link number a transport hands out.
uint64_t madeUpLink(uint8_t Link) {
    return (uint64_t{1} << 62) + Link;
}

}  // namespace

// Runs the packet through handle inside this call, without the transport or the message loop. The
// first use of a link also makes its Connected event; link 3, for example, appears with port
// 50003.
void InjectPacket(TDXPlay& Play, uint8_t Link, uint8_t Channel, const uint8_t* Data, size_t Size) {
    TDXPlay::Impl& s = *Play.FImpl;
    if (!s.open) {
        return;
    }
    NetEvent e;
    e.link = madeUpLink(Link);
    e.ip = 0x0100007F;
    e.port = static_cast<uint16_t>(50000 + Link);
    if (s.links.count(e.link) == 0) {
        e.kind = NetEvent::Kind::Connected;
        s.handle(e);
    }
    e.kind = NetEvent::Kind::Received;
    e.channel = Channel;
    e.data.assign(Data, Data + Size);
    s.handle(e);
}

// For a link not used before this does nothing. If the link belongs to a member, that member
// leaves and OnDeletePlayer is raised inside this call.
void InjectDisconnect(TDXPlay& Play, uint8_t Link) {
    TDXPlay::Impl& s = *Play.FImpl;
    if (!s.open) {
        return;
    }
    NetEvent e;
    e.kind = NetEvent::Kind::Disconnected;
    e.link = madeUpLink(Link);
    s.handle(e);
}

}  // namespace dxplay_testing

uint64_t TDXPlay::MalformedCount() const {
    return FImpl->malformed;
}
