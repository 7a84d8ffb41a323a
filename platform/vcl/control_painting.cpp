// Drawing and text helpers of the standard controls.
#include "platform/vcl/control_painting.h"

#include <algorithm>

namespace vcl_paint {

namespace {

// Runs Draw on a scratch bitmap holding Clip's pixels of the canvas, then
// copies them back: whatever Draw does outside Clip is lost. Draw gets the
// scratch canvas and the offset from canvas to scratch coordinates.
template <typename F>
void DrawClipped(TCanvas& Canvas, const TRect& Clip, F Draw) {
    const int w = Clip.right - Clip.left;
    const int h = Clip.bottom - Clip.top;
    // Returning here lets callers pass the result of Intersect unchecked, since rectangles that
    // don't meet give a zero width or height.
    if (w <= 0 || h <= 0) {
        return;
    }
    TBitmap scratch;
    scratch.SetSize(w, h);
    const HDC dest = Canvas.Handle();
    const HDC dc = scratch.Canvas()->Handle();
    // The existing pixels go in first because text is drawn transparently: what Draw leaves
    // untouched must come back as it was.
    BitBlt(dc, 0, 0, w, h, dest, Clip.left, Clip.top, SRCCOPY);
    // With Clip.left at 10 the offset is -10, so canvas column 12 becomes scratch column 2.
    Draw(*scratch.Canvas(), TPoint{-Clip.left, -Clip.top});
    BitBlt(dest, Clip.left, Clip.top, w, h, dc, 0, 0, SRCCOPY);
}

// Copies Font's settings into the canvas's own font and leaves them there, so measuring or drawing
// text changes the canvas for whatever uses it next.
void UseFont(TCanvas& Canvas, const TFont& Font) {
    Canvas.Font->Assign(const_cast<TFont*>(&Font));
}

}  // namespace

TRect Inset(const TRect& Rect, int D) {
    return TRect{Rect.left + D, Rect.top + D, Rect.right - D, Rect.bottom - D};
}

// Rectangles that don't meet collapse to zero size instead of turning inside out: spans 0..10 and
// 20..30 give left 20 and right 10, and right is then raised to 20.
TRect Intersect(const TRect& A, const TRect& B) {
    TRect r{std::max(A.left, B.left), std::max(A.top, B.top), std::min(A.right, B.right),
            std::min(A.bottom, B.bottom)};
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

// The right and bottom edges are outside, so a point on the border between two adjoining
// rectangles belongs to just one of them.
bool Contains(const TRect& Rect, int X, int Y) {
    return X >= Rect.left && X < Rect.right && Y >= Rect.top && Y < Rect.bottom;
}

void Fill(TCanvas& Canvas, const TRect& Rect, TColor Color) {
    if (Rect.right <= Rect.left || Rect.bottom <= Rect.top) {
        return;
    }
    // The style is set on each call because Text leaves the brush at bsClear on the same canvas.
    Canvas.Brush->Style = bsSolid;
    Canvas.Brush->Color = Color;
    Canvas.FillRect(Rect);
}

void Frame(TCanvas& Canvas, const TRect& Rect, TColor Color) {
    Bevel(Canvas, Rect, Color, Color);
}

// Bottom and right are filled last, so the top-right and bottom-left corner pixels take
// BottomRight. The edges are filled rectangles, one pixel thick, that stay within Rect.
void Bevel(TCanvas& Canvas, const TRect& Rect, TColor TopLeft, TColor BottomRight) {
    const TRect& r = Rect;
    if (r.right - r.left < 1 || r.bottom - r.top < 1) {
        return;
    }
    Fill(Canvas, TRect{r.left, r.top, r.right, r.top + 1}, TopLeft);
    Fill(Canvas, TRect{r.left, r.top, r.left + 1, r.bottom}, TopLeft);
    Fill(Canvas, TRect{r.left, r.bottom - 1, r.right, r.bottom}, BottomRight);
    Fill(Canvas, TRect{r.right - 1, r.top, r.right, r.bottom}, BottomRight);
}

// The inner ring goes one pixel in. On a rectangle two pixels wide or high the inset leaves
// nothing and Bevel skips it, so just the outer ring shows.
void ButtonFrame(TCanvas& Canvas, const TRect& Rect, bool Pressed) {
    if (Pressed) {
        Bevel(Canvas, Rect, kDarkShadow, kHighlightLight);
        Bevel(Canvas, Inset(Rect, 1), kShadow, kLight);
        return;
    }
    Bevel(Canvas, Rect, kHighlightLight, kDarkShadow);
    Bevel(Canvas, Inset(Rect, 1), kLight, kShadow);
}

void SunkenFrame(TCanvas& Canvas, const TRect& Rect) {
    Bevel(Canvas, Rect, kShadow, kHighlightLight);
    Bevel(Canvas, Inset(Rect, 1), kDarkShadow, kLight);
}

void FocusFrame(TCanvas& Canvas, const TRect& Rect, TColor Color) {
    // Resolved once before the loops, so that SetPixel gets a plain RGB value even when Color is a
    // system colour.
    const TColor rgb = ColorToRGB(Color);
    for (int x = Rect.left; x < Rect.right; x += 2) {
        Canvas.SetPixel(x, Rect.top, rgb);
        Canvas.SetPixel(x, Rect.bottom - 1, rgb);
    }
    for (int y = Rect.top; y < Rect.bottom; y += 2) {
        Canvas.SetPixel(Rect.left, y, rgb);
        Canvas.SetPixel(Rect.right - 1, y, rgb);
    }
}

void Arrow(TCanvas& Canvas, int CX, int CY, bool Up, TColor Color) {
    // Four rows: 7, 5, 3, 1 pixels wide from the base to the point.
    for (int row = 0; row < 4; ++row) {
        const int half = 3 - row;
        // Both directions cover rows CY - 2 to CY + 1. Pointing up, the base is at CY + 1 and the
        // point at CY - 2; pointing down, they swap.
        const int y = Up ? CY + 1 - row : CY - 2 + row;
        Fill(Canvas, TRect{CX - half, y, CX + half + 1, y + 1}, Color);
    }
}

void Text(TCanvas& Canvas, const TFont& Font, int X, int Y, const std::string& Utf8,
          const TRect& Clip, TColor Color) {
    if (Utf8.empty() || Clip.right <= Clip.left || Clip.bottom <= Clip.top) {
        return;
    }
    UseFont(Canvas, Font);
    // clDefault keeps the font's own colour. Another colour is set on the canvas's copy, so the
    // caller's Font stays as it was.
    if (Color != clDefault) {
        Canvas.Font->Color = Color;
    }
    const TSize size = Canvas.TextExtent(Utf8);
    // Text that fits whole is drawn straight onto the canvas, which saves the scratch bitmap and
    // its two copies.
    if (X >= Clip.left && Y >= Clip.top && X + size.cx <= Clip.right &&
        Y + size.cy <= Clip.bottom) {
        Canvas.Brush->Style = bsClear;
        Canvas.TextOut(X, Y, Utf8);
        return;
    }
    // Just the visible part of the text goes through the scratch bitmap. With X 5, a text 40 wide
    // and Clip 10..30, the box is 10..30 and the text starts at scratch column -5, so its left end
    // is cut off.
    const TRect box = Intersect(Clip, TRect{X, Y, X + size.cx, Y + size.cy});
    TFont font;
    // Taken from the canvas after the colour was applied, so the scratch canvas draws with the
    // same font and colour.
    font.Assign(Canvas.Font);
    DrawClipped(Canvas, box, [&](TCanvas& scratch, TPoint offset) {
        scratch.Font->Assign(const_cast<TFont*>(&font));
        scratch.Brush->Style = bsClear;
        scratch.TextOut(X + offset.x, Y + offset.y, Utf8);
    });
}

// The bitmap is made on the first call and kept for the life of the program. One pixel is enough
// because the canvas is there to measure with, not to draw on. Its font is whatever the last
// measurement selected.
TCanvas& MeasureCanvas() {
    static auto* bitmap = [] {
        auto* b = new TBitmap;
        b->SetSize(1, 1);
        return b;
    }();
    return *bitmap->Canvas();
}

int TextWidth(TCanvas& Canvas, const TFont& Font, const std::string& Utf8) {
    if (Utf8.empty()) {
        return 0;
    }
    UseFont(Canvas, Font);
    return Canvas.TextWidth(Utf8);
}

int LineHeight(TCanvas& Canvas, const TFont& Font) {
    UseFont(Canvas, Font);
    // At least 1, so that a caller can divide a height by it.
    return std::max(1, Canvas.TextHeight("Ag"));
}

// Without Stretch the graphic keeps its size and is cut at Clip. With Stretch, X and Y are ignored
// and width and height scale separately, so the proportions follow Clip.
void Graphic(TCanvas& Canvas, const TGraphic& Graphic, int X, int Y, const TRect& Clip,
             bool Stretch) {
    const int gw = Graphic.Width();
    const int gh = Graphic.Height();
    if (gw <= 0 || gh <= 0) {
        return;
    }
    if (!Stretch) {
        if (X >= Clip.left && Y >= Clip.top && X + gw <= Clip.right && Y + gh <= Clip.bottom) {
            Canvas.Draw(X, Y, Graphic);
            return;
        }
        DrawClipped(Canvas, Intersect(Clip, TRect{X, Y, X + gw, Y + gh}),
                    [&](TCanvas& scratch, TPoint offset) {
                        scratch.Draw(X + offset.x, Y + offset.y, Graphic);
                    });
        return;
    }
    const int w = Clip.right - Clip.left;
    const int h = Clip.bottom - Clip.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    TBitmap source;
    source.SetSize(gw, gh);
    Graphic.DrawOnto(source, 0, 0);
    const std::vector<uint32_t>& from = source.Pixels();
    std::vector<uint32_t> scaled(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        // Nearest-neighbour scaling: each target pixel takes one source pixel. From 2 columns to
        // 4, columns 0 to 3 read 0, 0, 1, 1. The product is 64-bit so that large sizes don't
        // overflow, and as y stays below h, sy stays below gh.
        const int sy = static_cast<int>(static_cast<int64_t>(y) * gh / h);
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * gw / w);
            scaled[static_cast<size_t>(y) * w + x] = from[static_cast<size_t>(sy) * gw + sx];
        }
    }
    TBitmap target;
    target.SetSize(w, h);
    target.DrawPixels(0, 0, w, h, scaled.data());
    Canvas.Draw(Clip.left, Clip.top, target);
}

