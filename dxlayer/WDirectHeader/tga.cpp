// TGA reader of unit WDirectHeader: true-colour images, uncompressed (type 2)
// and run-length encoded (type 10), at 24 or 32 bits.
#include <algorithm>
#include <cstring>
#include <memory>

#include "dxlayer/WDirectHeader.h"

namespace {

constexpr int kHeaderSize = 18;
constexpr int kTypeRaw = 2;
constexpr int kTypeRle = 10;
constexpr uint8_t kTopRowFirst = 0x20;
constexpr int32_t kBlockSize = 64 * 1024;

// Reads a stream in large blocks so that pixels cost no virtual call each.
// When the data runs out it either answers false or, for streams whose short
// read is an error of its own (resources), raises EReadError as ReadBuffer does.
class BlockReader {
  public:
    BlockReader(TStream& stream, bool shortReadRaises)
        : FStream(stream), FRaises(shortReadRaises), FBlock(new uint8_t[kBlockSize]) {}

    bool Read(uint8_t* dest, size_t count) {
        while (count > 0) {
            if (FPos == FEnd && !Refill()) {
                return Fail();
            }
            const size_t n = std::min(count, FEnd - FPos);
            std::memcpy(dest, FBlock.get() + FPos, n);
            FPos += n;
            dest += n;
            count -= n;
        }
        return true;
    }

    bool Skip(size_t count) {
        while (count > 0) {
            if (FPos == FEnd && !Refill()) {
                return Fail();
            }
            const size_t n = std::min(count, FEnd - FPos);
            FPos += n;
            count -= n;
        }
        return true;
    }

    // The bytes left in the stream, or -1 when it cannot tell.
    int64_t Remaining() {
        const int64_t size = FStream.Size();
        const int64_t pos = FStream.Position();
        if (size < 0 || pos < 0 || pos > size) {
            return -1;
        }
        return size - pos + static_cast<int64_t>(FEnd - FPos);
    }

    bool Fail() {
        if (FRaises) {
            throw EReadError("Stream read error");
        }
        return false;
    }

  private:
    bool Refill() {
        const int32_t got = FStream.Read(FBlock.get(), kBlockSize);
        FPos = 0;
        FEnd = got > 0 ? static_cast<size_t>(got) : 0;
        return FEnd > 0;
    }

    TStream& FStream;
    bool FRaises = false;
    std::unique_ptr<uint8_t[]> FBlock;
    size_t FPos = 0;
    size_t FEnd = 0;
};

inline uint32_t PackPixel(const uint8_t* p, int bytesPerPixel) {
    const uint32_t a = bytesPerPixel == 4 ? p[3] : 0xFF;
    return static_cast<uint32_t>(p[2]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[0]) << 8 | a;
}

// Puts the decoded pixels, in file order, into rows top row first.
class RowWriter {
  public:
    RowWriter(TRGBAImage& image, bool topRowFirst)
        : FPixels(image.PixelData.data()),
          FWidth(image.Width),
          FHeight(image.Height),
          FTopRowFirst(topRowFirst) {}

    bool Full() const { return FRow >= FHeight; }

    // Stores up to count copies of value; returns how many fitted before the
    // last row was full.
    uint64_t Put(uint32_t value, uint64_t count) {
        uint64_t done = 0;
        while (done < count && !Full()) {
            const uint64_t n = std::min<uint64_t>(count - done, FWidth - FColumn);
            uint32_t* row = RowStart() + FColumn;
            std::fill(row, row + n, value);
            Advance(n);
            done += n;
        }
        return done;
    }

  private:
    uint32_t* RowStart() const {
        const uint64_t y = FTopRowFirst ? FRow : FHeight - 1 - FRow;
        return FPixels + y * FWidth;
    }
    void Advance(uint64_t n) {
        FColumn += n;
        if (FColumn == FWidth) {
            FColumn = 0;
            ++FRow;
        }
    }

