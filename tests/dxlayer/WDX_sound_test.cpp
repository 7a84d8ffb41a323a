// The wave sound buffers: real files made by sox, hand-made headers for each
// rule of the RIFF walk, DirectSound refusing a buffer, the list mode, and
// StartAll/StopAll.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"

namespace {

// Namespace-scope initialisation runs before main, so the installer has been called before any
// test body starts.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the byte order of the machine: 0x01020304 goes in as 04 03 02 01, which
// is how RIFF stores its numbers.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The size field counts the body without its pad byte, so a 3-byte body gives 8 + 3 + 1 = 12 bytes
// in the file but a stored size of 3. Passing pad as false leaves an odd chunk unaligned, for the
// malformed cases. The id must have at least four characters.
void Chunk(Bytes& b, const char* id, const Bytes& body, bool pad = true) {
    b.insert(b.end(), id, id + 4);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) {
        b.push_back(0);
    }
}
// A "fmt " body: PCM unless tag says otherwise; extra bytes after the 16.
Bytes Fmt(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t tag = 1, Bytes extra = {}) {
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    // Bytes per second: 22050 Hz, 2 channels and 16 bits give 88200. The next field, the size of
    // one frame, is 4 for the same format.
    Put32(f, rate * channels * bits / 8);
    Put16(f, static_cast<uint16_t>(channels * bits / 8));
    Put16(f, bits);
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}
// "RIFF", the size of what follows, "WAVE", the chunks.
Bytes Riff(const Bytes& chunks, int sizeError = 0) {
    Bytes b = {'R', 'I', 'F', 'F'};
    // The 4 counts the "WAVE" tag, which the RIFF size includes while leaving out its own 8 bytes.
    // With 432 bytes of chunks the field holds 436 and the file is 444 bytes long. A nonzero
    // sizeError makes the field disagree with the file.
    Put32(b, static_cast<uint32_t>(chunks.size() + 4 + sizeError));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
// Neighbouring bytes differ, and because 7 is odd the pattern repeats only after 256 bytes. A copy
// that starts a few bytes early or late therefore fails the comparison.
Bytes Samples(size_t n) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return s;
}

class SoundTest : public testing::Test {
  protected:
    void SetUp() override { dir = testing::TempDir(); }

