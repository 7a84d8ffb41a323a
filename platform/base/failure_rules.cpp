/*
 * Decides for each named call whether it is to fail, with one mutex over both the rules and the
 * call counts. Injected counts the call, then walks the rules in the order Add stored them; the
 * first match with no skips left gives the result.
 */
#include "platform/base/failure_rules.h"

namespace base_faults {

void FailureRules::Add(const std::string& method, HRESULT result, int skip, int times) {
    // Stored as 0, the rule would never reach the erase in Injected and would fail calls without
    // end.
    if (times == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({method, result, skip < 0 ? 0 : skip, times < 0 ? -1 : times});
}

void FailureRules::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    counts_.clear();
}

int FailureRules::CallCount(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(method);
    return it == counts_.end() ? 0 : it->second;
}

bool FailureRules::Injected(const char* method, HRESULT& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[method];
    // A rule still skipping counts the call even when an earlier rule fails
    // it: its skip counts calls from the moment it was added.
    bool fail = false;
    for (auto it = rules_.begin(); it != rules_.end();) {
        if (it->method != method) {
            ++it;
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            ++it;
            continue;
        }
        // Only one rule is spent per call, so a second one that is due keeps its times for later
        // calls.
        if (!fail) {
            fail = true;
            result = it->result;
            if (it->times > 0 && --it->times == 0) {
                it = rules_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return fail;
}

}  // namespace base_faults
