// Private to the picture classes: reading a picture stream into memory and
// decoding a BMP file held there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vcl/graphics.h"

// The most a picture stream may hold.
constexpr int64_t kMaxPictureBytes = int64_t{1} << 30;

// Everything from the stream's position to its end. Reads until the stream
// gives no more, so a stream that misreports its size is still bounded; more
// than kMaxPictureBytes raises EInvalidGraphic ("<what> is too large").
std::vector<uint8_t> ReadPictureData(TStream& Stream, const char* what);

struct BmpImage {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    TPixelFormat Format = TPixelFormat::pf24bit;
    // Top row first, 0xAARRGGBB.
    std::vector<uint32_t> Pixels;
    // Palettised files only; every index has an entry.
    std::vector<RGBQUAD> ColorTable;
    std::vector<uint8_t> Indices;
};

// Decodes a whole BMP file (from its BITMAPFILEHEADER). Anything malformed
// raises EInvalidGraphic ("Bitmap image is not valid (<reason>)"); nothing is
// read outside [data, data + size).
BmpImage DecodeBmp(const uint8_t* data, size_t size);