std::vector<size_t> CharStarts(const std::string& Utf8) {
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < Utf8.size()) {
        starts.push_back(i);
        const auto b = static_cast<unsigned char>(Utf8[i]);
        // The lead byte gives the length: 0xC3 shifted by 5 is 6, so two bytes; 0xE2 shifted by 4
        // is 14, so three; 0xF0 shifted by 3 is 30, so four. A stray continuation byte falls
        // through to 1.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text counts byte by byte, which also keeps the
        // check below inside the string.
        if (i + len > Utf8.size()) {
            len = 1;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(Utf8[i + k]) & 0xC0) != 0x80) {
                len = 1;
                break;
            }
        }
        i += len;
    }
    // The closing offset lets character n be read as the bytes from starts[n] up to starts[n + 1],
    // the last one included. The bytes 61 C3 A9 give 0, 1, 3, and an empty text gives just 0.
    starts.push_back(Utf8.size());
    return starts;
}

int CharCount(const std::string& Utf8) {
    return static_cast<int>(CharStarts(Utf8).size()) - 1;
}

// Returns an empty string for surrogates (0xD800 to 0xDFFF) and for values above 0x10FFFF, which
// have no UTF-8 form. 0xE9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
std::string EncodeUtf8(uint32_t CodePoint) {
    std::string out;
    if (CodePoint < 0x80) {
        out += static_cast<char>(CodePoint);
    } else if (CodePoint < 0x800) {
        out += static_cast<char>(0xC0 | (CodePoint >> 6));
        out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    } else if (CodePoint < 0x10000) {
        if (CodePoint >= 0xD800 && CodePoint < 0xE000) {
            return out;
        }
        out += static_cast<char>(0xE0 | (CodePoint >> 12));
        out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    } else if (CodePoint < 0x110000) {
        out += static_cast<char>(0xF0 | (CodePoint >> 18));
        out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    }
    return out;
}

