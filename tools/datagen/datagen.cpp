// Entry of the data generator and the drawing helpers its writers share.
//
//   velmora_datagen OUTDIR
//
// writes OUTDIR/images/*.bmp, OUTDIR/3dobjects/*.x and OUTDIR/musik/musik.mp3.
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/vcl/graphics.h"

// Builds pictures in memory as floating-point colour and turns them into bitmap files. A writer
// draws into a Picture through At and Blend, using tileable noise or text masks as its source.
// SaveBmp24 then calls Packed, which rounds and clamps, so channels may stray outside 0..255 while
// drawing. Text passes through a coverage mask, so its colour and position are chosen after
// rasterising. main prepares the environment and folders before running the writers, and reports a
// standard exception with exit code 1.
Picture::Picture(int width, int height, Rgb fill)
    : FWidth(width), FHeight(height), FPixels(static_cast<size_t>(width) * height, fill) {}

void Picture::Blend(int x, int y, const Rgb& c, float a) {
    // At does no bounds check, so this test is what lets DrawText run over the picture's edge.
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || a <= 0) {
        return;
    }
    Rgb& p = At(x, y);
    p = Mix(p, c, std::min(a, 1.0f));
}

std::vector<uint32_t> Picture::Packed() const {
    std::vector<uint32_t> out(FPixels.size(), 0);
    auto channel = [](float v) {
        const long r = std::lround(v);
        return static_cast<uint32_t>(std::clamp(r, 0L, 255L));
    };
    for (size_t i = 0; i < FPixels.size(); ++i) {
        const Rgb& p = FPixels[i];
        out[i] = (channel(p.R) << 16) | (channel(p.G) << 8) | channel(p.B);
    }
    return out;
}

Picture Picture::Halved() const {
    Picture out(std::max(1, FWidth / 2), std::max(1, FHeight / 2));
    for (int y = 0; y < out.Height(); ++y) {
        for (int x = 0; x < out.Width(); ++x) {
            Rgb sum;
            for (int k = 0; k < 4; ++k) {
                // The clamp matters only when a side is 1 pixel, where both samples take the same
                // one. A larger odd side loses its last line: width 5 gives 2, read from columns
                // 0..3.
                const Rgb& p = At(std::min(2 * x + (k & 1), FWidth - 1),
                                  std::min(2 * y + (k >> 1), FHeight - 1));
                sum = {sum.R + p.R, sum.G + p.G, sum.B + p.B};
            }
            out.At(x, y) = Scale(sum, 0.25f);
        }
    }
    return out;
}

namespace {

// A repeatable hash of a lattice point.
float Lattice(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    // The low 24 bits fit a float exactly, so the result spans 0..1 with both ends possible.
    return (h & 0xFFFFFF) / 16777215.0f;
}

int Wrap(int v, int period) {
    const int m = v % period;
    // C++ remainders keep the sign of v: for v = -1 and period 4, m is -1 and becomes 3.
    return m < 0 ? m + period : m;
}

}  // namespace

float TileNoise(float x, float y, int period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float tx = x - fx, ty = y - fy;
    // Eases the weights to zero slope at lattice points, which hides creases between cells.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    // Wrapping both corners closes the tile: with period 4, x = 3.5 blends columns 3 and 0.
    const int x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
    const int y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
    const float a = Lattice(x0, y0, seed), b = Lattice(x1, y0, seed);
    const float c = Lattice(x0, y1, seed), d = Lattice(x1, y1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float TileFbm(float x, float y, int period, int octaves, uint32_t seed, float gain) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * TileNoise(x, y, period, seed + 101u * o);
        norm += amp;
        amp *= gain;
        x *= 2;
        y *= 2;
        // Doubles along with x and y, so every octave still repeats over the caller's original
        // distance.
        period *= 2;
    }
    // Three octaves at gain 0.5 divide by 1.75. octaves must be at least 1, or this is 0/0.
    return sum / norm;
}

TextMask RenderText(const std::string& text, int pixelHeight, bool bold) {
    TBitmap scratch;
    TCanvas* canvas = scratch.Canvas();
    canvas->Font->Name = "DejaVu Sans";
    canvas->Font->Height = -pixelHeight;
    canvas->Font->Style = bold ? fsBold : 0;
    const TSize size = canvas->TextExtent(text);
    TextMask mask;
    // The empty mask has zero width and height, so DrawText draws nothing.
    if (size.cx <= 0 || size.cy <= 0) {
        return mask;
    }
    scratch.SetSize(size.cx, size.cy);
    canvas->Brush->Color = clBlack;
    canvas->Brush->Style = bsSolid;
    canvas->FillRect(TRect{0, 0, size.cx, size.cy});
    canvas->Font->Color = clWhite;
    canvas->TextOut(0, 0, text);
    mask.Width = size.cx;
    mask.Height = size.cy;
    mask.Coverage.resize(static_cast<size_t>(size.cx) * size.cy, 0);
    const std::vector<uint32_t>& px = scratch.Pixels();
    for (size_t i = 0; i < mask.Coverage.size() && i < px.size(); ++i) {
        // White text on black makes a channel's level the coverage; green 128 gives about 0.5.
        mask.Coverage[i] = ((px[i] >> 8) & 0xFF) / 255.0f;
    }
    return mask;
}

void DrawText(Picture& pic, const TextMask& mask, int x, int y, const Rgb& c, bool hard) {
    for (int j = 0; j < mask.Height; ++j) {
        for (int i = 0; i < mask.Width; ++i) {
            float a = mask.At(i, j);
            if (hard) {
                // Blend then either skips the pixel or replaces it, leaving no mixed edge colours
                // near a transparent key.
                a = a >= 0.5f ? 1.0f : 0.0f;
            }
            pic.Blend(x + i, y + j, c, a);
        }
    }
}

void SaveBmp24(const Picture& pic, const std::string& path) {
    TBitmap bmp;
    bmp.SetImage(pic.Width(), pic.Height(), 24, pic.Packed());
    bmp.SaveToFile(path);
}

void SaveBmpGrey8(const std::vector<uint8_t>& levels, int width, int height,
                  const std::string& path) {
    std::vector<RGBQUAD> table(256);
    for (int i = 0; i < 256; ++i) {
        // Entry i is grey i, so levels can serve directly as palette indices.
        table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = static_cast<BYTE>(i);
        table[i].rgbReserved = 0;
    }
    TBitmap bmp;
    bmp.SetImage(width, height, 8, {}, table, levels);
    bmp.SaveToFile(path);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argc > 0 ? argv[0] : "velmora_datagen");
        return 2;
    }
    // Text is rasterised off screen; the generator must run on machines without a display.
    setenv("VELMORA_HEADLESS", "1", 1);
    try {
        const std::filesystem::path out(argv[1]);
        const std::filesystem::path images = out / "images";
        const std::filesystem::path models = out / "3dobjects";
        const std::filesystem::path music = out / "musik";
        for (const auto& dir : {images, models, music}) {
            // Succeeds if the folder already exists, so the generator can run again over earlier
            // output.
            std::filesystem::create_directories(dir);
        }
        WriteImages(images.string());
        WriteTerrainMaps(images.string());
        WriteModels(models.string());
        WriteMusic(music.string());
    } catch (const std::exception& e) {
        // Files written before the failure stay on disk.
        std::fprintf(stderr, "velmora_datagen: %s\n", e.what());
        return 1;
    }
    return 0;
}
