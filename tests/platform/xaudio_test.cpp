// TXaudioPlayer with its two modules and the game's music, headless: the
// output plays into nothing on a clock the test moves, and the test reads the
// samples that went out.
#include "platform/xaudio/xaudio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/backend/backend.h"
#include "platform/base/clock.h"
#include "platform/vcl/forms.h"
#include "platform/win/library.h"
#include "platform/xaudio/xaudio_modules.h"
#include "tests/support/headless.h"
#include "tools/datagen/datagen.h"

namespace {

const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

const std::string kRun = VELMORA_RUN_DIR;
// The game's own spelling of the path, relative to its folder.
const std::string kMusic = kRun + "\\musik\\musik.mp3";

std::atomic<uint64_t> gNow{0};

class Player : public testing::Test {
  protected:
    void SetUp() override {
        gNow = 5000000;
        base_clock::SetSource([] { return gNow.load(); });
        backend::SetAudioTap([this](backend::AudioStreamId id, const void* data, int frames) {
            // Kept per stream: the first buffer may go out before Play has
            // told the test which stream is the player's.
            std::lock_guard<std::mutex> guard(lock_);
            const auto* s = static_cast<const int16_t*>(data);
            std::vector<int16_t>& out = out_[id];
            out.insert(out.end(), s, s + static_cast<size_t>(frames) * 2);
        });
        // The modules by the bare names the game uses: found in the current
        // folder when they are not beside the test program.
        ASSERT_EQ(::getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(::chdir(kRun.c_str()), 0);
        player_ = std::make_unique<TXaudioPlayer>(nullptr);
        EXPECT_EQ(player_->XaudioPath, "xaudio.dll");
        player_->OnNotifyPlayerState = [this](TXaudioPlayer* sender, int state) {
            EXPECT_EQ(sender, player_.get());
            states_.push_back(state);
        };
        player_->OutputModuleRegister("xa_dsound_output.dll");
        player_->SetOutputName("/dev/dsound/0");
        player_->InputOpen(kMusic);
        ASSERT_TRUE(player_->HasTrack());
    }
    void TearDown() override {
        player_.reset();
        backend::SetAudioTap(nullptr);
        base_clock::SetSource(nullptr);
        Application->ProcessMessages();
        ASSERT_EQ(::chdir(cwd_), 0);
    }

    void Play() {
        player_->Play();
        std::lock_guard<std::mutex> guard(lock_);
        stream_ = player_->OutputStream();
        ASSERT_NE(stream_, 0u);
        ASSERT_TRUE(backend::AudioStreamIsPaced(stream_));
    }

    // Moves the clock and waits until the output has taken every buffer due.
    void Advance(uint64_t ms) {
        advancedMs_ += ms;
        gNow += ms * 1000;
        const size_t due = (advancedMs_ * 44100 / 1000 / 1024 + 1) * 1024 * 2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Taken() < due && player_->Playing()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "output stalled";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    size_t Taken() {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = out_.find(stream_);
        return it == out_.end() ? 0 : it->second.size();
    }
    std::vector<int16_t> Out() {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = out_.find(stream_);
        return it == out_.end() ? std::vector<int16_t>{} : it->second;
    }

    std::unique_ptr<TXaudioPlayer> player_;
    std::vector<int> states_;
    uint64_t advancedMs_ = 0;

  private:
    char cwd_[4096] = {};
    std::mutex lock_;
    backend::AudioStreamId stream_ = 0;
    std::map<backend::AudioStreamId, std::vector<int16_t>> out_;
};

// The whole track, read straight from the decoder module without seeking.
const std::vector<int16_t>& Reference() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> all;
        HMODULE m = LoadLibrary((kRun + "/xaudio.dll").c_str());
        auto open = reinterpret_cast<XaDecoderOpenProc>(GetProcAddress(m, kXaDecoderOpen));
        auto read = reinterpret_cast<XaDecoderReadProc>(GetProcAddress(m, kXaDecoderRead));
        auto close = reinterpret_cast<XaDecoderCloseProc>(GetProcAddress(m, kXaDecoderClose));
        XaTrackInfo info;
        void* track = open((kRun + "/musik/musik.mp3").c_str(), &info);
        std::vector<int16_t> buf(8192 * 2);
        for (int32_t got; (got = read(track, buf.data(), 8192)) > 0;) {
            all.insert(all.end(), buf.begin(), buf.begin() + got * 2);
        }
        close(track);
        FreeLibrary(m);
        return all;
    }();
    return pcm;
}

TEST_F(Player, OpensTheTrackGaplessAndStopped) {
    EXPECT_EQ(player_->TrackRate(), 44100);
    EXPECT_EQ(player_->InputLength(), kMusicTotalSamples);
    EXPECT_EQ(Reference().size(), static_cast<size_t>(kMusicTotalSamples) * 2);
    EXPECT_FALSE(player_->Playing());
    EXPECT_EQ(player_->OutputStream(), 0u) << "nothing opened before Play";
}

// The game's two loop points land on their frame, which the output then
// plays sample for sample.
TEST_F(Player, SeeksLandOnTheirFrame) {
    const std::vector<int16_t>& ref = Reference();
    const int64_t length = player_->InputLength();
    Play();
    // The buffer due at once has gone out before the seek, so everything
    // counted from here on comes after it.
    Advance(0);
    size_t from = 0;
    for (int offset : {398, 425}) {
        player_->InputSeek(offset, 10000);
        const int64_t expected = length * offset / 10000;
        EXPECT_NEAR(player_->InputPosition(), expected, 1152) << offset;
        const size_t start = Taken();
        Advance(200);
        const std::vector<int16_t> out = Out();
        ASSERT_GE(out.size(), start + 4096 * 2);
        // Where the first buffer after the seek matches the track.
        int64_t best = -1;
        for (int64_t at = expected - 2304; at <= expected + 2304; ++at) {
            if (std::equal(out.begin() + start, out.begin() + start + 4096 * 2,
                           ref.begin() + at * 2)) {
                best = at;
                break;
            }
        }
        ASSERT_GE(best, 0) << "no matching frame near " << expected;
        EXPECT_LE(std::abs(best - expected), 1152) << offset;
        if (offset == 425) {
            EXPECT_EQ(best, kMusicIntroSamples) << "the loop lands on the body's first beat";
        }
        from = start;
    }
    EXPECT_GT(from, 0u);
    player_->InputSeek(0, 1);
    EXPECT_EQ(player_->InputPosition(), 0);
    player_->InputSeek(3, 2);  // past the end: clamped
    EXPECT_EQ(player_->InputPosition(), length);
}

TEST_F(Player, ReportsTheEndOnceOnTheMainThread) {
    player_->InputSeek(9990, 10000);
    Play();
    Advance(1000);
    ASSERT_FALSE(player_->Playing());
    EXPECT_EQ(player_->InputPosition(), player_->InputLength());
    EXPECT_TRUE(states_.empty()) << "only the message loop raises the event";
    Application->ProcessMessages();
    Advance(3000);
    Application->ProcessMessages();
    EXPECT_EQ(states_, (std::vector<int>{XaudioStatePlaying, XaudioStateEnded}));

    // The game's rewind outside a race: back to the start, silent.
    player_->InputSeek(0, 1);
    Application->ProcessMessages();
    EXPECT_EQ(player_->InputPosition(), 0);
    EXPECT_FALSE(player_->Playing());
    // Each end is reported once: a second run to the end is a second report.
    player_->InputSeek(9995, 10000);
    Play();
    Advance(1000);
    Application->ProcessMessages();
    player_->Stop();
    Application->ProcessMessages();
    EXPECT_EQ(states_, (std::vector<int>{XaudioStatePlaying, XaudioStateEnded, XaudioStatePlaying,
                                         XaudioStateEnded}));
}

// A step from 0 to 100 reaches the output as a ramp: the gain between two
// loud samples never moves faster than one ramp step a frame.
TEST_F(Player, VolumeStepsAreRamped) {
    const std::vector<int16_t>& ref = Reference();
    player_->SetOutputVolume(-1, 0, -1);
    player_->InputSeek(3000, 10000);
    const int64_t first = player_->InputPosition();
    Play();
    Advance(100);
    player_->SetOutputVolume(-1, 100, -1);
    Advance(100);
    player_->Stop();
    const std::vector<int16_t> out = Out();
    ASSERT_GE(out.size(), 8u * 1024 * 2);
    constexpr double kStep = 1.0 / XaudioVolumeRampFrames;
    int silentFrames = 0, fullFrames = 0;
    int64_t lastAt = -1;
    double lastGain = 0;
    for (size_t k = 0; k < out.size() / 2; ++k) {
        const int16_t in = ref[(first + k) * 2];
        const int16_t got = out[k * 2];
        silentFrames += got == 0 && std::abs(in) > 2000 ? 1 : 0;
        fullFrames += got == in && std::abs(in) > 2000 ? 1 : 0;
        if (std::abs(in) < 2000) {
            continue;
        }
        const double gain = static_cast<double>(got) / in;
        ASSERT_GE(gain, -0.001) << "frame " << k;
        ASSERT_LE(gain, 1.001) << "frame " << k;
        if (lastAt >= 0) {
            ASSERT_LE(std::abs(gain - lastGain), (k - lastAt) * kStep + 1.0 / 2000)
                << "frame " << k;
        }
        lastAt = static_cast<int64_t>(k);
        lastGain = gain;
    }
    EXPECT_GT(silentFrames, 100) << "the level 0 was reached";
    EXPECT_GT(fullFrames, 100) << "the level 100 was reached";
}

TEST(PlayerModules, AMissingOrBadModuleLeavesThePlayerSilentAndSaysSoOnce) {
    const std::string notAModule =
        testing::TempDir() + "velmora_not_a_module_" + std::to_string(::getpid()) + ".dll";
    std::ofstream(notAModule) << "not a shared object";
    struct Case {
        std::string decoder, output;
    } cases[] = {
        {"/nonexistent/xaudio.dll", kRun + "/xa_dsound_output.dll"},
        {kRun + "/xaudio.dll", "/nonexistent/xa_dsound_output.dll"},
        {notAModule, kRun + "/xa_dsound_output.dll"},
        // The decoder's module offers no output exports.
        {kRun + "/xaudio.dll", kRun + "/xaudio.dll"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        {
            TXaudioPlayer player(nullptr);
            player.XaudioPath = c.decoder;
            player.OutputModuleRegister(c.output);
            for (int i = 0; i < 2; ++i) {
                player.InputOpen(kMusic);
                player.SetOutputVolume(-1, 50, -1);
                player.InputSeek(425, 10000);
                player.Play();
                player.Stop();
            }
            EXPECT_FALSE(player.Playing());
            EXPECT_EQ(player.OutputStream(), 0u);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const size_t line = log.find("TXaudioPlayer: ");
        ASSERT_NE(line, std::string::npos) << c.decoder << " " << c.output;
        EXPECT_EQ(log.find("TXaudioPlayer: ", line + 1), std::string::npos) << log;
        EXPECT_NE(log.find("without music"), std::string::npos) << log;
    }
    std::remove(notAModule.c_str());
}

}  // namespace
