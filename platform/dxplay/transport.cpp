/*
 * Runs an ENet host on a receive thread, hands what arrives to the main thread as queued events,
 * and finds or announces sessions over plain UDP sockets. Each turn of run() lets serviceLocked()
 * translate ENet events, push() queue them and wake the consumer, and then waits briefly on the
 * sockets; take() hands the events out in order. Three locks split the shared state: enetLock_ for
 * the host and its peers, queueLock_ for the queue, enumLock_ for the enumeration socket and
 * reply. No two of them are held at once here, so there is no lock order to keep.
 */
#include "platform/dxplay/transport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/dxplay/limits.h"

namespace dxplay_net {
namespace {

using namespace dxplay_limits;
using Clock = std::chrono::steady_clock;

void initEnetOnce() {
    // A function-local static runs its initialiser once, however often open() is called.
    static const bool ok = [] { return enet_initialize() == 0; }();
    (void)ok;
}

// The link sits in the peer's data pointer as a plain number and is never dereferenced. Null reads
// as 0, which cannot be a real link because nextLink_ starts at 1.
uint64_t linkOf(const ENetPeer* peer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(peer->data));
}

void setLink(ENetPeer* peer, uint64_t link) {
    peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(link));
    enet_peer_timeout(peer, kTimeoutLimit, kTimeoutMinimumMs, kTimeoutMaximumMs);
    enet_peer_ping_interval(peer, kPingIntervalMs);
}

}  // namespace

std::unique_ptr<Transport> Transport::open(uint16_t port, std::function<void()> wake) {
    initEnetOnce();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    ENetHost* host = enet_host_create(&address, kPeerCount, kChannelCount, 0, 0);
    if (host == nullptr) {
        return nullptr;
    }
    host->maximumPacketSize = kMaxPacketSize;
    std::unique_ptr<Transport> t(new Transport);
    t->host_ = host;
    t->wake_ = std::move(wake);
    ENetAddress bound{};
    // Read back from the socket, because with port 0 the system has picked the number.
    if (enet_socket_get_address(host->socket, &bound) == 0) {
        t->port_ = bound.port;
    }
    // Started last, since run() uses host_ at once and push() uses wake_, both of which are
    // assigned above without a lock.
    t->thread_ = std::thread([p = t.get()] { p->run(); });
    return t;
}

Transport::~Transport() {
    // The thread must be joined before the enumeration socket is closed and the host destroyed,
    // because run() uses both. It checks stop_ once per turn.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    stopEnumeration();
    if (host_ != nullptr) {
        enet_host_destroy(host_);
    }
}

uint64_t Transport::connect(uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(enetLock_);
    ENetAddress address{};
    address.host = ip;
    address.port = port;
    ENetPeer* peer = enet_host_connect(host_, &address, kChannelCount, 0);
    if (peer == nullptr) {
        return 0;
    }
    const uint64_t link = nextLink_++;
    // Still under the lock, so the receive thread cannot service this peer before its data holds
    // the link. serviceLocked() tells our own connections from incoming ones by that.
    setLink(peer, link);
    peers_[link] = peer;
    enet_host_flush(host_);
    return link;
}

