/*
 * Copies pixels between rectangles of two buffers, stretching, colour-keying and converting
 * formats on the way, and also fills rectangles and reads them out as 32-bit colour. StretchBlit
 * clips its destination first, then snapshots the source if both buffers share memory, and finally
 * either copies whole rows or goes pixel by pixel. The small helpers above it decide overlap,
 * format equality, key matches and scaling. Beyond the clip passed to StretchBlit nothing is
 * bounds-checked, so callers must pass rectangles that lie inside their buffers.
 */
#include <algorithm>
#include <cstring>

#include "platform/ddraw/ddraw_internal.h"

namespace ddraw_impl {

// Right and bottom are exclusive, so they may equal the width and height. An empty rect passes as
// long as it is not inverted.
bool RectInside(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= width && r.bottom <= height;
}

bool Intersect(const RECT& a, const RECT& b, RECT& out) {
    out.left = std::max(a.left, b.left);
    out.top = std::max(a.top, b.top);
    out.right = std::min(a.right, b.right);
    out.bottom = std::min(a.bottom, b.bottom);
    // Rects that only touch do not overlap: right edge 10 against left edge 10 gives an empty
    // span. The result is then zeroed, so no inverted rect leaks out.
    if (out.left >= out.right || out.top >= out.bottom) {
        out = RECT{};
        return false;
    }
    return true;
}

namespace {

bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
    // Two palettised formats count as the same even if their palettes differ, because indices are
    // copied without looking at colours.
    if (base_pixels::IsPalettised(a) || base_pixels::IsPalettised(b)) {
        return base_pixels::IsPalettised(a) && base_pixels::IsPalettised(b);
    }
    // An alpha mask counts only when its flag is set. Formats that differ just in having alpha are
    // therefore unequal and go through the codec.
    const uint32_t alphaA = (a.dwFlags & DDPF_ALPHAPIXELS) ? a.dwRGBAlphaBitMask : 0;
    const uint32_t alphaB = (b.dwFlags & DDPF_ALPHAPIXELS) ? b.dwRGBAlphaBitMask : 0;
    return base_pixels::IsZFormat(a) == base_pixels::IsZFormat(b) &&
           a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask &&
           a.dwGBitMask == b.dwGBitMask && a.dwBBitMask == b.dwBBitMask && alphaA == alphaB;
}

// The whole raw value is compared, not each channel, and both ends are included: a key of 5 to 7
// matches 5, 6 and 7.
bool InKey(uint32_t raw, const DDCOLORKEY& key) {
    return raw >= key.dwColorSpaceLowValue && raw <= key.dwColorSpaceHighValue;
}

// Source coordinate of destination pixel d (0-based within a span of dn
// pixels) for a source span of sn pixels: the pixel under d's centre.
int SourceIndex(int d, int dn, int sn) {
    // Doubling 2 pixels to 4 gives 0, 0, 1, 1; halving 4 to 2 gives 1 and 3. The result stays
    // below sn for d below dn, and the 64-bit product keeps large spans from overflowing.
    return static_cast<int>((int64_t(2 * d + 1) * sn) / (int64_t(2) * dn));
}

}  // namespace

