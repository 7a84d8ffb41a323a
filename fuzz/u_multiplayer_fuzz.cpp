// Feeds arbitrary messages to the game's receive gate and dispatcher on a
// client of a three-member session, as any member can send them. The first
// byte picks the sender (the host or a client) and the receiver's game state.
// Whatever arrives, the cars must stay finite and the gate order a
// permutation, since the drawing and the gate lookups index with them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/u_multiplayer.h"
#include "tests/game/fake_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const TGameState kStates[] = {gsMenu, gsCountdown, gsWaiting, gsRejected, gsRacing};
    fake_session::TNet Net(3);
    Net.Activate(1);
    GameState = kStates[(data[0] >> 1) % 5];
    const int From = data[0] & 1 ? 0 : 2;
    // Copied so that a read past the message is past the allocation too.
    std::vector<uint8_t> Message(data + 1, data + size);
    ReceiveGameMessage(Net[From].Player, Message.data(), static_cast<int>(Message.size()));
    Net.Deliver();
    Net.Activate(1);
    for (const TCar& C : Cars) {
        for (float F : {C.Position.x, C.Position.y, C.Position.z, C.Velocity.x, C.Heading}) {
            if (!std::isfinite(F)) {
                std::abort();
            }
        }
    }
    bool Seen[5] = {};
    for (int32_t G : GateOrder) {
        if (G < 0 || G > 4 || Seen[G]) {
            std::abort();
        }
        Seen[G] = true;
    }
    return 0;
}
