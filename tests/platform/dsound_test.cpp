// DirectSound: buffer creation rules, and static buffers mixed into the
// backend's stream with their frequency, pan and volume, at the stream's pace
// on a test clock (headless: no sound device).
#include "platform/dsound/dsound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/base/clock.h"
#include "tests/support/headless.h"

namespace {

// This initialiser runs before main's tests do, so headless mode is chosen before any SetUp here
// reaches backend::Init.
const bool kHeadless = test_support::UseHeadless();
// Time in microseconds, since AdvanceMs adds 1000 for each millisecond. It is atomic so that the
// clock source may be read from another thread while the test moves it on.
std::atomic<uint64_t> gNow{0};

// The last two fields follow from the others: 22,050 Hz mono at 16 bits gives a block of 2 bytes
// and 44,100 bytes a second.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

class DirectSoundTest : public testing::Test {
  protected:
    // The test clock is in place before the backend starts, so the stream is paced by gNow and not
    // by real time.
    void SetUp() override {
        gNow = 1000000;
        base_clock::SetSource([] { return gNow.load(); });
        backend::Init();
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
        // A frame is a left and a right sample, hence 2 * frames values. The lock guards out
        // against the test thread, which polls it in AdvanceMs and reads it in Last.
        backend::SetAudioTap([this](backend::AudioStreamId, const void* data, int frames) {
            std::lock_guard<std::mutex> g(lock);
            const auto* s = static_cast<const int16_t*>(data);
            out.insert(out.end(), s, s + 2 * frames);
        });
    }
    // The tap captures this, so it has to be removed before the fixture with its lock and vector
    // is destroyed.
    void TearDown() override {
        if (ds) {
            ds->Release();
        }
        backend::SetAudioTap(nullptr);
        base_clock::SetSource(nullptr);
    }

    // A static buffer of 16-bit mono frames, all of one value.
    ComPtr<IDirectSoundBuffer> Constant(DWORD rate, int16_t value, DWORD frames) {
        const WAVEFORMATEX f = Pcm(rate, 1, 16);
        DSBUFFERDESC d;
        d.dwSize = sizeof(d);
        // The three control flags are needed by the tests that change frequency, pan and volume;
        // DirectSound refuses those calls on a buffer made without them.
        d.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        d.dwBufferBytes = frames * 2;
        d.lpwfxFormat = &f;
        ComPtr<IDirectSoundBuffer> b;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, b.ReleaseAndGetAddressOf(), nullptr), DS_OK);
        void* p = nullptr;
        DWORD n = 0;
        // A lock from offset 0 over the whole size cannot wrap around the end, so no second region
        // is asked for.
        EXPECT_EQ(b->Lock(0, d.dwBufferBytes, &p, &n, nullptr, nullptr, 0), DS_OK);
        for (DWORD i = 0; i < frames; ++i) {
            static_cast<int16_t*>(p)[i] = value;
        }
        EXPECT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
        return b;
    }

    // Runs the clock on by ms and waits for every buffer due by then: the
    // stream gives one at unpause (the first Play) and one each 10 ms after.
    void AdvanceMs(int ms) {
        // The total is kept, not just this step, because out is never cleared: after 100 ms it
        // must hold 11 buffers of 882 samples, 9702 in all.
        elapsedMs += ms;
        gNow += uint64_t(ms) * 1000;
        const size_t want = size_t(1 + elapsedMs / 10) * 441 * 2;
        // The deadline uses the real clock, as gNow stands still while this loop waits.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (out.size() >= want) {
                    // More samples than are due means that the stream ran ahead of the test clock,
                    // which is as much a failure as falling behind.
                    ASSERT_EQ(out.size(), want);
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stream did not keep pace";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The last mixed frame (left, right).
    std::pair<int, int> Last() {
        // Needs at least one mixed buffer in out, so call it after Play and AdvanceMs.
        std::lock_guard<std::mutex> g(lock);
        return {out[out.size() - 2], out[out.size() - 1]};
    }

    IDirectSound* ds = nullptr;
    int elapsedMs = 0;
    std::mutex lock;
    std::vector<int16_t> out;
};

