// BMP decoding. All offsets are 64-bit and checked against the buffer before
// a byte is read; the image is allocated only once its size has been checked
// against kMaxImageSide and kMaxImagePixels and, for uncompressed files,
// against the file itself.
#include "platform/vcl/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/vcl/sysutils.h"

// Reads a picture stream into memory and turns a BMP file held there into an image with its top
// row first. DecodeBmp passes the buffer through ReadHeader, which settles the layout and refuses
// what the decoders cannot handle, then through ReadColorTable and one of the two pixel decoders.
// Files of up to 8 bits per pixel are decoded to colour indices, which FinishPalettised then turns
// into pixels; deeper ones are written as pixels directly. The decoders rely on the ranges
// ReadHeader has checked, so it must run first. Bad input ends in an EInvalidGraphic exception.
std::vector<uint8_t> ReadPictureData(TStream& Stream, const char* what) {
    const std::string tooLarge = std::string(what) + " is too large";
    // A position past the reported size counts as nothing left; without the clamp the negative
    // difference would become a huge size_t below.
    const int64_t remaining = std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
    if (remaining > kMaxPictureBytes) {
        throw EInvalidGraphic(tooLarge);
    }
    std::vector<uint8_t> data(static_cast<size_t>(remaining));
    size_t filled = 0;
    while (filled < data.size()) {
        const size_t want = std::min<size_t>(data.size() - filled, size_t{1} << 30);
        const int32_t got = Stream.Read(data.data() + filled, static_cast<int32_t>(want));
        if (got <= 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    // After a short read the tail holds only the zeros the vector was created with, so it is cut
    // off.
    data.resize(filled);
    // A stream may hold more than its Size said.
    uint8_t more[4096] = {};
    for (;;) {
        const int32_t got = Stream.Read(more, sizeof more);
        if (got <= 0) {
            break;
        }
        // Tested before the append, so the result never grows past the limit, whatever the stream
        // delivers.
        if (static_cast<int64_t>(data.size()) + got > kMaxPictureBytes) {
            throw EInvalidGraphic(tooLarge);
        }
        data.insert(data.end(), more, more + got);
    }
    return data;
}

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
// OS/2 2.x: a BITMAPINFOHEADER prefix, but no masks and other meanings for
// compressions 3 and 4.
constexpr uint32_t kOs2HeaderSize = 64;

[[noreturn]] void Fail(const std::string& why) {
    throw EInvalidGraphic("Bitmap image is not valid (" + why + ")");
}

// A view of the caller's buffer that owns nothing, so the buffer must outlive it. U8, U16 and U32
// check their range and read little-endian values. At checks nothing: whoever calls it must have
// compared the range with Size first.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    size_t Size() const { return FSize; }
    const uint8_t* At(uint64_t off) const { return FData + off; }
    uint8_t U8(uint64_t off, const char* why) const {
        Need(off, 1, why);
        return FData[off];
    }
    uint16_t U16(uint64_t off, const char* why) const {
        Need(off, 2, why);
        return static_cast<uint16_t>(FData[off] | (FData[off + 1] << 8));
    }
    uint32_t U32(uint64_t off, const char* why) const {
        Need(off, 4, why);
        return static_cast<uint32_t>(FData[off]) | (static_cast<uint32_t>(FData[off + 1]) << 8) |
               (static_cast<uint32_t>(FData[off + 2]) << 16) |
               (static_cast<uint32_t>(FData[off + 3]) << 24);
    }
    void Need(uint64_t off, uint64_t count, const char* why) const {
        // Compares by subtraction because off + count could wrap round. With 100 bytes, offset 98
        // and count 4, only 2 bytes remain and the read is refused.
        if (off > FSize || count > FSize - off) {
            Fail(why);
        }
    }

  private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit Channel(uint32_t mask) : Mask(mask) {
        if (mask != 0) {
            Shift = std::countr_zero(mask);
            // For mask 0x07E0 the shift is 5 and this gives 0x3F. A solid run of ones shares no
            // bit with itself plus one: 0x3F & 0x40 is 0, while a gapped 5 & 6 is 4 and fails.
            const uint32_t bits = mask >> Shift;
            // Contiguous masks only: a gap would make the scaling meaningless.
            if ((bits & (bits + 1)) != 0) {
                Fail("bit field masks are not contiguous");
            }
            Bits = std::popcount(bits);
        }
    }
    // Narrow channels repeat their bits to fill a byte (so 5-bit 31 is 255),
    // wide ones keep their top eight.
    uint32_t Get(uint32_t v) const {
        // A missing channel reads as 0, which is how pixels without an alpha mask get a zero top
        // byte.
        if (Bits == 0) {
            return 0;
        }
        const uint32_t c = (v & Mask) >> Shift;
        if (Bits >= 8) {
            // A 10-bit 1023 is shifted right by 2 and becomes 255.
            return c >> (Bits - 8);
        }
        // For a 5-bit 16 the loop runs twice: out becomes 16 * 32 + 16 = 528 with 10 bits filled,
        // and dropping the 2 extra bits leaves 132.
        uint32_t out = 0;
        int filled = 0;
        while (filled < 8) {
            out = (out << Bits) | c;
            filled += Bits;
        }
        return (out >> (filled - 8)) & 0xFF;
    }
};

// What the decoders know about the file. The sides are 64-bit so that negating the lowest 32-bit
// height and multiplying the sides cannot overflow.
struct Header {
    uint32_t HeaderSize = 0;
    int64_t Width = 0;
    int64_t Height = 0;  // always positive; TopDown says the row order
    bool TopDown = false;
    int Bits = 0;
    uint32_t Compression = BI_RGB;
    uint32_t ColorsUsed = 0;
    uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool HasMasks = false;
    uint64_t MasksEnd = 0;  // where the colour table starts
    uint64_t BitsOffset = 0;
};

// On return both sides are positive and within the limits, the compression suits the bit count,
// and the pixel offset lies between the end of the masks and the end of the file. The decoders do
// not test these again.
Header ReadHeader(const Reader& r) {
    Header h;
    if (r.Size() < kFileHeaderSize) {
        Fail("truncated file header");
    }
    if (r.U8(0, "") != 'B' || r.U8(1, "") != 'M') {
        Fail("not a BMP file");
    }
    h.BitsOffset = r.U32(10, "truncated file header");
    h.HeaderSize = r.U32(14, "truncated info header");
    const uint32_t hs = h.HeaderSize;
    if (hs != kCoreHeaderSize && hs != kInfoHeaderSize && hs != 52 && hs != 56 &&
        hs != kOs2HeaderSize && hs != 108 && hs != 124) {
        Fail("unsupported header size " + std::to_string(hs));
    }
    // Covers the whole info header at once, so the field reads below, including masks stored
    // inside larger headers, stay in range.
    r.Need(kFileHeaderSize, hs, "truncated info header");
    constexpr uint64_t b = kFileHeaderSize;
    if (hs == kCoreHeaderSize) {
        // The short header has unsigned 16-bit sides and no compression or colour count. Those
        // keep their defaults, so its rows are taken as bottom-up and uncompressed.
        h.Width = r.U16(b + 4, "");
        h.Height = r.U16(b + 6, "");
        h.Bits = r.U16(b + 10, "");
        h.MasksEnd = b + hs;
    } else {
        h.Width = static_cast<int32_t>(r.U32(b + 4, ""));
        // The cast to a signed value matters: a stored height of -2 means 2 rows with the top one
        // first.
        const int64_t height = static_cast<int32_t>(r.U32(b + 8, ""));
        h.TopDown = height < 0;
        h.Height = height < 0 ? -height : height;
        h.Bits = r.U16(b + 14, "");
        h.Compression = r.U32(b + 16, "");
        h.ColorsUsed = r.U32(b + 32, "");
        h.MasksEnd = b + hs;
        const bool fields = h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
        if (hs == kInfoHeaderSize && fields && h.BitsOffset == b + hs) {
            // Some writers declare bit fields but store no masks, the pixels
            // starting right after the header: they are the standard layout.
            h.Compression = BI_RGB;
        } else if (hs == kInfoHeaderSize && fields) {
            // The masks follow a plain info header.
            const int count = h.Compression == BI_BITFIELDS ? 3 : 4;
            for (int i = 0; i < count; ++i) {
                h.Masks[i] = r.U32(b + hs + 4 * i, "truncated bit field masks");
            }
            // The colour table, if there is one, starts after the masks: at 14 + 40 + 12 = 66 with
            // three masks, or 70 with four.
            h.MasksEnd += 4 * count;
            h.HasMasks = true;
        } else if (hs >= 52 && hs != kOs2HeaderSize) {
            // These headers hold the masks within their own size, so MasksEnd does not move. The
            // 52-byte one has no alpha mask. The masks are read even when the file is not in bit
            // fields; then only the alpha mask has an effect.
            for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) {
                h.Masks[i] = r.U32(b + kInfoHeaderSize + 4 * i, "");
            }
            h.HasMasks = true;
        }
    }
    if (h.Width <= 0) {
        Fail("invalid width " + std::to_string(h.Width));
    }
    if (h.Height == 0) {
        Fail("invalid height 0");
    }
    const std::string size = std::to_string(h.Width) + " x " + std::to_string(h.Height) + " pixels";
    if (h.Width > kMaxImageSide || h.Height > kMaxImageSide) {
        Fail(size + ": a side is larger than " + std::to_string(kMaxImageSide) + " pixels");
    }
    // Run-length data may end the picture early and leave the rest blank, so
    // a small file can claim any size: the total is what bounds the memory.
    if (h.Width * h.Height > kMaxImagePixels) {
        Fail(size + ": more than " + std::to_string(kMaxImagePixels) + " pixels in all");
    }

    const int bits = h.Bits;
    const bool coreBits = bits == 1 || bits == 4 || bits == 8 || bits == 24;
    if (!(coreBits || (hs != kCoreHeaderSize && (bits == 16 || bits == 32)))) {
        Fail("unsupported bit count " + std::to_string(bits));
    }
    bool compressionFits = false;
    switch (h.Compression) {
        case BI_RGB:
            compressionFits = true;
            break;
        case BI_RLE8:
            compressionFits = bits == 8;
            break;
        case BI_RLE4:
            compressionFits = bits == 4;
            break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS:
            compressionFits = (bits == 16 || bits == 32) && hs != kOs2HeaderSize;
            break;
        default:
            break;
    }
    if (!compressionFits) {
        Fail("unsupported compression " + std::to_string(h.Compression) + " for " +
             std::to_string(bits) + " bits");
    }
    if (h.MasksEnd > r.Size()) {
        Fail("truncated header");
    }
    // DecodeUncompressed subtracts this offset from the file size, which would wrap round if a
    // larger offset got through.
    if (h.BitsOffset > r.Size()) {
        Fail("bits offset past the end of the file");
    }
    if (h.BitsOffset < h.MasksEnd) {
        Fail("bits offset inside the header");
    }
    return h;
}

