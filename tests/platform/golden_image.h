// Golden images of the Direct3D tests: binary PPM files in tests/fixtures/d3d,
// compared per channel with a tolerance, allowing a few pixels past it
// (rounding on an edge). With VELMORA_UPDATE_GOLDEN=1 the comparison writes
// the image instead; look at every rewritten image before keeping it.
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

inline std::string Path(const std::string& name) {
    return std::string(VELMORA_FIXTURES) + "/d3d/" + name + ".ppm";
}

inline bool Updating() {
    const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
    return update != nullptr && std::strcmp(update, "1") == 0;
}

// rgb holds w * h pixels of three bytes, top row first.
inline bool WritePPM(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return out.good();
}

// Reads a P6 file of 8-bit channels no larger than 4096 x 4096; false when the
// header is not that or the file holds fewer bytes than the header claims.
inline bool ReadPPM(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    w = h = 0;
    if (!(in >> magic >> w >> h >> maxValue) || magic != "P6" || maxValue != 255 || w <= 0 ||
        h <= 0 || w > 4096 || h > 4096) {
        return false;
    }
    in.get();  // the single white space after the header
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(rgb.size());
}

// Compares against the golden `name`; on a mismatch the image drawn is left
// in the test's temporary directory as <name>.actual.ppm.
inline void Expect(const std::vector<uint8_t>& rgb, int w, int h, const std::string& name,
                   int tolerance = 3, int allowedBad = 4) {
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3) << name;
    const std::string path = Path(name);
    if (Updating()) {
        ASSERT_TRUE(WritePPM(path, w, h, rgb)) << path;
        return;
    }
    int goldenW = 0, goldenH = 0;
    std::vector<uint8_t> golden;
    ASSERT_TRUE(ReadPPM(path, goldenW, goldenH, golden)) << "missing golden " << path;
    ASSERT_EQ(goldenW, w) << name;
    ASSERT_EQ(goldenH, h) << name;
    int bad = 0;
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        int pixelWorst = 0;
        for (size_t c = 0; c < 3; ++c) {
            pixelWorst = std::max(pixelWorst, std::abs(int(rgb[i + c]) - int(golden[i + c])));
        }
        bad += pixelWorst > tolerance ? 1 : 0;
        worst = std::max(worst, pixelWorst);
    }
    EXPECT_LE(bad, allowedBad) << name << ": pixels past the tolerance of " << tolerance
                               << " (largest difference " << worst << ")";
    if (bad > allowedBad) {
        const std::string actual = ::testing::TempDir() + name + ".actual.ppm";
        if (WritePPM(actual, w, h, rgb)) {
            ADD_FAILURE() << "image drawn: " << actual;
        }
    }
}

}  // namespace golden_image
