// The network side of the session component: one ENet host per member and the enumeration
// sockets. No session logic lives here.
//
// Threads: the host belongs to a receive thread that services it (acknowledgements, resends,
// keep-alive pings and time-outs go on even while the main thread is busy), turns what arrives
// into NetEvents and calls the wake function when the queue stops being empty. Everything else
// is called from the main thread; ENet calls on both sides run under one lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dxplay/wire.h"

struct _ENetHost;
struct _ENetPeer;

namespace dxplay_net {

struct NetEvent {
    // Tick: nothing arrived, time passed (every kTickIntervalMs).
    enum class Kind { Connected, Disconnected, Received, Tick };
    Kind kind = Kind::Received;
    // Our handle for one connection; never reused within a transport.
    uint64_t link = 0;
    // The other end, IPv4 in network byte order (as ENet keeps it).
    uint32_t ip = 0;
    uint16_t port = 0;
    uint8_t channel = 0;
    std::vector<uint8_t> data;
};

class Transport {
  public:
    // Binds an ENet host on every interface, on port (0: any free one). nullptr when that fails.
    // wake is called from the receive thread, at most once until take() has found the queue
    // empty.
    static std::unique_ptr<Transport> open(uint16_t port, std::function<void()> wake);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    uint16_t port() const { return port_; }
    // Starts a connection; its Connected or Disconnected event follows. 0 when ENet has no free
    // peer.
    uint64_t connect(uint32_t ip, uint16_t port);
    // Copies the packet. False when the link is gone or not yet connected.
    bool send(uint64_t link, std::span<const uint8_t> packet, bool reliable);
    // Ends the link once what was sent on it has gone out; its Disconnected event follows.
    void dropLater(uint64_t link);
    // Says goodbye on every link and waits up to graceMs for the acknowledgements.
    void shutdown(int graceMs);

    std::optional<NetEvent> take();
    // Waits until an event is queued or timeoutMs have passed.
    void waitEvent(int timeoutMs);

    // Answers enumeration requests that carry guid, with reply, on UDP port. False when the
    // port cannot be bound.
    bool listenEnumeration(uint16_t port, std::string guid);
    void setEnumerationReply(std::vector<uint8_t> reply);
    void stopEnumeration();
    // Datagrams on the enumeration port that were not a request for our GUID.
    uint64_t enumerationDropped() const { return enumDropped_.load(); }

  private:
    Transport() = default;
    void run();
    void serviceLocked(std::vector<NetEvent>& out);
    void answerEnumeration();
    void push(std::vector<NetEvent>& events);

    _ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    std::function<void()> wake_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    // Guards host_ and peers_.
    std::mutex enetLock_;
    std::unordered_map<uint64_t, _ENetPeer*> peers_;
    uint64_t nextLink_ = 1;

    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    std::deque<NetEvent> queue_;
    bool wakePending_ = false;

    std::mutex enumLock_;
    int enumFd_ = -1;
    std::string enumGuid_;
    std::vector<uint8_t> enumReply_;
    std::atomic<uint64_t> enumDropped_{0};
};

struct FoundSession {
    dxplay_wire::EnumReply reply;
    // Where the answer came from: the host's address (network byte order).
    uint32_t ip = 0;
};

// Asks address:port (a broadcast or a single host, dotted IPv4) for sessions with guid and
// collects the answers for waitMs, one per session instance. nullopt when the address is not a
// dotted IPv4 address or no socket can be made.
std::optional<std::vector<FoundSession>> enumerate(const std::string& address, uint16_t port,
                                                   const std::string& guid, int waitMs);

}  // namespace dxplay_net