bool Transport::send(uint64_t link, std::span<const uint8_t> packet, bool reliable) {
    std::lock_guard<std::mutex> lock(enetLock_);
    auto it = peers_.find(link);
    // During the handshake, and after dropLater(), the peer is in another state, so the packet is
    // refused although the link may still be in peers_.
    if (it == peers_.end() || it->second->state != ENET_PEER_STATE_CONNECTED) {
        return false;
    }
    ENetPacket* p =
        enet_packet_create(packet.data(), packet.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (p == nullptr) {
        return false;
    }
    // ENet takes over the packet only when this succeeds; after a failure it is still ours to
    // free.
    if (enet_peer_send(it->second, reliable ? kReliableChannel : kUnreliableChannel, p) != 0) {
        enet_packet_destroy(p);
        return false;
    }
    // Out now, not at the receive thread's next turn: the latency of car states depends on it.
    enet_host_flush(host_);
    return true;
}

void Transport::dropLater(uint64_t link) {
    std::lock_guard<std::mutex> lock(enetLock_);
    auto it = peers_.find(link);
    if (it != peers_.end()) {
        enet_peer_disconnect_later(it->second, 0);
    }
}

// Call it while the receive thread runs: that thread services the acknowledgements and erases the
// links from peers_. The lock is therefore released between checks. An empty peers_ ends the wait
// early, otherwise it lasts until the deadline.
void Transport::shutdown(int graceMs) {
    {
        std::lock_guard<std::mutex> lock(enetLock_);
        for (auto& [link, peer] : peers_) {
            enet_peer_disconnect(peer, 0);
        }
        enet_host_flush(host_);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(enetLock_);
            if (peers_.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<NetEvent> Transport::take() {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) {
        // Only an empty queue re-arms the wake call, so the consumer has to call take() until it
        // returns nullopt. If it stops sooner, later events are queued without a wake.
        wakePending_ = false;
        return std::nullopt;
    }
    NetEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

void Transport::waitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> lock(queueLock_);
    // The event stays queued for take(). The predicate returns at once when something is already
    // there and ignores spurious wake-ups.
    queueSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !queue_.empty(); });
}

void Transport::push(std::vector<NetEvent>& events) {
    if (events.empty()) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        for (NetEvent& e : events) {
            queue_.push_back(std::move(e));
        }
        if (!wakePending_) {
            wakePending_ = true;
            wake = true;
        }
    }
    events.clear();
    queueSignal_.notify_all();
    // Called with queueLock_ released, so the callback may itself call take() without a deadlock.
    if (wake && wake_) {
        wake_();
    }
}

void Transport::serviceLocked(std::vector<NetEvent>& out) {
    ENetEvent ev;
    // The caller holds enetLock_. A timeout of 0 takes what is ready without waiting, so the main
    // thread is not kept from sending.
    while (enet_host_service(host_, &ev, 0) > 0) {
        NetEvent e;
        e.ip = ev.peer->address.host;
        e.port = ev.peer->address.port;
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                // No link yet means the other side connected to us; a connection begun in
                // connect() already carries its number.
                if (ev.peer->data == nullptr) {
                    const uint64_t link = nextLink_++;
                    setLink(ev.peer, link);
                    peers_[link] = ev.peer;
                }
                e.kind = NetEvent::Kind::Connected;
                e.link = linkOf(ev.peer);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                e.kind = NetEvent::Kind::Disconnected;
                e.link = linkOf(ev.peer);
                peers_.erase(e.link);
                // ENet reuses its peer slots. A number left here would make the next incoming
                // connection look like one of ours and give it the old link.
                ev.peer->data = nullptr;
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                e.kind = NetEvent::Kind::Received;
                e.link = linkOf(ev.peer);
                e.channel = ev.channelID;
                // Copied, because the packet is ours to destroy once ENet has delivered it, while
                // the event lives on in the queue.
                e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
                break;
            default:
                continue;
        }
        if (e.link != 0) {
            out.push_back(std::move(e));
        }
    }
}

void Transport::run() {
    std::vector<NetEvent> events;
    auto nextTick = Clock::now() + std::chrono::milliseconds(kTickIntervalMs);
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(enetLock_);
            serviceLocked(events);
        }
        if (Clock::now() >= nextTick) {
            // Counted from now, not from the missed time, so a long stall yields one tick instead
            // of a burst.
            nextTick = Clock::now() + std::chrono::milliseconds(kTickIntervalMs);
            NetEvent tick;
            tick.kind = NetEvent::Kind::Tick;
            events.push_back(std::move(tick));
        }
        push(events);
        pollfd fds[2] = {{host_->socket, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(enumLock_);
            fds[1].fd = enumFd_;
        }
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, kServiceIntervalMs);
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            answerEnumeration();
        }
    }
}

