#include <map>
#include <mutex>
#include <vector>

#include "platform/d3d/d3d_testing.h"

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

bool d3d_device::InjectedFailure(const char* method, HRESULT& result) {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.counts[method];
    // Every rule of the method counts the call, as DirectDraw's do.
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

void d3d_testing::FailCall(const std::string& method, HRESULT result, int skip, int times) {
    if (times == 0) {
        return;
    }
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rules.push_back({method, result, skip < 0 ? 0 : skip, times < 0 ? -1 : times});
}

void d3d_testing::Reset() {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rules.clear();
    s.counts.clear();
}

int d3d_testing::CallCount(const std::string& method) {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.counts.find(method);
    return it == s.counts.end() ? 0 : it->second;
}
