// How the standard controls draw themselves onto their form's canvas and
// measure their text: bevels, text clipped to a rectangle, a vertical scroll
// bar, UTF-8 character positions and word wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/graphics.h"

namespace vcl_paint {

// The classic scheme's pieces (system colours, resolved when drawn).
constexpr TColor kFace = static_cast<TColor>(0x8000000Fu);
constexpr TColor kShadow = static_cast<TColor>(0x80000010u);
constexpr TColor kDarkShadow = static_cast<TColor>(0x80000015u);
constexpr TColor kLight = static_cast<TColor>(0x80000016u);
constexpr TColor kHighlightLight = static_cast<TColor>(0x80000014u);
constexpr TColor kWindow = static_cast<TColor>(0x80000005u);
constexpr TColor kWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor kSelection = static_cast<TColor>(0x8000000Du);
constexpr TColor kSelectionText = static_cast<TColor>(0x8000000Eu);
constexpr TColor kGrayText = static_cast<TColor>(0x80000011u);

void Fill(TCanvas& Canvas, const TRect& Rect, TColor Color);
// A one-pixel outline inside Rect.
void Frame(TCanvas& Canvas, const TRect& Rect, TColor Color);
// One ring inside Rect: top and left in TopLeft, bottom and right in BottomRight.
void Bevel(TCanvas& Canvas, const TRect& Rect, TColor TopLeft, TColor BottomRight);
// A raised two-ring button border; pressed draws it sunk.
void ButtonFrame(TCanvas& Canvas, const TRect& Rect, bool Pressed);
// The sunken two-ring border of edits and lists.
void SunkenFrame(TCanvas& Canvas, const TRect& Rect);
// A dotted focus rectangle just inside Rect, in Color.
void FocusFrame(TCanvas& Canvas, const TRect& Rect, TColor Color);
// A small filled triangle centred at (CX, CY), pointing up or down.
void Arrow(TCanvas& Canvas, int CX, int CY, bool Up, TColor Color);
// Rect shrunk by D on every side.
TRect Inset(const TRect& Rect, int D);
TRect Intersect(const TRect& A, const TRect& B);
bool Contains(const TRect& Rect, int X, int Y);

// Text in Font (its colour unless Color is given) with its box's top-left at
// (X, Y), transparent, only inside Clip.
void Text(TCanvas& Canvas, const TFont& Font, int X, int Y, const std::string& Utf8,
          const TRect& Clip, TColor Color = clDefault);
// A canvas for measuring text outside of painting (main thread only).
TCanvas& MeasureCanvas();
int TextWidth(TCanvas& Canvas, const TFont& Font, const std::string& Utf8);
// The font's line height in pixels.
int LineHeight(TCanvas& Canvas, const TFont& Font);
// Graphic at (X, Y) only inside Clip; Stretch scales it to fill Clip instead.
void Graphic(TCanvas& Canvas, const TGraphic& Graphic, int X, int Y, const TRect& Clip,
             bool Stretch = false);

// Byte offset of each character of UTF-8 text, with the text's size last
// (so a text of n characters gives n + 1 offsets). A malformed byte counts as
// one character.
std::vector<size_t> CharStarts(const std::string& Utf8);
// The number of characters.
int CharCount(const std::string& Utf8);
std::string EncodeUtf8(uint32_t CodePoint);
// Splits at line breaks and then at spaces so that each line fits Width
// (a word wider than Width is broken between characters).
std::vector<std::string> WrapText(TCanvas& Canvas, const TFont& Font, const std::string& Utf8,
                                  int Width);

// A vertical scroll bar: Position 0..Max - Page (whole rows), Page rows visible.
struct ScrollBar {
    static constexpr int kWidth = 16;
    int position = 0;
    int max = 0;  // rows in all
    int page = 1;

    bool Needed() const { return max > page; }
    int Limit() const { return max > page ? max - page : 0; }
    // Clamps position into 0..Limit().
    void Clamp();
    enum class Part { None, Up, Down, PageUp, PageDown, Thumb };
    // Bar: the bar's own rectangle.
    Part HitTest(const TRect& Bar, int Y) const;
    // Scrolls for a press on Part; true when the position changed.
    bool Press(Part What);
    // The thumb's top and height inside the bar's track.
    void Thumb(const TRect& Bar, int& Top, int& Height) const;
    // A thumb dragged to Y (its grab offset already taken off).
    void DragTo(const TRect& Bar, int ThumbTop);
    void Paint(TCanvas& Canvas, const TRect& Bar) const;
};

}  // namespace vcl_paint