bool Transport::listenEnumeration(uint16_t port, std::string guid) {
    // Any earlier socket goes first, so a failure below leaves enumeration off. The reply is
    // stored separately and may be set before or after this call.
    stopEnumeration();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Several sessions on one machine share the port; a broadcast reaches each of them.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return false;
    }
    // Published only once bound, so the receive thread does not poll a half-prepared socket.
    std::lock_guard<std::mutex> lock(enumLock_);
    enumFd_ = fd;
    enumGuid_ = std::move(guid);
    return true;
}

void Transport::setEnumerationReply(std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(enumLock_);
    enumReply_ = std::move(reply);
}

void Transport::stopEnumeration() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(enumLock_);
        fd = enumFd_;
        enumFd_ = -1;
    }
    if (fd >= 0) {
        // The receive thread may still poll the old number for one turn; it then reads nothing.
        ::close(fd);
    }
}

void Transport::answerEnumeration() {
    std::lock_guard<std::mutex> lock(enumLock_);
    // run() polled without the lock, so the main thread may have stopped enumeration since.
    if (enumFd_ < 0) {
        return;
    }
    uint8_t buf[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // Must not block, as enumLock_ is held and ENet waits for this thread. One datagram is read
    // per turn; others keep the socket readable for the next poll.
    const ssize_t n = ::recvfrom(enumFd_, buf, sizeof buf, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) {
        return;
    }
    const auto msg = dxplay_wire::decode({buf, static_cast<size_t>(n)});
    const auto* req = msg ? std::get_if<dxplay_wire::EnumRequest>(&*msg) : nullptr;
    // Nothing is sent until setEnumerationReply() has supplied a reply that is not empty.
    if (req == nullptr || req->guid != enumGuid_ || enumReply_.empty()) {
        ++enumDropped_;
        return;
    }
    // Only to the asker, never broadcast.
    ::sendto(enumFd_, enumReply_.data(), enumReply_.size(), MSG_DONTWAIT,
             reinterpret_cast<sockaddr*>(&from), fromLen);
}

std::optional<std::vector<FoundSession>> enumerate(const std::string& address, uint16_t port,
                                                   const std::string& guid, int waitMs) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        return std::nullopt;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const std::vector<uint8_t> request = dxplay_wire::encode(dxplay_wire::EnumRequest{guid});

    std::vector<FoundSession> found;
    const auto start = Clock::now();
    // Request number sent is due at sent * waitMs / 4 when kEnumerateRequests is 2: for a waitMs
    // of 400 that is 0 ms and 100 ms, which leaves 300 ms for late answers. A waitMs of 0 returns
    // an empty list without asking.
    int sent = 0;
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed >= waitMs) {
            break;
        }
        // Ask again part way through, in case a datagram was lost.
        if (sent < kEnumerateRequests && elapsed >= sent * waitMs / (2 * kEnumerateRequests)) {
            ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
            ++sent;
        }
        pollfd pfd{fd, POLLIN, 0};
        // Waits at most 20 ms at a time, so the second request goes out near its moment even when
        // nothing arrives.
        const int slice = static_cast<int>(std::min<int64_t>(waitMs - elapsed, 20));
        if (::poll(&pfd, 1, slice) <= 0) {
            continue;
        }
        // Large enough: the longest EnumReply that encode() produces is 122 bytes.
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) {
            continue;
        }
        const auto msg = dxplay_wire::decode({buf, static_cast<size_t>(n)});
        const auto* reply = msg ? std::get_if<dxplay_wire::EnumReply>(&*msg) : nullptr;
        if (reply == nullptr || reply->guid != guid) {
            continue;
        }
        // One session may answer both requests; its first answer is kept.
        bool seen = false;
        for (const FoundSession& f : found) {
            seen = seen || f.reply.instance == reply->instance;
        }
        if (!seen) {
            // The reply carries a port but no address, so the sender's address is recorded with
            // it.
            found.push_back({*reply, from.sin_addr.s_addr});
        }
    }
    ::close(fd);
    return found;
}

}  // namespace dxplay_net