    uint32_t* FPixels = nullptr;
    uint64_t FWidth = 0;
    uint64_t FHeight = 0;
    bool FTopRowFirst = false;
    uint64_t FRow = 0;
    uint64_t FColumn = 0;
};

bool Decode(BlockReader& in, TRGBAImage& image, int type, bool topRowFirst) {
    const int bpp = image.Bits == 32 ? 4 : 3;
    const uint64_t total = static_cast<uint64_t>(image.Width) * image.Height;

    // Refuse at once what cannot hold its pixels, before the buffer is made:
    // a raw image needs every pixel, a packet stands for at most 128 pixels.
    const int64_t remaining = in.Remaining();
    if (remaining >= 0) {
        const uint64_t need =
            type == kTypeRaw ? total * bpp : (total + 127) / 128 * static_cast<uint64_t>(1 + bpp);
        if (static_cast<uint64_t>(remaining) < need) {
            return in.Fail();
        }
    }

    image.PixelData.assign(total, 0);
    RowWriter out(image, topRowFirst);
    bool alpha = false;
    uint8_t px[4] = {};

    if (type == kTypeRaw) {
        // A row at a time through a row buffer.
        std::vector<uint8_t> row(static_cast<size_t>(image.Width) * bpp);
        while (!out.Full()) {
            if (!in.Read(row.data(), row.size())) {
                return false;
            }
            for (size_t x = 0; x < image.Width; ++x) {
                const uint8_t* p = row.data() + x * bpp;
                alpha |= bpp == 4 && p[3] != 0xFF;
                out.Put(PackPixel(p, bpp), 1);
            }
        }
    } else {
        while (!out.Full()) {
            uint8_t header = 0;
            if (!in.Read(&header, 1)) {
                return false;
            }
            const uint64_t count = (header & 0x7Fu) + 1;
            if (header & 0x80) {
                if (!in.Read(px, bpp)) {
                    return false;
                }
                alpha |= bpp == 4 && px[3] != 0xFF;
                out.Put(PackPixel(px, bpp), count);
            } else {
                // Pixels past the last row are dropped unread.
                for (uint64_t i = 0; i < count && !out.Full(); ++i) {
                    if (!in.Read(px, bpp)) {
                        return false;
                    }
                    alpha |= bpp == 4 && px[3] != 0xFF;
                    out.Put(PackPixel(px, bpp), 1);
                }
            }
        }
    }
    image.HasAlpha = alpha;
    return true;
}

bool ReadTGAImpl(TStream& stream, TRGBAImage& image, bool shortReadRaises) {
    BlockReader in(stream, shortReadRaises);
    uint8_t h[kHeaderSize] = {};
    if (!in.Read(h, kHeaderSize)) {
        return false;
    }
    const int idLength = h[0];
    const int colourMapType = h[1];
    const int type = h[2];
    const uint16_t width = static_cast<uint16_t>(h[12] | h[13] << 8);
    const uint16_t height = static_cast<uint16_t>(h[14] | h[15] << 8);
    const uint8_t depth = h[16];
    const bool topRowFirst = (h[17] & kTopRowFirst) != 0;

    if (colourMapType != 0 || (type != kTypeRaw && type != kTypeRle)) {
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
        int64_t{width} * height > kMaxImagePixels) {
        return false;
    }
    if (depth != 24 && depth != 32) {
        return false;
    }
    if (!in.Skip(static_cast<size_t>(idLength))) {
        return false;
    }
    image.Width = width;
    image.Height = height;
    image.Bits = depth;
    image.HasAlpha = false;
    return Decode(in, image, type, topRowFirst);
}

}  // namespace

bool ReadTGA(TStream& Stream, TRGBAImage& Image, bool ShortReadRaises) {
    Image = TRGBAImage{};
    bool ok = false;
    try {
        ok = ReadTGAImpl(Stream, Image, ShortReadRaises);
    } catch (...) {
        Image = TRGBAImage{};
        throw;
    }
    if (!ok) {
        Image = TRGBAImage{};
    }
    return ok;
}

bool ReadTGA(TStream& Stream, TRGBAImage& Image) {
    return ReadTGA(Stream, Image, false);
}
