#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw_internal.h"
#include "platform/ddraw/ddraw_testing.h"

namespace ddraw_impl {

std::atomic<int> liveObjects{0};
std::atomic<int> liveSurfaces{0};

namespace {

struct Rule {
    std::string method;
    HRESULT result = E_FAIL;
    int skip = 0;
    int times = 1;  // -1: for ever
};

struct HookState {
    std::mutex mutex;
    std::vector<Rule> rules;
    std::map<std::string, int> counts;
};

HookState& State() {
    static HookState state;
    return state;
}

}  // namespace

bool InjectedFailure(const char* method, HRESULT& result) {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.counts[method];
    bool fail = false;
    for (auto it = s.rules.begin(); it != s.rules.end();) {
        if (it->method != method) {
            ++it;
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            ++it;
            continue;
        }
        if (!fail) {
            fail = true;
            result = it->result;
            if (it->times > 0 && --it->times == 0) {
                it = s.rules.erase(it);
                continue;
            }
        }
        ++it;
    }
    return fail;
}

}  // namespace ddraw_impl

namespace ddraw_testing {

void FailCall(const std::string& method, HRESULT result, int skip, int times) {
    if (times == 0) {
        return;
    }
    auto& s = ddraw_impl::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rules.push_back({method, result, skip < 0 ? 0 : skip, times < 0 ? -1 : times});
}

void Reset() {
    auto& s = ddraw_impl::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rules.clear();
    s.counts.clear();
}

int CallCount(const std::string& method) {
    auto& s = ddraw_impl::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.counts.find(method);
    return it == s.counts.end() ? 0 : it->second;
}

int LiveObjects() {
    return ddraw_impl::liveObjects.load();
}

int LiveSurfaces() {
    return ddraw_impl::liveSurfaces.load();
}

}  // namespace ddraw_testing
