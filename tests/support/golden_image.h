// Golden images: binary PPM (RGB) or PGM (one channel) files under
// tests/fixtures, compared per channel with a tolerance and a count of pixels
// allowed past it. With VELMORA_UPDATE_GOLDEN=1 (that value only) a
// comparison rewrites its file instead; tools/regenerate_golden.sh does that
// for every set. Look at every rewritten image before keeping it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace golden_image {

inline bool Updating() {
    const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
    return update != nullptr && std::strcmp(update, "1") == 0;
}

// `relative` is below tests/fixtures, e.g. "d3d/cube.ppm".
inline std::string FixturePath(const std::string& relative) {
    return std::string(VELMORA_FIXTURES) + "/" + relative;
}

// The rasteriser's and the device's sets: tests/fixtures/d3d/<name>.ppm.
inline std::string Path(const std::string& name) {
    return FixturePath("d3d/" + name + ".ppm");
}

// pixels holds w * h pixels of `channels` bytes (3: P6, 1: P5), top row first.
inline bool WritePNM(const std::string& path, int w, int h, int channels,
                     const std::vector<uint8_t>& pixels) {
    std::ofstream out(path, std::ios::binary);
    out << (channels == 1 ? "P5" : "P6") << "\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size()));
    return out.good();
}

inline bool WritePPM(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    return WritePNM(path, w, h, 3, rgb);
}

// Reads a P5 or P6 file of 8-bit channels no larger than 4096 x 4096; false
// when the header is not that or the file holds fewer bytes than it claims.
inline bool ReadPNM(const std::string& path, int& w, int& h, int& channels,
                    std::vector<uint8_t>& pixels) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    w = h = channels = 0;
    if (!(in >> magic >> w >> h >> maxValue) || (magic != "P6" && magic != "P5") ||
        maxValue != 255 || w <= 0 || h <= 0 || w > 4096 || h > 4096) {
        return false;
    }
    channels = magic == "P6" ? 3 : 1;
    in.get();  // the single white space after the header
    pixels.assign(static_cast<size_t>(w) * h * channels, 0);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return in.gcount() == static_cast<std::streamsize>(pixels.size());
}

inline bool ReadPPM(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    int channels = 0;
    return ReadPNM(path, w, h, channels, rgb) && channels == 3;
}

struct Difference {
    int bad = 0;    // pixels with a channel past the tolerance
    int worst = 0;  // the largest difference of any channel
};

// Compares pixels against the fixture file `relative` (or rewrites it when
// updating): at most allowedBad pixels may have a channel more than
// `tolerance` off. On a mismatch the image drawn is left in the test's
// temporary directory as <file>.actual.
inline Difference ExpectFile(const std::string& relative, const std::vector<uint8_t>& pixels, int w,
                             int h, int channels, int tolerance, int allowedBad) {
    Difference d;
    EXPECT_EQ(pixels.size(), static_cast<size_t>(w) * h * channels) << relative;
    if (pixels.size() != static_cast<size_t>(w) * h * channels) {
        return d;
    }
    const std::string path = FixturePath(relative);
    if (Updating()) {
        EXPECT_TRUE(WritePNM(path, w, h, channels, pixels)) << path;
        return d;
    }
    int goldenW = 0, goldenH = 0, goldenChannels = 0;
    std::vector<uint8_t> golden;
    if (!ReadPNM(path, goldenW, goldenH, goldenChannels, golden)) {
        ADD_FAILURE() << "missing golden " << path;
        return d;
    }
    if (goldenW != w || goldenH != h || goldenChannels != channels) {
        ADD_FAILURE() << relative << ": golden is " << goldenW << " x " << goldenH << " x "
                      << goldenChannels << ", drawn " << w << " x " << h << " x " << channels;
        return d;
    }
    for (size_t i = 0; i < pixels.size(); i += static_cast<size_t>(channels)) {
        int pixelWorst = 0;
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            pixelWorst = std::max(pixelWorst, std::abs(int(pixels[i + c]) - int(golden[i + c])));
        }
        d.bad += pixelWorst > tolerance ? 1 : 0;
        d.worst = std::max(d.worst, pixelWorst);
    }
    EXPECT_LE(d.bad, allowedBad) << relative << ": pixels past the tolerance of " << tolerance
                                 << " (largest difference " << d.worst << ")";
    if (d.bad > allowedBad) {
        std::string file = relative;
        std::replace(file.begin(), file.end(), '/', '_');
        const std::string actual = ::testing::TempDir() + file + ".actual";
        if (WritePNM(actual, w, h, channels, pixels)) {
            ADD_FAILURE() << "image drawn: " << actual;
        }
    }
    return d;
}

// An RGB image against tests/fixtures/d3d/<name>.ppm.
inline void Expect(const std::vector<uint8_t>& rgb, int w, int h, const std::string& name,
                   int tolerance = 3, int allowedBad = 4) {
    ExpectFile("d3d/" + name + ".ppm", rgb, w, h, 3, tolerance, allowedBad);
}

}  // namespace golden_image