void StretchBlit(const base_pixels::PixelBuffer& dest, const RECT& destRect, const RECT& clip,
                 const base_pixels::PixelBuffer& srcIn, const RECT& srcRectIn,
                 const KeyTest& keys) {
    RECT area;
    if (!Intersect(destRect, clip, area)) {
        return;
    }
    const int db = base_pixels::BytesPerPixel(dest.format);
    const int sb = base_pixels::BytesPerPixel(srcIn.format);
    if (db == 0 || sb == 0) {
        return;
    }

    // A copy of the source rect when both are the same memory, so that the
    // destination never reads pixels it has already written.
    base_pixels::PixelBuffer src = srcIn;
    RECT srcRect = srcRectIn;
    std::vector<uint8_t> copy;
    // Sharing is detected by the base pointer alone, and the copy is made even if the two rects do
    // not overlap. Afterwards src describes the tightly packed copy, so srcRect has to be rebased
    // to start at 0, 0.
    if (srcIn.bits == dest.bits) {
        const int w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
        const int rowBytes = w * sb;
        copy.resize(size_t(rowBytes) * size_t(h));
        for (int y = 0; y < h; ++y) {
            std::memcpy(
                copy.data() + size_t(y) * rowBytes,
                srcIn.bits + size_t(srcRect.top + y) * srcIn.pitch + size_t(srcRect.left) * sb,
                size_t(rowBytes));
        }
        src.bits = copy.data();
        src.pitch = rowBytes;
        src.width = w;
        src.height = h;
        srcRect = RECT{0, 0, w, h};
    }

    const int dw = destRect.right - destRect.left, dh = destRect.bottom - destRect.top;
    const int sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
        return;
    }

    // Palettised into palettised copies the indices.
    const bool same = SameFormat(dest.format, src.format);
    // At equal size SourceIndex returns d itself, so a row's source columns are contiguous and
    // columns[0] is enough to place the memcpy. Keys rule this out because they may skip single
    // pixels.
    const bool plainCopy = same && dw == sw && dh == sh && !keys.srcKey && !keys.destKey;
    const base_pixels::PixelCodec from(src.format, src.palette);
    const base_pixels::PixelCodec to(dest.format, dest.palette);

    // The column map is the same for each row, so it is worked out once. Offsets count from
    // destRect, not from the clipped area, so clipping never shifts the picture: with
    // destRect.left at -2 and no scaling, x = 0 takes the third source column.
    std::vector<int> columns(size_t(area.right - area.left));
    for (int x = area.left; x < area.right; ++x) {
        columns[size_t(x - area.left)] = srcRect.left + SourceIndex(x - destRect.left, dw, sw);
    }

    for (int y = area.top; y < area.bottom; ++y) {
        const int sy = srcRect.top + SourceIndex(y - destRect.top, dh, sh);
        const uint8_t* srow = src.bits + size_t(sy) * src.pitch;
        uint8_t* drow = dest.bits + size_t(y) * dest.pitch;
        if (plainCopy) {
            std::memcpy(drow + size_t(area.left) * db, srow + size_t(columns[0]) * sb,
                        size_t(area.right - area.left) * db);
            continue;
        }
        for (int x = area.left; x < area.right; ++x) {
            const uint32_t raw =
                base_pixels::LoadPixel(srow + size_t(columns[size_t(x - area.left)]) * sb, sb);
            // The two keys work in opposite senses: a source pixel inside its key is skipped,
            // while a destination pixel is overwritten only if it is inside its key. Both tests
            // use raw values, before any conversion.
            if (keys.srcKey && InKey(raw, keys.src)) {
                continue;
            }
            uint8_t* dp = drow + size_t(x) * db;
            if (keys.destKey && !InKey(base_pixels::LoadPixel(dp, db), keys.dest)) {
                continue;
            }
            base_pixels::StorePixel(dp, db, same ? raw : to.FromARGB(from.ToARGB(raw)));
        }
    }
}

// The value is stored as it is, so it must already be in dest's pixel format. Nothing is clipped
// here; an empty or inverted rect writes nothing.
void FillRect(const base_pixels::PixelBuffer& dest, const RECT& rect, uint32_t raw) {
    const int db = base_pixels::BytesPerPixel(dest.format);
    if (db == 0) {
        return;
    }
    for (int y = rect.top; y < rect.bottom; ++y) {
        uint8_t* p = dest.bits + size_t(y) * dest.pitch + size_t(rect.left) * db;
        for (int x = rect.left; x < rect.right; ++x, p += db) {
            base_pixels::StorePixel(p, db, raw);
        }
    }
}

// An inverted rect yields an empty vector. A format without a pixel size yields zeros, still of
// the full w * h length, so callers can index the result either way.
std::vector<uint32_t> ToXRGB(const base_pixels::PixelBuffer& buffer, const RECT& rect) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::vector<uint32_t> out(size_t(std::max(w, 0)) * size_t(std::max(h, 0)));
    const int bytes = base_pixels::BytesPerPixel(buffer.format);
    if (bytes == 0 || out.empty()) {
        return out;
    }
    const base_pixels::PixelCodec codec(buffer.format, buffer.palette);
    // With these masks the raw value already has its colours in the output's places, so the codec
    // can be skipped. The final mask clears the top byte on both paths: 0x80FF0000 becomes
    // 0x00FF0000.
    const bool direct = bytes == 4 && !base_pixels::IsPalettised(buffer.format) &&
                        buffer.format.dwRBitMask == 0xFF0000 &&
                        buffer.format.dwGBitMask == 0xFF00 && buffer.format.dwBBitMask == 0xFF;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row =
            buffer.bits + size_t(rect.top + y) * buffer.pitch + size_t(rect.left) * bytes;
        uint32_t* o = out.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const uint32_t raw = base_pixels::LoadPixel(row + size_t(x) * bytes, bytes);
            o[x] = (direct ? raw : codec.ToARGB(raw)) & 0x00FFFFFFu;
        }
    }
    return out;
}

}  // namespace ddraw_impl