std::vector<RGBQUAD> ReadColorTable(const Reader& r, const Header& h) {
    std::vector<RGBQUAD> table;
    // Deeper images get no table here, even if the header gives a colour count.
    if (h.Bits > 8) {
        return table;
    }
    const uint64_t full = uint64_t{1} << h.Bits;
    // A count of 0 means a full table, 16 entries at 4 bits. Larger claims are cut down, so 300 at
    // 8 bits becomes 256.
    const uint64_t count = h.ColorsUsed != 0 ? std::min<uint64_t>(h.ColorsUsed, full) : full;
    const uint64_t entry = h.HeaderSize == kCoreHeaderSize ? 3 : 4;
    // With a 40-byte header and 256 colours this is 54 + 256 * 4 = 1078. It must be checked
    // against the file before the loop, since At does no checking.
    const uint64_t end = h.MasksEnd + count * entry;
    if (end > r.Size()) {
        Fail("colour table past the end of the file");
    }
    if (end > h.BitsOffset) {
        Fail("colour table runs into the pixel data");
    }
    table.resize(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = r.At(h.MasksEnd + i * entry);
        table[i].rgbBlue = p[0];
        table[i].rgbGreen = p[1];
        table[i].rgbRed = p[2];
        // The file's fourth byte is not used, and in the short header's 3-byte entries it does not
        // exist.
        table[i].rgbReserved = 0;
    }
    return table;
}

