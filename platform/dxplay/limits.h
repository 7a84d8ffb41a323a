// Every limit of the session component, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dxplay_limits {

// The game indexes its six car slots by the member count, so this is enforced, not advised.
constexpr int kMaxPlayers = 6;
// One ENet host per member: a link to each other member, plus room for a joiner that is being
// refused and one stranger that has not yet said who it is.
constexpr size_t kPeerCount = kMaxPlayers + 2;
// Channel 0: reliable, in order (guaranteed messages and the session's own control messages).
// Channel 1: unreliable sequenced (car states): older or repeated packets are dropped by ENet.
constexpr uint8_t kReliableChannel = 0;
constexpr uint8_t kUnreliableChannel = 1;
constexpr size_t kChannelCount = 2;
// The largest game message: a text message carries up to 65535 characters plus 8 bytes.
constexpr size_t kMaxMessageSize = 65535 + 8;
// A packet is a message plus the 4-byte session header; anything larger is refused by ENet itself.
constexpr size_t kMaxPacketSize = kMaxMessageSize + 4;
// Session and player names on the wire, in bytes.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxGuidLength = 38;

// A member that has not acknowledged for this long is dropped as if it had left (ENet's own
// keep-alive pings every kPingIntervalMs while a link is idle).
constexpr uint32_t kPingIntervalMs = 500;
constexpr uint32_t kTimeoutLimit = 32;
constexpr uint32_t kTimeoutMinimumMs = 2000;
constexpr uint32_t kTimeoutMaximumMs = 4000;

// How long EnumerateSessions listens for answers, and how often it asks within that time.
constexpr int kEnumerateWaitMs = 400;
constexpr int kEnumerateRequests = 2;
// Each step of a join (connect, the host's answer, the links to the other members).
constexpr int kJoinStepTimeoutMs = 3000;
// A connection that has not said who it is within this time is dropped.
constexpr int kHandshakeTimeoutMs = 5000;
// A member the host announced that has not linked with us within this time never completed
// its join (it gave up on another member): it is removed as if it had left.
constexpr int kAnnouncedLinkTimeoutMs = kJoinStepTimeoutMs + 1000;
// A newcomer announced by the host's successor before we saw the host go is kept this long,
// for the case that we see it go soon (time-outs end at slightly different times).
constexpr int kEarlyAnnouncementMs = static_cast<int>(kTimeoutMaximumMs) + 1000;
// Guaranteed messages kept for an announced member until its link is up.
constexpr size_t kMaxWaitingMessages = 256;
// How often the receive thread lets the main thread check those time-outs, idle or not.
constexpr int kTickIntervalMs = 500;
// How long CloseSession lets the goodbyes go out before the host is destroyed.
constexpr int kCloseGraceMs = 200;
// The receive thread's longest sleep: ENet needs servicing for its resends and pings.
constexpr int kServiceIntervalMs = 5;

constexpr uint16_t kDefaultEnumPort = 47624;

}  // namespace dxplay_limits
