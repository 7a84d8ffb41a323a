// Feeds arbitrary bytes to the TGA reader, in both of its modes for data that
// ends early, and checks that an accepted image is whole.
#include <cstdint>
#include <cstdlib>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"

namespace {

// A read-only stream over the fuzzer's buffer, without a copy.
class InputStream : public TCustomMemoryStream {
  public:
    InputStream(const uint8_t* data, size_t size) {
        SetPointer(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
    }
};

void Check(bool ok, const TRGBAImage& image) {
    if (!ok) {
        if (!image.PixelData.empty() || image.Width != 0) {
            std::abort();
        }
        return;
    }
    if (image.PixelData.size() != static_cast<size_t>(image.Width) * image.Height ||
        image.PixelData.empty() || (image.Bits != 24 && image.Bits != 32) ||
        (image.HasAlpha && image.Bits != 32)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        InputStream stream(data, size);
        TRGBAImage image;
        Check(ReadTGA(stream, image), image);
    }
    {
        InputStream stream(data, size);
        TRGBAImage image;
        try {
            Check(ReadTGA(stream, image, true), image);
        } catch (const EReadError&) {
            Check(false, image);
        }
    }
    return 0;
}