uint32_t QuadToPixel(const RGBQUAD& q) {
    return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

// Index rows to pixels; an index with no table entry reads black and gets a
// black entry, so that consumers of the table can index it freely.
void FinishPalettised(BmpImage& img) {
    uint8_t maxIndex = 0;
    for (uint8_t i : img.Indices) {
        maxIndex = std::max(maxIndex, i);
    }
    if (!img.Indices.empty() && maxIndex >= img.ColorTable.size()) {
        // If a table of 3 entries meets a highest index of 9, it grows to 10 and the new entries
        // are zero, which is black.
        img.ColorTable.resize(size_t{maxIndex} + 1);
    }
    // Has a slot for every value a byte can hold, so the lookup below needs no range check.
    uint32_t lut[256] = {};
    for (size_t i = 0; i < img.ColorTable.size() && i < 256; ++i) {
        lut[i] = QuadToPixel(img.ColorTable[i]);
    }
    img.Pixels.resize(img.Indices.size());
    for (size_t i = 0; i < img.Indices.size(); ++i) {
        img.Pixels[i] = lut[img.Indices[i]];
    }
}

void DecodeRle(const Reader& r, const Header& h, BmpImage& img) {
    const bool rle8 = h.Compression == BI_RLE8;
    const int64_t w = h.Width;
    const int64_t ht = h.Height;
    // Pixels that the data skips or never reaches keep index 0 and so take the first colour of the
    // table.
    img.Indices.assign(static_cast<size_t>(w * ht), 0);
    uint8_t* out = img.Indices.data();
    // Pixels past the row's end or above the top row are dropped.
    auto put = [&](int64_t x, int64_t row, uint8_t index) {
        // Only the upper bounds need a test, because x and row start at 0 and never decrease.
        if (x < w && row < ht) {
            const int64_t y = h.TopDown ? row : ht - 1 - row;
            out[y * w + x] = index;
        }
    };
    const uint64_t end = r.Size();
    uint64_t p = h.BitsOffset;
    int64_t x = 0;
    int64_t row = 0;
    while (p < end) {
        // Data may stop between two commands without an end marker, but a single leftover byte is
        // an error.
        if (end - p < 2) {
            Fail("truncated RLE data");
        }
        const uint8_t count = *r.At(p);
        const uint8_t value = *r.At(p + 1);
        p += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                // In the 4-bit form the two halves of the byte alternate, high half first: count 3
                // with value 0x5A gives 5, 10, 5.
                put(x + i, row, rle8 ? value : ((i & 1) ? (value & 15) : (value >> 4)));
            }
            // Moves on even past the right edge. A long run does not wrap into the next row; its
            // extra pixels are dropped until a command resets x.
            x += count;
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            // The end marker: bytes after it are ignored.
            break;
        } else if (value == 2) {
            if (end - p < 2) {
                Fail("truncated RLE delta");
            }
            // A delta moves the position by two unsigned bytes, across and then on by rows in file
            // order, and writes nothing.
            x += *r.At(p);
            row += *r.At(p + 1);
            p += 2;
        } else {
            // The value is a pixel count of at least 3 here. In the 4-bit form 5 pixels take 3
            // bytes, and the padding step below then skips 4.
            const uint64_t bytes = rle8 ? value : (uint64_t{value} + 1) / 2;
            if (end - p < bytes) {
                Fail("RLE run past the end of the data");
            }
            const uint8_t* src = r.At(p);
            for (int i = 0; i < value; ++i) {
                const uint8_t index =
                    rle8 ? src[i] : ((i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4));
                put(x + i, row, index);
            }
            x += value;
            // Absolute runs are padded to a 16-bit boundary; a missing final pad is tolerated.
            p += std::min<uint64_t>((bytes + 1) & ~uint64_t{1}, end - p);
        }
    }
}

