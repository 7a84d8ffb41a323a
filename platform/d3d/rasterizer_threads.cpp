// The rasteriser's worker threads: one job at a time, split by worker index.
// A frame hands out many small jobs in quick succession, and waking a sleeping
// thread costs more than most of them, so idle workers spin for a short while
// before they sleep.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d/rasterizer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_PAUSE() _mm_pause()
#else
#define VELMORA_PAUSE() std::this_thread::yield()
#endif

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int RenderThreadsSetting() {
    if (const char* text = std::getenv("VELMORA_RENDER_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1 && n <= 64) {
            return static_cast<int>(n);
        }
    }
    return UsableProcessors();
}

namespace raster_detail {

namespace {
// How long an idle worker keeps spinning for the next job.
constexpr auto kSpin = std::chrono::microseconds(100);
}  // namespace

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable start;
    std::vector<std::thread> threads;
    void (*job)(void*, int) = nullptr;
    void* data = nullptr;
    bool pending = false;  // started and not yet waited for (the caller's own)
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> open{false};  // the current job may still be joined
    std::atomic<int> active{0};     // workers inside the current job
    std::atomic<int> sleepers{0};
    std::atomic<bool> quit{false};
};

WorkerPool::WorkerPool(int threads) : threads_(threads < 1 ? 1 : threads), state_(new State) {
    State* s = state_.get();
    for (int worker = 1; worker < threads_; ++worker) {
        s->threads.emplace_back([s, worker] {
            uint64_t seen = 0;
            for (;;) {
                // Spin, then sleep, until a new generation or the end.
                auto spinStart = std::chrono::steady_clock::now();
                for (int i = 0;; ++i) {
                    if (s->generation.load(std::memory_order_acquire) != seen ||
                        s->quit.load(std::memory_order_acquire)) {
                        break;
                    }
                    VELMORA_PAUSE();
                    if ((i & 1023) == 1023 &&
                        std::chrono::steady_clock::now() - spinStart > kSpin) {
                        std::unique_lock<std::mutex> lock(s->mutex);
                        s->sleepers.fetch_add(1);
                        s->start.wait(
                            lock, [&] { return s->quit.load() || s->generation.load() != seen; });
                        s->sleepers.fetch_sub(1);
                        break;
                    }
                }
                if (s->quit.load(std::memory_order_acquire)) {
                    return;
                }
                seen = s->generation.load();
                // Join only a job the caller has not closed: it waits for
                // every worker it counted in, and for no other.
                s->active.fetch_add(1);
                if (s->open.load()) {
                    s->job(s->data, worker);
                }
                s->active.fetch_sub(1);
            }
        });
    }
}

WorkerPool::~WorkerPool() {
    Wait();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->quit.store(true);
    }
    state_->start.notify_all();
    for (std::thread& t : state_->threads) {
        t.join();
    }
}

void WorkerPool::Run(void (*job)(void* data, int worker), void* data) {
    Start(job, data);
    Wait();
}

void WorkerPool::Start(void (*job)(void* data, int worker), void* data) {
    State* s = state_.get();
    // No worker is inside a job here, so these plain writes race with nobody;
    // a worker reads them only after it sees open.
    s->job = job;
    s->data = data;
    s->pending = true;
    if (threads_ == 1) {
        return;
    }
    s->open.store(true);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->generation.fetch_add(1);
    }
    if (s->sleepers.load() > 0) {
        s->start.notify_all();
    }
}

void WorkerPool::Wait() {
    State* s = state_.get();
    if (!s->pending) {
        return;
    }
    s->pending = false;
    s->job(s->data, 0);
    if (threads_ == 1) {
        return;
    }
    // The job's work is all taken once the caller's share returns; workers
    // that have not started by now are not waited for.
    s->open.store(false);
    for (int i = 0; s->active.load() != 0; ++i) {
        if (i < 4096) {
            VELMORA_PAUSE();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace raster_detail
