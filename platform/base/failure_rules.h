// Named calls made to fail on request: the rule table behind the test hooks of
// the DirectX stand-ins, so that every stand-in counts and fails calls alike.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/windef.h"

namespace base_faults {

class FailureRules {
  public:
    // The first `skip` calls of `method` pass, the next `times` (-1: all later
    // ones) fail with `result`. Rules may stand side by side, also for one
    // method; each counts the calls from the moment it was added.
    void Add(const std::string& method, HRESULT result, int skip, int times);
    // Removes every rule and clears the call counts.
    void Reset();
    // Calls of `method` since the last Reset (failed ones included).
    int CallCount(const std::string& method);
    // Counts a call of `method`; true (result set) when a rule makes it fail.
    bool Injected(const char* method, HRESULT& result);

  private:
    struct Rule {
        std::string method;
        HRESULT result = E_FAIL;
        int skip = 0;
        int times = 1;  // -1: for ever
    };

    std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<std::string, int> counts_;
};

}  // namespace base_faults
