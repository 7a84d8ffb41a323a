// The memory screen: windows are only the shared bookkeeping, events come from
// the queue alone, message boxes take their first button, and audio plays
// into nothing at its own pace.
#include "platform/backend/backend_internal.h"

namespace backend::detail {
namespace {

class HeadlessDriver final : public Driver {
  public:
    bool Headless() const override { return true; }
    void CreateNative(WindowId, const Window&) override {}
    void DestroyNative(WindowId) override {}
    void ApplyState(WindowId, const WindowState&, const Window&) override {}
    void Raise(WindowId) override {}
    void Show(WindowId, const Window&) override {}
    void Pump() override {}

    void Wait(int waitMs) override {
        State& s = S();
        std::unique_lock<std::mutex> lock(s.queueLock);
        if (waitMs < 0) {
            s.queueSignal.wait(lock, [&] { return !s.queue.empty(); });
        } else {
            s.queueSignal.wait_for(lock, std::chrono::milliseconds(waitMs),
                                   [&] { return !s.queue.empty(); });
        }
    }

    // Push already signals the queue's condition.
    void Wake() override {}
    void ShowCursor(Cursor) override {}

    int AskMessageBox(const std::string&, const std::string&, MessageBoxKind,
                      const std::vector<std::string>&) override {
        return 0;
    }

    std::unique_ptr<AudioDevice> OpenAudio(const AudioFormat&, AudioCallback) override {
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<Driver> MakeHeadlessDriver() {
    return std::make_unique<HeadlessDriver>();
}

}  // namespace backend::detail