std::vector<std::string> WrapText(TCanvas& Canvas, const TFont& Font, const std::string& Utf8,
                                  int Width) {
    std::vector<std::string> lines;
    std::vector<std::string> paragraphs;
    std::string cur;
    for (size_t i = 0; i < Utf8.size(); ++i) {
        const char c = Utf8[i];
        if (c == '\r' || c == '\n') {
            paragraphs.push_back(cur);
            cur.clear();
            // A CR LF pair is one break, so its LF is skipped; a lone CR or LF is a break too.
            if (c == '\r' && i + 1 < Utf8.size() && Utf8[i + 1] == '\n') {
                ++i;
            }
        } else {
            cur += c;
        }
    }
    // Pushed even when empty, so an empty text gives one empty line and a trailing line break
    // gives an empty last line.
    paragraphs.push_back(cur);
    for (const std::string& para : paragraphs) {
        std::string line;
        size_t i = 0;
        bool any = false;
        while (i <= para.size()) {
            // The next word with the spaces before it.
            size_t j = i;
            while (j < para.size() && para[j] == ' ') {
                ++j;
            }
            while (j < para.size() && para[j] != ' ') {
                ++j;
            }
            if (j == i) {
                break;
            }
            const std::string word = para.substr(i, j - i);
            const std::string candidate = line + word;
            // The first word of a line is taken whatever its width; the loop below cuts it if it
            // is too wide.
            if (line.empty() || TextWidth(Canvas, Font, candidate) <= Width) {
                line = candidate;
            } else {
                lines.push_back(line);
                any = true;
                // The line break eats the spaces before the word.
                const size_t first = word.find_first_not_of(' ');
                // Trailing spaces that don't fit form a word without letters, which leaves the
                // line empty.
                line = first == std::string::npos ? std::string() : word.substr(first);
            }
            // A single word wider than the line: break it between characters.
            while (TextWidth(Canvas, Font, line) > Width && CharCount(line) > 1) {
                const std::vector<size_t> starts = CharStarts(line);
                // Each cut takes at least one character, so the loop ends even when Width is
                // narrower than a single one. The search also leaves at least one character for
                // the next line. With 10-pixel characters and Width 25, "abcdef" becomes "ab",
                // "cd" and "ef".
                size_t fit = 1;
                while (fit + 1 < starts.size() - 1 &&
                       TextWidth(Canvas, Font, line.substr(0, starts[fit + 1])) <= Width) {
                    ++fit;
                }
                lines.push_back(line.substr(0, starts[fit]));
                any = true;
                line = line.substr(starts[fit]);
            }
            i = j;
        }
        // A blank paragraph still gives its empty line, but an empty remainder after earlier lines
        // of the same paragraph is dropped.
        if (!line.empty() || !any) {
            lines.push_back(line);
        }
    }
    return lines;
}

