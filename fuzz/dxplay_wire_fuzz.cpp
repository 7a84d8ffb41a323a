// Feeds arbitrary bytes to the session component's packet decoder, as any peer or any sender
// of a datagram to the enumeration port can. An accepted packet must encode back to one that
// decodes to the same message, and a game message must lie inside the input.
#include <cstdint>
#include <cstdlib>

#include "platform/dxplay/limits.h"
#include "platform/dxplay/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto m = dxplay_wire::decode({data, size});
    if (!m) {
        return 0;
    }
    if (const auto* d = std::get_if<dxplay_wire::Data>(&*m)) {
        if (d->bytes.data() < data || d->bytes.data() + d->bytes.size() > data + size ||
            d->bytes.size() < 4 || d->bytes.size() > dxplay_limits::kMaxMessageSize) {
            std::abort();
        }
    }
    // Kept alive: a decoded game message points into its packet.
    const std::vector<uint8_t> bytes = dxplay_wire::encode(*m);
    const auto again = dxplay_wire::decode(bytes);
    if (!again || !(*again == *m)) {
        std::abort();
    }
    return 0;
}
