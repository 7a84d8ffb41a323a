// Feeds arbitrary bytes to the BMP reader and checks that an accepted bitmap is
// consistent: sizes in range, one pixel per position, indices within the table.
#include <cstdint>
#include <cstdlib>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

namespace {

// A read-only stream over the fuzzer's buffer, without a copy.
class InputStream : public TCustomMemoryStream {
  public:
    InputStream(const uint8_t* data, size_t size) {
        SetPointer(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
    }
};

uint32_t Le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// A few bytes of RLE may legally describe a 16384 x 16384 picture; decoding
// those is correct but slow, so inputs that claim more than 4 million pixels
// within the limit are skipped (the limit itself is still exercised).
bool ClaimsHugeImage(const uint8_t* data, size_t size) {
    if (size < 26) {
        return false;
    }
    int64_t w = 0, h = 0;
    if (Le(data + 14, 4) == 12) {
        w = Le(data + 18, 2);
        h = Le(data + 20, 2);
    } else {
        w = static_cast<int32_t>(Le(data + 18, 4));
        h = static_cast<int32_t>(Le(data + 22, 4));
        h = h < 0 ? -h : h;
    }
    return w <= kMaxImageSide && h <= kMaxImageSide && w * h > (int64_t{1} << 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimsHugeImage(data, size)) {
        return 0;
    }
    InputStream stream(data, size);
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    const size_t n = static_cast<size_t>(bitmap.Width()) * bitmap.Height();
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || bitmap.Width() > kMaxImageSide ||
        bitmap.Height() > kMaxImageSide || bitmap.Pixels().size() != n) {
        std::abort();
    }
    if (bitmap.BitsPerPixel() <= 8) {
        if (bitmap.Indices().size() != n || bitmap.ColorTable().empty() ||
            bitmap.ColorTable().size() > (size_t{1} << bitmap.BitsPerPixel())) {
            std::abort();
        }
        for (uint8_t i : bitmap.Indices()) {
            if (i >= bitmap.ColorTable().size()) {
                std::abort();
            }
        }
    }
    // Reading back one pixel through the canvas touches the same store.
    if (bitmap.Canvas()->Pixel(bitmap.Width() - 1, bitmap.Height() - 1) == clInvalid) {
        std::abort();
    }
    return 0;
}