void ScrollBar::Clamp() {
    position = std::clamp(position, 0, Limit());
}

// For a bar 132 high the track is 132 - 2 * 16 = 100. With max 50 and page 10 the thumb is 100 *
// 10 / 50 = 20 high and has 80 pixels of room, so position 20 of 40 puts it at 16 + 80 * 20 / 40 =
// 56 from the bar's top.
void ScrollBar::Thumb(const TRect& Bar, int& Top, int& Height) const {
    const int track = std::max(0, (Bar.bottom - Bar.top) - 2 * kWidth);
    // When all rows fit, the thumb fills the track; this also keeps a zero max out of the division
    // below.
    if (max <= 0 || !Needed()) {
        Top = Bar.top + kWidth;
        Height = track;
        return;
    }
    Height = std::max(8, track * page / max);
    // The track's height wins over the minimum of 8, so a thumb in a very short bar doesn't run
    // over the arrow buttons.
    Height = std::min(Height, track);
    const int room = track - Height;
    Top = Bar.top + kWidth + (Limit() > 0 ? room * position / Limit() : 0);
}

ScrollBar::Part ScrollBar::HitTest(const TRect& Bar, int Y) const {
    if (Y < Bar.top || Y >= Bar.bottom) {
        return Part::None;
    }
    // Tested before the lower button, so in a bar too short for both the upper one wins where they
    // overlap.
    if (Y < Bar.top + kWidth) {
        return Part::Up;
    }
    if (Y >= Bar.bottom - kWidth) {
        return Part::Down;
    }
    int top = 0, height = 0;
    Thumb(Bar, top, height);
    if (Y < top) {
        return Part::PageUp;
    }
    if (Y >= top + height) {
        return Part::PageDown;
    }
    return Part::Thumb;
}