TEST_F(DirectSoundTest, RefusesWhatItCannotMix) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        DWORD bytes;
        HRESULT code;
    } cases[] = {
        {"24-bit", Pcm(22050, 1, 24), 300, DSERR_BADFORMAT},
        {"three channels", Pcm(22050, 3, 16), 600, DSERR_BADFORMAT},
        {"rate 50", Pcm(50, 1, 16), 100, DSERR_BADFORMAT},
        {"no bytes", Pcm(22050, 1, 16), 0, DSERR_INVALIDPARAM},
        {"too many bytes", Pcm(22050, 1, 16), DSBSIZE_MAX + 1, DSERR_INVALIDPARAM},
    };
    cases[0].format.wFormatTag = WAVE_FORMAT_PCM;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DSBUFFERDESC d;
        d.dwSize = sizeof(d);
        d.dwFlags = DSBCAPS_STATIC;
        d.dwBufferBytes = c.bytes;
        d.lpwfxFormat = &c.format;
        // Starts as a non-null dummy, so the null check below proves that a refused creation
        // clears the caller's pointer.
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), c.code);
        EXPECT_EQ(b, nullptr);
    }
    WAVEFORMATEX adpcm = Pcm(22050, 1, 16);
    adpcm.wFormatTag = 2;
    DSBUFFERDESC d;
    d.dwSize = sizeof(d);
    d.dwBufferBytes = 100;
    d.lpwfxFormat = &adpcm;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_BADFORMAT);

    ComPtr<IDirectSoundBuffer> ok = Constant(22050, 1, 100);
    void* p = nullptr;
    DWORD n = 0;
    // The buffer has 200 bytes; offset 100 plus 101 bytes ends one byte past it.
    EXPECT_EQ(ok->Lock(100, 101, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // With DSBLOCK_ENTIREBUFFER the byte count of 0 is ignored and all 200 bytes are locked.
    EXPECT_EQ(ok->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n, 200u);
    void* q = nullptr;
    DWORD m = 0;
    EXPECT_EQ(ok->Lock(0, 2, &q, &m, nullptr, nullptr, 0), DSERR_INVALIDCALL)
        << "one lock at a time";
    EXPECT_EQ(ok->Unlock(p, n, nullptr, 0), DS_OK);
    // Each of these values lies one step outside its range: 100 Hz is the lowest frequency, 10000
    // the rightmost pan and 0 the loudest volume.
    EXPECT_EQ(ok->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(ok->SetPan(10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(ok->SetVolume(1), DSERR_INVALIDPARAM);
}

// One channel of 8000 at 22,050 Hz, mixed into 44.1 kHz stereo.
TEST_F(DirectSoundTest, MixesWithVolumeAndPanAtThePaceOfTheClock) {
    ComPtr<IDirectSoundBuffer> b = Constant(22050, 8000, 22050);  // one second
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    AdvanceMs(100);
    auto [l, r] = Last();
    EXPECT_EQ(l, 8000);
    EXPECT_EQ(r, 8000);
    DWORD play = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    // 11 buffers of 441 frames at half a source frame each: 2,425.5 frames.
    EXPECT_EQ(play, 2u * 2425);

    ASSERT_EQ(b->SetVolume(-600), DS_OK);  // -6 dB
    AdvanceMs(10);
    // Volume counts hundredths of a decibel, so -600 scales by 10^(-6/20), about 0.501, and 8000
    // becomes about 4009.5. The tolerance of 1 leaves the rounding open.
    EXPECT_NEAR(Last().first, 8000 * std::pow(10.0, -0.3), 1);
    ASSERT_EQ(b->SetVolume(0), DS_OK);
    ASSERT_EQ(b->SetPan(DSBPAN_RIGHT), DS_OK);
    AdvanceMs(10);
    std::tie(l, r) = Last();
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 8000);
    // Pan turns down only the far side: 20 dB is a factor of 0.1, so right falls to 800 while left
    // stays at 8000.
    ASSERT_EQ(b->SetPan(-2000), DS_OK);  // right 20 dB down
    AdvanceMs(10);
    std::tie(l, r) = Last();
    EXPECT_EQ(l, 8000);
    EXPECT_EQ(r, 800);

    // Twice the frequency runs through the buffer twice as fast.
    ASSERT_EQ(b->SetPan(0), DS_OK);
    ASSERT_EQ(b->SetFrequency(44100), DS_OK);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    AdvanceMs(100);
    DWORD later = 0;
    ASSERT_EQ(b->GetCurrentPosition(&later, nullptr), DS_OK);
    // Ten buffers of 441 frames now take one source frame per output frame. Taking the difference
    // leaves out what was played at the old rate.
    EXPECT_EQ(later - play, 2u * 4410);

    // Two buffers add up; a buffer that is not looping stops at its end.
    ComPtr<IDirectSoundBuffer> second = Constant(44100, 1000, 441);
    ASSERT_EQ(second->Play(0, 0, 0), DS_OK);
    AdvanceMs(10);
    EXPECT_EQ(Last().first, 9000);
    AdvanceMs(20);
    EXPECT_EQ(Last().first, 8000);
    // Starts non-zero, so the 0 below must have been written by GetStatus.
    DWORD status = 1;
    ASSERT_EQ(second->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(b->Stop(), DS_OK);
    AdvanceMs(20);
    EXPECT_EQ(Last().first, 0);
}

TEST_F(DirectSoundTest, LoopingWrapsAndReleaseLeavesTheMix) {
    ComPtr<IDirectSoundBuffer> b = Constant(44100, -5000, 100);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // 21 buffers need 9261 frames from a buffer of 100, so the loop wraps many times before the
    // last frame is checked.
    AdvanceMs(200);
    EXPECT_EQ(Last().second, -5000);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // Drops the test's reference while the buffer is still looping; the mix must fall silent
    // without a Stop.
    b.Reset();
    AdvanceMs(20);
    EXPECT_EQ(Last().second, 0);
}

TEST(MmioFourcc, PacksAndPads) {
    // The first character goes into the lowest byte: 'R' is 0x52 and the last 'F' is 0x46 at the
    // top. Shorter strings are filled up with spaces, as the next check shows.
    EXPECT_EQ(mmioStringToFOURCCA("RIFF", 0), 0x46464952u);
    EXPECT_EQ(mmioStringToFOURCCA("fmt", 0), mmioStringToFOURCCA("fmt ", 0));
    EXPECT_EQ(mmioStringToFOURCCA("data", MMIO_TOUPPER), mmioStringToFOURCCA("DATA", 0));
}

}  // namespace
