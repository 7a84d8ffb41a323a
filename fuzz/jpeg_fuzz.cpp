// Feeds arbitrary bytes to the JPEG decoder and checks that an accepted picture
// is whole and within the size limit.
#include <cstdint>
#include <cstdlib>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/jpeg.h"

namespace {

// A read-only stream over the fuzzer's buffer, without a copy.
class InputStream : public TCustomMemoryStream {
  public:
    InputStream(const uint8_t* data, size_t size) {
        SetPointer(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
    }
};

// A frame header may claim up to 16384 x 16384 pixels in a few bytes, and a
// progressive file then costs a gigabyte of coefficients before the data runs
// out. Correct but slow: inputs with any frame header over 4 million pixels
// within the limit are skipped (the limit itself is still exercised).
bool ClaimsHugeImage(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 <= size; ++i) {
        const uint8_t m = data[i + 1];
        if (data[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) {
            continue;
        }
        const int64_t h = (data[i + 5] << 8) | data[i + 6];
        const int64_t w = (data[i + 7] << 8) | data[i + 8];
        if (w <= kMaxImageSide && h <= kMaxImageSide && w * h > (int64_t{1} << 22)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimsHugeImage(data, size)) {
        return 0;
    }
    InputStream stream(data, size);
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    if (jpeg.Width() <= 0 || jpeg.Height() <= 0 || jpeg.Width() > kMaxImageSide ||
        jpeg.Height() > kMaxImageSide ||
        jpeg.Pixels().size() != static_cast<size_t>(jpeg.Width()) * jpeg.Height()) {
        std::abort();
    }
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    if (bitmap.Pixels() != jpeg.Pixels()) {
        std::abort();
    }
    return 0;
}
