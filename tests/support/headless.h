// The headless back end for test programs: CI has no display, and a test must
// never open a real window, so each program switches before its first window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"

namespace test_support {

// For a namespace-scope constant, so that it runs before any test:
//   const bool kHeadless = test_support::UseHeadless(1024, 768);
// A size of 0 keeps the back end's default memory screen.
inline bool UseHeadless(int screenWidth = 0, int screenHeight = 0) {
    setenv("VELMORA_HEADLESS", "1", 1);
    if (screenWidth > 0 && screenHeight > 0) {
        backend::SetHeadlessScreenSize(screenWidth, screenHeight);
    }
    return true;
}

// Headless and the application initialised, as the game's main does before
// its first form; for programs whose tests make forms.
class HeadlessApplication : public testing::Environment {
  public:
    void SetUp() override {
        UseHeadless();
        Application->Initialize();
    }
};

// const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();
inline const testing::Environment* InstallHeadlessApplication() {
    return testing::AddGlobalTestEnvironment(new HeadlessApplication);
}

}  // namespace test_support