bool ScrollBar::Press(Part What) {
    const int before = position;
    switch (What) {
        case Part::Up:
            --position;
            break;
        case Part::Down:
            ++position;
            break;
        case Part::PageUp:
            position -= std::max(1, page);
            break;
        case Part::PageDown:
            position += std::max(1, page);
            break;
        // None and Thumb don't scroll by a press; the thumb moves through DragTo.
        default:
            break;
    }
    Clamp();
    // Compared after clamping, so a press on an arrow at the end of the range reports no change.
    return position != before;
}

void ScrollBar::DragTo(const TRect& Bar, int ThumbTop) {
    int top = 0, height = 0;
    Thumb(Bar, top, height);
    const int track = std::max(0, (Bar.bottom - Bar.top) - 2 * kWidth);
    const int room = track - height;
    // There is no room when all rows fit or the track is tiny; position then stays, and the
    // division below is never by zero.
    if (room <= 0) {
        return;
    }
    const int offset = std::clamp(ThumbTop - (Bar.top + kWidth), 0, room);
    // The inverse of Thumb, with half of room added to round to the nearest row. With room 80 and
    // Limit() 40, a thumb top 41 below the track's start gives (1640 + 40) / 80 = 21.
    position = (offset * Limit() + room / 2) / room;
    Clamp();
}

void ScrollBar::Paint(TCanvas& Canvas, const TRect& Bar) const {
    // The track is the lighter dither of the classic look, drawn flat.
    Fill(Canvas, Bar, static_cast<TColor>(0xE0E8EC));
    const TRect up{Bar.left, Bar.top, Bar.right, Bar.top + kWidth};
    const TRect down{Bar.left, Bar.bottom - kWidth, Bar.right, Bar.bottom};
    const TColor arrow = Needed() ? kWindowText : kGrayText;
    for (const TRect& r : {up, down}) {
        Fill(Canvas, r, kFace);
        ButtonFrame(Canvas, r, false);
    }
    Arrow(Canvas, (up.left + up.right) / 2, (up.top + up.bottom) / 2, true, arrow);
    Arrow(Canvas, (down.left + down.right) / 2, (down.top + down.bottom) / 2, false, arrow);
    // Without anything to scroll the bar shows grey arrows and no thumb.
    if (Needed()) {
        int top = 0, height = 0;
        Thumb(Bar, top, height);
        const TRect thumb{Bar.left, top, Bar.right, top + height};
        Fill(Canvas, thumb, kFace);
        ButtonFrame(Canvas, thumb, false);
    }
}

}  // namespace vcl_paint
