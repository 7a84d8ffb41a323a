/*
 * Keeps one shared set of failure rules, created on first use: the test functions add, count and
 * reset through it, and InjectedFailure consults the same set for a method.
 */
#include "platform/base/failure_rules.h"
#include "platform/d3d/d3d_testing.h"

namespace {

base_faults::FailureRules& Rules() {
    static base_faults::FailureRules rules;
    return rules;
}

}  // namespace

bool d3d_device::InjectedFailure(const char* method, HRESULT& result) {
    return Rules().Injected(method, result);
}

void d3d_testing::FailCall(const std::string& method, HRESULT result, int skip, int times) {
    Rules().Add(method, result, skip, times);
}

void d3d_testing::Reset() {
    Rules().Reset();
}

int d3d_testing::CallCount(const std::string& method) {
    return Rules().CallCount(method);
}