    std::string Write(const std::string& name, const Bytes& b) {
        const std::string path = dir + name;
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the caller opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The buffer's bytes, read back through a lock.
    static Bytes BufferBytes(TWDirectSoundBasicBuffer& b) {
        void* p = nullptr;
        DWORD n = 0;
        // DSBLOCK_ENTIREBUFFER makes DirectSound ignore the byte count, and a lock from offset 0
        // cannot wrap, so the second pointer and length are not needed. The check is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(b.SoundBuffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        Bytes out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
        b.SoundBuffer->Unlock(p, n, nullptr, 0);
        return out;
    }

    test_support::TLayerForm form{
        [](test_support::TLayerForm& f) { f.DX->DisableDirectSound = false; }};
    // Must stay declared after form, since members are initialised in declaration order and this
    // one reads form.DX.
    TWDirectX* dx = form.DX;
    std::string dir;
};

TEST_F(SoundTest, WavesMadeBySoxLoadWithTheirFormatAndSamples) {
    struct Case {
        const char* name;
        int rate, channels, bits;
    } cases[] = {
        {"stereo16.wav", 22050, 2, 16}, {"mono8.wav", 11025, 1, 8}, {"mono16.wav", 44100, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        // The path is put in single quotes for the shell, so a temporary directory containing a
        // quote would break the command. The tone lasts half a second, which fixes the sample
        // count expected below.
        const std::string cmd = "sox -q -n -r " + std::to_string(c.rate) + " -c " +
                                std::to_string(c.channels) + " -b " + std::to_string(c.bits) +
                                " -e " + (c.bits == 8 ? "unsigned" : "signed") + " '" + path +
                                "' synth 0.5 sine 440";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Bytes file = Read(path);

        TWDirectSoundBasicBuffer b(nullptr);
        b.Start(dx, path);
        ASSERT_TRUE(b.Active());
        EXPECT_EQ(b.WaveFormat.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(b.WaveFormat.nChannels, c.channels);
        EXPECT_EQ(b.WaveFormat.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(b.WaveFormat.wBitsPerSample, c.bits);
        const uint32_t frame = uint32_t(c.channels * c.bits / 8);
        // SampleCount counts frames, not single channel values: 22050 Hz stereo gives 11025. At
        // 11025 Hz the integer division gives 5512.
        EXPECT_EQ(b.SampleCount, uint32_t(c.rate / 2));
        EXPECT_EQ(b.WaveDataSize, b.SampleCount * frame);
        ASSERT_LE(b.WaveDataOffset + b.WaveDataSize, file.size());
        // The chunk id sits 8 bytes before the samples, ahead of the 4-byte size. This shows that
        // the offset points just past a real data header, wherever sox placed it.
        EXPECT_EQ(std::memcmp(file.data() + b.WaveDataOffset - 8, "data", 4), 0);
        EXPECT_FALSE(b.Stream) << "closed once Start is done";
        const Bytes held = BufferBytes(b);
        EXPECT_EQ(held, Bytes(file.begin() + b.WaveDataOffset,
                              file.begin() + b.WaveDataOffset + b.WaveDataSize));
        WAVEFORMATEX f{};
        ASSERT_EQ(b.SoundBuffer->GetFormat(&f, sizeof(f), nullptr), DS_OK);
        EXPECT_EQ(f.nAvgBytesPerSec, uint32_t(c.rate) * frame);
        b.Stop();
        EXPECT_FALSE(b.Active());
        EXPECT_FALSE(b.SoundBuffer);
    }
}

TEST_F(SoundTest, TheHeaderRules) {
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    auto chunk = [](const char* id, const Bytes& body, bool pad = true) {
        Bytes b;
        Chunk(b, id, body, pad);
        return b;
    };
    // A size near the top of the 32-bit range also tests the bounds arithmetic. The body starts at
    // 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, which would look as if it fitted in the
    // file.
    Bytes hugeData = {'d', 'a', 't', 'a'};
    Put32(hugeData, 0xFFFFFFF0u);
    Bytes hugeFmt = {'f', 'm', 't', ' '};
    Put32(hugeFmt, 0x7FFFFFFFu);
    // The offsets add up from the file layout: 12 for the RIFF header, 8 + 16 for fmt and 8 for
    // the data header make 44. Four extra fmt bytes move it to 48. A 12-byte fact chunk and a
    // 12-byte padded LIST chunk move it to 68.
    struct Case {
        const char* what;
        Bytes file;
        bool loads;
        uint32_t offset;
    } cases[] = {
        {"44-byte header",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), chunk("data", Samples(400))})), true, 44},
        {"18-byte fmt with cbSize, then more",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16, 1, {0x34, 0x12, 9, 9})),
                   chunk("data", Samples(400))})),
         true, 48},
        {"fact and an odd chunk, padded",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), chunk("fact", {1, 0, 0, 0}),
                   chunk("LIST", {1, 2, 3}), chunk("data", Samples(400))})),
         true, 68},
        {"RIFF size one off",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), chunk("data", Samples(400))}), 1), false, 0},
        {"not PCM", Riff(cat({chunk("fmt ", Fmt(22050, 2, 16, 3)), chunk("data", Samples(400))})),
         false, 0},
        {"data before fmt",
         Riff(cat({chunk("data", Samples(400)), chunk("fmt ", Fmt(22050, 2, 16))})), false, 0},
        {"no data chunk", Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), chunk("LIST", Samples(40))})),
         false, 0},
        {"data longer than the file",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), hugeData, Samples(16)})), false, 0},
        {"fmt longer than the file", Riff(cat({hugeFmt, Samples(64)})), false, 0},
        {"odd chunk whose pad is missing",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), chunk("LIST", {7}, false)})), false, 0},
        {"cut inside a chunk header",
         Riff(cat({chunk("fmt ", Fmt(22050, 2, 16)), Bytes{'d', 'a', 't'}})), false, 0},
        {"sample rate 0", Riff(cat({chunk("fmt ", Fmt(0, 2, 16)), chunk("data", Samples(400))})),
         false, 0},
        {"only RIFF", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0},
        {"empty", Bytes{}, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number in the name is the row's index. The checks after the loop reopen case0.wav
        // and case1.wav, so the first two rows must keep their places.
        const std::string path = Write("case" + std::to_string(n++) + ".wav", c.file);
        TWDirectSoundBasicBuffer b(nullptr);
        b.Start(dx, path);
        EXPECT_EQ(b.Active(), c.loads);
        // The same dx serves every row, so an error left by an earlier row would show up here too.
        EXPECT_EQ(dx->LastError, "") << "header failures are not reported";
        if (c.loads) {
            EXPECT_EQ(b.WaveDataOffset, c.offset);
            EXPECT_EQ(b.WaveDataSize, 400u);
            // The rows that load are all 16-bit stereo, so 400 bytes at 4 bytes a frame make 100
            // samples.
            EXPECT_EQ(b.SampleCount, 100u);
            EXPECT_EQ(BufferBytes(b), Samples(400));
        } else {
            EXPECT_FALSE(b.SoundBuffer);
        }
    }
    // The 18-byte chunk filled cbSize; the 16-byte one left it 0.
    TWDirectSoundBasicBuffer longFmt(nullptr);
    longFmt.Start(dx, dir + "case1.wav");
    EXPECT_EQ(longFmt.WaveFormat.cbSize, 0x1234);
    TWDirectSoundBasicBuffer shortFmt(nullptr);
    shortFmt.Start(dx, dir + "case0.wav");
    EXPECT_EQ(shortFmt.WaveFormat.cbSize, 0);
}

