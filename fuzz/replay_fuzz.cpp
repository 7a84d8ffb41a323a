// Feeds arbitrary text to the input-replay parser and plays what it accepts
// to the end: a script is outside data (a file named in the environment).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/backend/backend.h"
#include "platform/base/clock.h"

namespace {

uint64_t gNow = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setenv("VELMORA_HEADLESS", "1", 1);
        base_clock::SetSource([] { return gNow; });
        backend::Init();
        return true;
    }();
    (void)ready;
    std::string error;
    const bool ok =
        backend::StartReplay(std::string(reinterpret_cast<const char*>(data), size), error);
    if (ok != error.empty()) {
        std::abort();
    }
    if (ok) {
        // Past any time a script can name.
        gNow += 1000ull * 1000 * 3600 * 24 * 366;
        backend::Event ev;
        while (backend::NextEvent(ev, 0)) {
        }
        if (backend::ReplayRunning()) {
            std::abort();
        }
    }
    return 0;
}
