// The data generator: every bitmap, model and the music the game needs beside
// its executable, made from code. Each writer must give the same bytes on every
// run, so randomness comes only from Rng with fixed seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// ---- Course layout shared by the maps ---------------------------------------
//
// World units: the terrain spans -12800 .. 12400 on x and z; heights are 5 per
// grey level.

struct CourseSpot {
    float X = 0;
    float Z = 0;
};

// The five gates where the race set-up places them.
constexpr CourseSpot kGateSpots[5] = {
    {400, 900}, {-6000, 8000}, {8000, 8000}, {6000, -8000}, {-9000, -7000}};
// The start grid: cars stand on z = -2000 between these x values.
constexpr float kStartMinX = -1600;
constexpr float kStartMaxX = -600;
constexpr float kStartZ = -2000;

// Trees stay this far (world units) from a gate's centre and from the start grid.
constexpr float kTreeClearGate = 1500;
constexpr float kTreeClearStart = 1400;

// ---- Music -------------------------------------------------------------------

constexpr int kMusicRate = 44100;
// The tune is an intro followed by a body that loops onto itself. The intro is
// sized so that the game's loop point (425 of 10000 of the track) lands on the
// body's first beat.
constexpr int kMusicBeatsPerBar = 4;
constexpr int kMusicBars = 48;
constexpr double kMusicBpm = 120.0;
constexpr double kMusicLoopFraction = 0.0425;
// Samples per channel of the body and of the intro.
constexpr int kMusicBodySamples =
    static_cast<int>(kMusicBars * kMusicBeatsPerBar * 60.0 / kMusicBpm * kMusicRate + 0.5);
constexpr int kMusicIntroSamples =
    static_cast<int>(kMusicBodySamples * kMusicLoopFraction / (1.0 - kMusicLoopFraction) + 0.5);
constexpr int kMusicTotalSamples = kMusicIntroSamples + kMusicBodySamples;

// ---- Helpers -----------------------------------------------------------------

// The classic runtime generator: seed = seed * 0x08088405 + 1.
class Rng {
  public:
    explicit Rng(uint32_t seed) : FSeed(seed) {}
    uint32_t Next() {
        FSeed = FSeed * 0x08088405u + 1u;
        return FSeed;
    }
    // 0 .. n-1.
    int Range(int n) {
        return static_cast<int>((uint64_t{Next()} * static_cast<uint32_t>(n)) >> 32);
    }
    // [0, 1).
    double Uniform() { return Next() / 4294967296.0; }
    double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

  private:
    uint32_t FSeed = 0;
};

struct Rgb {
    float R = 0;
    float G = 0;
    float B = 0;
};

inline Rgb Mix(const Rgb& a, const Rgb& b, float t) {
    return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}
inline Rgb Scale(const Rgb& a, float s) {
    return {a.R * s, a.G * s, a.B * s};
}
inline float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline float SmoothStep(float e0, float e1, float x) {
    const float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// An image being drawn: floating-point colour, 0..255 per channel, top row first.
class Picture {
  public:
    Picture(int width, int height, Rgb fill = {});
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    Rgb& At(int x, int y) { return FPixels[static_cast<size_t>(y) * FWidth + x]; }
    const Rgb& At(int x, int y) const { return FPixels[static_cast<size_t>(y) * FWidth + x]; }
    // Blends c over the pixel with coverage a (0..1); outside: nothing.
    void Blend(int x, int y, const Rgb& c, float a);
    // The pixels as 0x00RRGGBB, rounded and clamped.
    std::vector<uint32_t> Packed() const;
    // Half size by averaging 2 x 2 blocks (a mip-map level of the same picture).
    Picture Halved() const;

  private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<Rgb> FPixels;
};

// Value noise that repeats every `period` units on both axes; 0..1.
float TileNoise(float x, float y, int period, uint32_t seed);
// Fractal sum of TileNoise octaves (each octave doubles the period); about 0..1.
float TileFbm(float x, float y, int period, int octaves, uint32_t seed, float gain = 0.5f);

// Text as coverage (0..1), drawn with the platform's own text renderer.
struct TextMask {
    int Width = 0;
    int Height = 0;
    std::vector<float> Coverage;
    float At(int x, int y) const {
        if (x < 0 || y < 0 || x >= Width || y >= Height) {
            return 0;
        }
        return Coverage[static_cast<size_t>(y) * Width + x];
    }
};
TextMask RenderText(const std::string& text, int pixelHeight, bool bold);
// Draws the mask at (x, y) in colour c; hard = coverage rounded to 0 or 1 (for
// images whose transparency is one exact colour).
void DrawText(Picture& pic, const TextMask& mask, int x, int y, const Rgb& c, bool hard = false);

// Writers; each raises on failure to write a file.
void SaveBmp24(const Picture& pic, const std::string& path);
void SaveBmpGrey8(const std::vector<uint8_t>& levels, int width, int height,
                  const std::string& path);

// The four families of files, each into its folder under dir.
void WriteImages(const std::string& imagesDir);
void WriteTerrainMaps(const std::string& imagesDir);
void WriteModels(const std::string& modelsDir);
void WriteMusic(const std::string& musicDir);
