// The session component TDXPlay: sessions over TCP/IP with host migration, on ENet.
//
// A session is found by an enumeration request to the address and port of the platform's
// settings (VELMORA_DXPLAY_ENUM_ADDRESS, default the broadcast address 255.255.255.255, and
// VELMORA_DXPLAY_ENUM_PORT, default 47624), answered by the host of every session with our
// GUID. Every member is linked to every other one, so when the host goes the member that joined
// earliest becomes host (Hosting turns true, with no event) and nobody reconnects.
//
// Threads: every event runs on the main thread, from the application's message loop (or inside
// a call named below). A link that stops answering is dropped after a few seconds, and its
// member leaves as if it had closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/win/windef.h"

class TDXPlayPlayer : public TObject {
  public:
    // Never 0 (0 means nobody, and everybody as an address).
    uint32_t ID = 0;
    std::string Name;
};

// The members in member order: the local player first, then those present at the join, then
// later joiners as they came.
class TDXPlayPlayers {
  public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError out of range.
    TDXPlayPlayer* Items(int Index) const;
    // Raises Exception "Player's specified ID is not found" for an id that is not a member.
    TDXPlayPlayer* FindByID(uint32_t ID) const;

  private:
    friend class TDXPlay;
    std::vector<std::unique_ptr<TDXPlayPlayer>> FItems;
};

// The service provider's entry in ProviderNames carries its GUID as the entry's object.
class TDXPlayProvider : public TObject {
  public:
    GUID ProviderGUID;
};

struct TDXPlayTCPIPSetting {
    bool Enabled = false;
    // Empty: ask the enumeration address of the settings; otherwise this dotted IPv4 host only.
    std::string HostName;
    // The port of this member's own link host; 0 picks a free one.
    uint16_t Port = 0;
};

struct TDXPlayModemSetting {
    bool Enabled = false;
};

using TDXPlayEvent = std::function<void(TObject* Sender, TDXPlayPlayer* Player)>;
// Data is valid during the call only.
using TDXPlayMessageEvent =
    std::function<void(TObject* Sender, TDXPlayPlayer* From, void* Data, int DataSize)>;

class TDXPlay;
namespace dxplay_testing {
void InjectPacket(TDXPlay& Play, uint8_t Link, uint8_t Channel, const uint8_t* Data, size_t Size);
void InjectDisconnect(TDXPlay& Play, uint8_t Link);
}  // namespace dxplay_testing

class TDXPlay : public TComponent {
  public:
    explicit TDXPlay(TComponent* AOwner);
    // Leaves an open session without raising OnClose.
    ~TDXPlay() override;

    bool Async = true;
    std::string GUID;
    // At most 6, whatever is set.
    int MaxPlayers = 6;
    TDXPlayModemSetting ModemSetting;
    TDXPlayTCPIPSetting TCPIPSetting;

    TStrings* ProviderNames();
    // Raises Exception "Provider '%s' not found" for a name not in ProviderNames.
    void SetProviderByName(const std::string& Name);

    // Synchronous: asks for sessions and waits a fraction of a second for the answers.
    void EnumerateSessions();
    TStrings* ListSessions();

    // NewSession: creates the session as its host and first member. Otherwise joins the session
    // of that name from the last EnumerateSessions ("Session '%s' not found" if it was not
    // among them). Either way raises "Session %s cannot be opened" when it fails (a full
    // session included) and, on success, raises OnAddPlayer once, for the local player; the
    // members already there are added silently. It blocks until the join is complete (a
    // few round trips; at most a few seconds when a member does not answer).
    void OpenSession(bool NewSession, const std::string& SessionName,
                     const std::string& PlayerName);
    // Marks the session closed, then raises OnClose; nothing when none is open.
    void CloseSession();
    bool IsOpen() const;
    bool Hosting() const;
    // nullptr while no session is open.
    TDXPlayPlayer* OwnPlayer() const;
    TDXPlayPlayers* Members() { return &FMembers; }

    // ToID 0: every other member. ToID the own id: OnMessage runs now, inside this call, with
    // From the local player. An id that is not a member: dropped. The data is copied before
    // the call returns. DataSize below 4 (or above 65543) raises "Illegal message form".
    // Guaranteed messages from one sender arrive whole and in order; others may be lost but
    // never arrive twice, cut or older than one already delivered.
    void SendData(uint32_t ToID, const void* Data, int DataSize, bool Guaranteed);

    TDXPlayEvent OnAddPlayer;
    // Raised while the leaver is still among Members.
    TDXPlayEvent OnDeletePlayer;
    TDXPlayMessageEvent OnMessage;
    TNotifyEvent OnClose;

    // Packets from the network that were dropped as malformed or out of place since creation.
    uint64_t MalformedCount() const;

    struct Impl;

  private:
    friend void dxplay_testing::InjectPacket(TDXPlay&, uint8_t, uint8_t, const uint8_t*, size_t);
    friend void dxplay_testing::InjectDisconnect(TDXPlay&, uint8_t);
    TDXPlayPlayers FMembers;
    std::unique_ptr<TStringList> FProviderNames;
    std::unique_ptr<TStringList> FSessions;
    std::shared_ptr<Impl> FImpl;
};

namespace dxplay_settings {
// Where enumeration requests go: VELMORA_DXPLAY_ENUM_ADDRESS, or the broadcast address.
std::string EnumerationAddress();
// VELMORA_DXPLAY_ENUM_PORT (1..65535), or the default.
uint16_t EnumerationPort();
}  // namespace dxplay_settings

namespace dxplay_testing {
// Tests with several members in one process: a joining member runs the application's message
// loop while it waits, so that the others can answer it. Off by default.
void SetJoinRunsMessageLoop(bool Value);
// Fuzzing: hands the open session a packet as if it had come on one of 256 made-up links
// (made on first use, as a connection nobody has identified yet), or, with Disconnect, tells it
// that link went away. Replies to made-up links go nowhere.
void InjectPacket(TDXPlay& Play, uint8_t Link, uint8_t Channel, const uint8_t* Data, size_t Size);
void InjectDisconnect(TDXPlay& Play, uint8_t Link);
}  // namespace dxplay_testing
