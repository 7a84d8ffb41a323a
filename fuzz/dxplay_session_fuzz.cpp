// Feeds arbitrary packets from up to four made-up peers, and their departures, to an open
// session as its host, and checks what the session keeps: at most six members, ids unique and
// not 0, the local player first and still host. A fresh session for every input.
//
// Input: records of [link: 1 byte (bit 7: that link goes away)] [channel: 1] [size: 2] [bytes].
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/dxplay/dxplay.h"
#include "platform/dxplay/limits.h"

namespace {

TDXPlay& Session() {
    static TDXPlay* play = [] {
        // Loopback only, on a port of this run's own; nothing is ever sent to it here.
        setenv("VELMORA_DXPLAY_ENUM_ADDRESS", "127.0.0.1", 1);
        setenv("VELMORA_DXPLAY_ENUM_PORT", std::to_string(10000 + getpid() % 10000).c_str(), 1);
        auto* p = new TDXPlay(nullptr);
        p->GUID = "{26665D25-B199-41F7-9FBA-4735ED67C1B1}";
        return p;
    }();
    return *play;
}

void Check(TDXPlay& play, uint32_t own) {
    TDXPlayPlayers& m = *play.Members();
    if (!play.IsOpen() || !play.Hosting() || m.Count() < 1 ||
        m.Count() > dxplay_limits::kMaxPlayers || m.Items(0)->ID != own) {
        std::abort();
    }
    std::set<uint32_t> ids;
    for (int i = 0; i < m.Count(); ++i) {
        if (m.Items(i)->ID == 0 || !ids.insert(m.Items(i)->ID).second) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDXPlay& play = Session();
    play.OpenSession(true, "Rennen", "Host");
    const uint32_t own = play.OwnPlayer()->ID;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t link = data[at] & 0x03;
        const bool gone = (data[at] & 0x80) != 0;
        const uint8_t channel = data[at + 1] & 0x01;
        const size_t n = std::min<size_t>(data[at + 2] | (data[at + 3] << 8), size - at - 4);
        if (gone) {
            dxplay_testing::InjectDisconnect(play, link);
        } else {
            dxplay_testing::InjectPacket(play, link, channel, data + at + 4, n);
        }
        Check(play, own);
        at += 4 + n;
    }
    play.CloseSession();
    return 0;
}
