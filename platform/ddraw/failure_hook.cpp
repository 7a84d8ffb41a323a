/*
 * Connects DirectDraw methods to one shared set of failure rules: tests add rules through FailCall
 * and InjectedFailure consults the same set by method name, while two atomic counters feed
 * LiveObjects and LiveSurfaces.
 */
#include "platform/base/failure_rules.h"
#include "platform/ddraw/ddraw_internal.h"
#include "platform/ddraw/ddraw_testing.h"

namespace ddraw_impl {

std::atomic<int> liveObjects{0};
std::atomic<int> liveSurfaces{0};

namespace {

// Built on first use, so no caller depends on static initialisation order.
base_faults::FailureRules& Rules() {
    static base_faults::FailureRules rules;
    return rules;
}

}  // namespace

bool InjectedFailure(const char* method, HRESULT& result) {
    return Rules().Injected(method, result);
}

}  // namespace ddraw_impl

namespace ddraw_testing {

void FailCall(const std::string& method, HRESULT result, int skip, int times) {
    ddraw_impl::Rules().Add(method, result, skip, times);
}

void Reset() {
    ddraw_impl::Rules().Reset();
}

int CallCount(const std::string& method) {
    return ddraw_impl::Rules().CallCount(method);
}

int LiveObjects() {
    return ddraw_impl::liveObjects.load();
}

int LiveSurfaces() {
    return ddraw_impl::liveSurfaces.load();
}

}  // namespace ddraw_testing
