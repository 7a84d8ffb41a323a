// Text through SDL2_ttf and the DejaVu faces. TTF_Init needs no video, so this
// works headless too. One lock guards the font table: the GDI layer may draw
// text from more than one thread.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/backend/backend.h"

namespace backend {
namespace {

// Opens, measures and draws text in TrueType fonts, with a FontId standing for an open font.
// OpenFont maps a name to a font file and returns the same id for the same file, size and style;
// the other calls look that id up. They share one Fonts table and take its lock at the start,
// while Ready and Lookup expect it to be held already. Drawing yields one coverage byte per pixel,
// without colour. Fonts stay open, so an id keeps its meaning.
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
// GDI's height 0 means "the default size".
constexpr int kDefaultPixelHeight = 13;
constexpr int kMaxPixelHeight = 1000;

struct Fonts {
    std::mutex lock;
    // Both flags false means not tried yet; a failure is kept so that TTF_Init is not repeated on
    // later calls.
    bool ttfReady = false;
    bool ttfFailed = false;
    // Starts at 1 because 0 is what OpenFont returns on failure.
    FontId nextId = 1;
    std::map<FontId, TTF_Font*> open;
    std::map<std::tuple<std::string, int, int>, FontId> byKey;
};

Fonts& F() {
    static Fonts* f = new Fonts;
    return *f;
}

bool Ready(Fonts& f) {
    if (!f.ttfReady && !f.ttfFailed) {
        if (TTF_Init() == 0) {
            f.ttfReady = true;
        } else {
            f.ttfFailed = true;
        }
    }
    return f.ttfReady;
}

std::string Lower(const std::string& s) {
    std::string out = s;
    // tolower is undefined for a negative char, hence the unsigned parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Fixed-pitch names map to the mono face; every other name (Verdana, Arial,
// Tahoma, MS Sans Serif and anything unknown) to DejaVu Sans, as GDI
// substitutes a face it does not have.
bool IsMonoName(const std::string& name) {
    const std::string n = Lower(name);
    return n == "courier new" || n == "courier" || n == "lucida console" || n == "consolas" ||
           n == "fixedsys" || n == "terminal" || n == "dejavu sans mono" || n == "monospace";
}

std::string FaceFile(bool mono, bool bold, bool italic) {
    std::string file = mono ? "DejaVuSansMono" : "DejaVuSans";
    if (bold && italic) {
        file += "-BoldOblique";
    } else if (bold) {
        file += "-Bold";
    } else if (italic) {
        file += "-Oblique";
    }
    return std::string(kFontDir) + file + ".ttf";
}

TTF_Font* Lookup(Fonts& f, FontId id) {
    auto it = f.open.find(id);
    return it == f.open.end() ? nullptr : it->second;
}

}  // namespace

FontId OpenFont(const std::string& name, int pixelHeight, bool bold, bool italic) {
    Fonts& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!Ready(f)) {
        return 0;
    }
    // 0 and negative heights become 13, and 5000 becomes 1000.
    int size = pixelHeight < 1 ? kDefaultPixelHeight : std::min(pixelHeight, kMaxPixelHeight);
    const bool mono = IsMonoName(name);
    const int style = (bold ? 1 : 0) | (italic ? 2 : 0);
    std::string file = FaceFile(mono, bold, italic);
    // Built from the file, not the name, so Arial and Verdana at the same size and style share one
    // font.
    const auto key = std::make_tuple(file, size, style);
    if (auto it = f.byKey.find(key); it != f.byKey.end()) {
        return it->second;
    }
    TTF_Font* font = TTF_OpenFont(file.c_str(), size);
    if (font == nullptr) {
        // No styled face on this machine: the regular one, styled by the rasteriser.
        font = TTF_OpenFont(FaceFile(mono, false, false).c_str(), size);
        // The failure is not stored, so the next call tries the files again.
        if (font == nullptr) {
            return 0;
        }
        TTF_SetFontStyle(font, (bold ? TTF_STYLE_BOLD : 0) | (italic ? TTF_STYLE_ITALIC : 0));
    }
    const FontId id = f.nextId++;
    f.open[id] = font;
    f.byKey[key] = id;
    return id;
}

void MeasureText(FontId font, const std::string& utf8, int& width, int& height) {
    Fonts& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    width = height = 0;
    TTF_Font* tf = Lookup(f, font);
    if (tf == nullptr) {
        return;
    }
    // Set before the empty check, so an empty line still has a height.
    height = TTF_FontHeight(tf);
    if (utf8.empty()) {
        return;
    }
    int w = 0, h = 0;
    if (TTF_SizeUTF8(tf, utf8.c_str(), &w, &h) == 0) {
        width = w;
    }
}

// Returns width * height coverage bytes, row by row, from 0 for bare background to 255 for full
// ink. An unknown font, empty text or failed drawing gives an empty vector with width 0; height is
// then the font's, or 0 for an unknown font.
std::vector<uint8_t> RenderText(FontId font, const std::string& utf8, int& width, int& height) {
    Fonts& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    width = height = 0;
    TTF_Font* tf = Lookup(f, font);
    if (tf == nullptr) {
        return {};
    }
    height = TTF_FontHeight(tf);
    if (utf8.empty()) {
        return {};
    }
    // Drawn in opaque white, so the blended result holds the coverage in its alpha.
    SDL_Surface* drawn = TTF_RenderUTF8_Blended(tf, utf8.c_str(), SDL_Color{255, 255, 255, 255});
    if (drawn == nullptr) {
        return {};
    }
    // Fixes the layout so that alpha is the top byte of a 32-bit pixel, as the shift below needs.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(drawn);
    if (argb == nullptr) {
        return {};
    }
    width = argb->w;
    height = argb->h;
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * height, 0);
    if (SDL_LockSurface(argb) == 0) {
        for (int y = 0; y < height; ++y) {
            // Rows are pitch bytes apart, which may be more than width * 4.
            const auto* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                  static_cast<ptrdiff_t>(y) * argb->pitch);
            for (int x = 0; x < width; ++x) {
                coverage[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(row[x] >> 24);
            }
        }
        SDL_UnlockSurface(argb);
    }
    SDL_FreeSurface(argb);
    return coverage;
}

int FontAscent(FontId font) {
    Fonts& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    TTF_Font* tf = Lookup(f, font);
    return tf == nullptr ? 0 : TTF_FontAscent(tf);
}

}  // namespace backend