TEST_F(SoundTest, DirectSoundRefusingIsReportedAndLeavesTheBufferInactive) {
    Bytes chunks;
    // The header is well formed PCM, with 300 bytes making 100 frames of 3 bytes. The refusal
    // therefore comes from creating the buffer at 24 bits, not from the RIFF walk.
    Chunk(chunks, "fmt ", Fmt(22050, 1, 24));
    Chunk(chunks, "data", Samples(300));
    const std::string path = Write("deep.wav", Riff(chunks));
    dx->ExceptionIgnore = true;
    TWDirectSoundBasicBuffer b(nullptr);
    EXPECT_NO_THROW(b.Start(dx, path));
    EXPECT_FALSE(b.Active());
    // Nothing stands before the "\r", so the report carries the DirectSound text without a
    // heading.
    EXPECT_EQ(dx->LastError, "\r" + DirectSoundErrorText(DSERR_BADFORMAT));

    TWDirectSoundBasicBuffer missing(nullptr);
    missing.Start(dx, dir + "nothing-here.wav");
    EXPECT_FALSE(missing.Active());
}

TEST_F(SoundTest, ListModeMakesOneBufferPerLineAndStopFreesThem) {
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(11025, 1, 8));
    // An odd length, so the file carries a pad byte. The count of 101 checked below shows that the
    // pad is not taken for a sample.
    Chunk(chunks, "data", Samples(101));
    const std::string good = Write("good.wav", Riff(chunks));
    // Declared ahead of owner because the callback assigns it. The form passed to the constructor
    // owns the component, so the test does not delete it.
    TWDirectSoundBuffer* sound = nullptr;
    test_support::TLayerForm owner([&](test_support::TLayerForm& f) {
        f.DX->DisableDirectSound = false;
        sound = new TWDirectSoundBuffer(&f);
        sound->SimpleBuffer = false;
        TStringList lines;
        lines.Add(good);
        lines.Add(dir + "missing.wav");
        lines.Add(good);
        sound->SetWaves(lines);
    });
    owner.DX->StartAll();
    ASSERT_TRUE(owner.DX->Active());
    ASSERT_TRUE(sound->Active());
    ASSERT_TRUE(sound->Buffers);
    // The missing file still takes a slot, so a buffer's index matches its line in the list. Its
    // buffer is merely inactive and does not stop the third line from loading.
    ASSERT_EQ(sound->Buffers->size(), 3u);
    EXPECT_TRUE((*sound->Buffers)[0]->Active());
    EXPECT_FALSE((*sound->Buffers)[1]->Active());
    EXPECT_TRUE((*sound->Buffers)[2]->Active());
    EXPECT_EQ((*sound->Buffers)[0]->SampleCount, 101u);
    const int components = sound->ComponentCount();
    // The list is emptied before stopping, so the buffers have to be freed by what was created and
    // not by the current number of lines. The component count then drops by three.
    sound->Waves().Clear();
    owner.DX->StopAll();
    EXPECT_FALSE(sound->Active());
    EXPECT_FALSE(sound->Buffers);
    EXPECT_EQ(sound->ComponentCount(), components - 3);

    // Simple mode keeps its one buffer and only stops it.
    sound->SimpleBuffer = true;
    sound->SimpleWave = good;
    owner.DX->StartAll();
    EXPECT_TRUE(sound->Buffer->Active());
    owner.DX->StopAll();
    EXPECT_FALSE(sound->Buffer->Active());
    EXPECT_NE(sound->Buffer, nullptr);
}

}  // namespace