void DecodeUncompressed(const Reader& r, const Header& h, BmpImage& img) {
    const int64_t w = h.Width;
    const int64_t ht = h.Height;
    const int bits = h.Bits;
    // Rows are padded to 4 bytes. For 5 pixels of 24 bits, 120 bits round up to a stride of 16,
    // while the pixels themselves need only 15.
    const uint64_t stride = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
    const uint64_t rowBytes = (static_cast<uint64_t>(w) * bits + 7) / 8;
    // Some writers leave out the last row's padding.
    const uint64_t need = stride * static_cast<uint64_t>(ht - 1) + rowBytes;
    // Proves the whole pixel block is present before the image is allocated, which is why the
    // loops below read through unchecked pointers.
    if (need > r.Size() - h.BitsOffset) {
        Fail("truncated pixel data");
    }
    const size_t n = static_cast<size_t>(w * ht);
    auto rowData = [&](int64_t y) {
        // Bottom-up files store the last row first: with 4 rows, image row 0 is file row 3.
        const int64_t fileRow = h.TopDown ? y : ht - 1 - y;
        return r.At(h.BitsOffset + static_cast<uint64_t>(fileRow) * stride);
    };
    if (bits <= 8) {
        img.Indices.resize(n);
        const int perByte = 8 / bits;
        const uint8_t mask = static_cast<uint8_t>((1 << bits) - 1);
        for (int64_t y = 0; y < ht; ++y) {
            const uint8_t* src = rowData(y);
            uint8_t* dst = img.Indices.data() + y * w;
            for (int64_t x = 0; x < w; ++x) {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 0 shifts by 7.
                const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
                dst[x] = static_cast<uint8_t>((src[x / perByte] >> shift) & mask);
            }
        }
        return;
    }
    img.Pixels.resize(n);
    if (bits == 24) {
        for (int64_t y = 0; y < ht; ++y) {
            const uint8_t* src = rowData(y);
            uint32_t* dst = img.Pixels.data() + y * w;
            for (int64_t x = 0; x < w; ++x, src += 3) {
                // The file stores blue, green, red. The top byte of the pixel stays 0, as this
                // layout has no alpha.
                dst[x] = (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
            }
        }
        return;
    }
    uint32_t masks[4] = {0, 0, 0, 0};
    const bool fields = h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
    if (fields) {
        std::memcpy(masks, h.Masks, sizeof masks);
    } else if (bits == 16) {
        // Without bit fields a 16-bit pixel is five bits each of red, green and blue, with the top
        // bit unused.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
        // An uncompressed 32-bit file keeps its alpha byte when its header declares one.
        if (h.HasMasks && h.Masks[3] != 0) {
            // The declared mask only decides whether alpha is kept; the channel is then read from
            // the top byte wherever that mask lies.
            masks[3] = 0xFF000000u;
        }
    }
    if (bits == 16) {
        for (uint32_t& m : masks) {
            // A mask bit above the low 16 could never be set in a 16-bit pixel, so the file is
            // refused.
            if (m > 0xFFFF) {
                Fail("bit field mask wider than the pixel");
            }
        }
        // Only the exact 5-5-5 masks count as 15-bit. Any others, such as 5-6-5, are reported as
        // 16-bit.
        const bool is555 = masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F;
        img.Format = is555 ? TPixelFormat::pf15bit : TPixelFormat::pf16bit;
    } else {
        img.Format = TPixelFormat::pf32bit;
    }
    // Built once before the loop; a mask with a gap raises the error here, before a pixel is
    // converted.
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    for (int64_t y = 0; y < ht; ++y) {
        const uint8_t* src = rowData(y);
        uint32_t* dst = img.Pixels.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            uint32_t v = 0;
            if (bits == 16) {
                v = uint32_t{src[2 * x]} | (uint32_t{src[2 * x + 1]} << 8);
            } else {
                const uint8_t* s = src + 4 * x;
                v = uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16) |
                    (uint32_t{s[3]} << 24);
            }
            dst[x] = (alpha.Get(v) << 24) | (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
        }
    }
}

}  // namespace

// The order matters: the header supplies the offsets for everything else, and the palette step
// needs both the table and the decoded indices. An error at any stage leaves by exception, so a
// half-decoded image is never returned.
BmpImage DecodeBmp(const uint8_t* data, size_t size) {
    const Reader r(data, size);
    const Header h = ReadHeader(r);
    BmpImage img;
    img.Width = static_cast<int>(h.Width);
    img.Height = static_cast<int>(h.Height);
    img.BitsPerPixel = h.Bits;
    switch (h.Bits) {
        case 1:
            img.Format = TPixelFormat::pf1bit;
            break;
        case 4:
            img.Format = TPixelFormat::pf4bit;
            break;
        case 8:
            img.Format = TPixelFormat::pf8bit;
            break;
        default:
            // Final for 24 bits only; for 16 and 32 bits DecodeUncompressed replaces it once the
            // masks are known.
            img.Format = TPixelFormat::pf24bit;
            break;
    }
    img.ColorTable = ReadColorTable(r, h);
    if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
        DecodeRle(r, h, img);
    } else {
        DecodeUncompressed(r, h, img);
    }
    if (h.Bits <= 8) {
        FinishPalettised(img);
    }
    return img;
}
