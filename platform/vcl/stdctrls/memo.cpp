// TMemo.
#include <algorithm>

#include "platform/vcl/stdctrls.h"

using vcl_paint::ScrollBar;

namespace {

constexpr int kBorder = 2;
// The gap between the border and the text.
constexpr int kPadding = 2;

}  // namespace

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner), FLines(new TStringList) {
    FWidth = 185;
    FHeight = 89;
    FColor = clWindow;
    TabStop = true;
    FLines->OnChange = [this](TObject*) { LinesChanged(); };
}

TMemo::~TMemo() {
    // Detached before deletion, as the handler captures this.
    FLines->OnChange = nullptr;
    delete FLines;
}

// Marks the rows stale instead of wrapping at once, so a run of changes costs one wrap at the next
// Layout. Typing and deleting also arrive here, since they edit FLines.
void TMemo::LinesChanged() {
    FDirty = true;
    // Lines added from code bring the newest one into view.
    FFollowEnd = true;
    Invalidate();
    if (OnChange) {
        OnChange(this);
    }
}

void TMemo::BoundsChanged() {
    TWinControl::BoundsChanged();
    // The wrap width comes from FWidth, so rows wrapped for the old size cannot be kept.
    FDirty = true;
}

TRect TMemo::BarRect() const {
    return TRect{FWidth - kBorder - ScrollBar::kWidth, kBorder, FWidth - kBorder,
                 FHeight - kBorder};
}

// Brings FRows and FBar up to date and must run before either is read. Rows are rebuilt when
// FDirty is set, while the bar's range and page are recomputed on each call.
void TMemo::Layout(TCanvas& Canvas) {
    // Room for the bar is reserved whenever a vertical one is asked for, needed or not. Otherwise
    // the width would depend on the row count, which itself depends on the width.
    const bool bar = ScrollBars == ssVertical || ScrollBars == ssBoth;
    const int width = FWidth - 2 * (kBorder + kPadding) - (bar ? ScrollBar::kWidth : 0);
    const TFont& font = EffectiveFont();
    if (FDirty) {
        FRows.clear();
        for (int i = 0; i < FLines->Count(); ++i) {
            if (WordWrap) {
                for (std::string& r : vcl_paint::WrapText(Canvas, font, FLines->Get(i), width)) {
                    FRows.push_back(std::move(r));
                }
            } else {
                // Without wrapping, rows and lines match one to one.
                FRows.push_back(FLines->Get(i));
            }
        }
        FDirty = false;
    }
    FBar.max = static_cast<int>(FRows.size());
    // Whole rows between the paddings: a height of 89 leaves 81, which at 16 per line gives 5.
    FBar.page =
        std::max(1, (FHeight - 2 * (kBorder + kPadding)) / vcl_paint::LineHeight(Canvas, font));
    // Follows the updates of max and page, since the end position depends on them. Clearing the
    // flag makes the jump happen once, so later scrolling is not undone.
    if (FFollowEnd) {
        FBar.position = FBar.Limit();
        FFollowEnd = false;
    }
    FBar.Clamp();
}

// This and the two getters below lay out first, so they answer for the current text even before it
// has been painted. They measure on the shared canvas because no paint canvas is at hand.
int TMemo::TopRow() {
    Layout(vcl_paint::MeasureCanvas());
    return FBar.position;
}

int TMemo::RowCount() {
    Layout(vcl_paint::MeasureCanvas());
    return FBar.max;
}

int TMemo::VisibleRows() {
    Layout(vcl_paint::MeasureCanvas());
    return FBar.page;
}

void TMemo::Scroll(int Rows) {
    // A pending jump to the end is carried out here, before Rows is added; done afterwards, it
    // would override the scroll.
    Layout(vcl_paint::MeasureCanvas());
    FBar.position += Rows;
    FBar.Clamp();
    Invalidate();
}

bool TMemo::WantsKey(WORD Key) const {
    return Key == VK_UP || Key == VK_DOWN || Key == VK_LEFT || Key == VK_RIGHT ||
           (Key == VK_RETURN && !ReadOnly);
}

// Arrow and page keys scroll the view and move no caret; editing happens at the end of the text,
// in the last line.
void TMemo::KeyDown(WORD& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    switch (Key) {
        case VK_UP:
            Scroll(-1);
            break;
        case VK_DOWN:
            Scroll(1);
            break;
        case VK_PRIOR:
            // Pages by one row less than fits, but by at least one: 4 rows for a page of 5.
            Scroll(-std::max(1, VisibleRows() - 1));
            break;
        case VK_NEXT:
            Scroll(std::max(1, VisibleRows() - 1));
            break;
        case VK_HOME:
            if ((Shift & ssCtrl) != 0) {
                // The whole row count is more than enough to reach the start, and Scroll limits
                // the result.
                Scroll(-RowCount());
            }
            break;
        case VK_END:
            if ((Shift & ssCtrl) != 0) {
                Scroll(RowCount());
            }
            break;
        case VK_RETURN:
            if (!ReadOnly) {
                FLines->Add(std::string());
            }
            break;
        case VK_BACK:
            if (!ReadOnly && FLines->Count() > 0) {
                const int last = FLines->Count() - 1;
                std::string s = FLines->Get(last);
                // An empty last line is removed as a whole, which puts the end of the text back on
                // the line before.
                if (s.empty()) {
                    FLines->Delete(last);
                } else {
                    const std::vector<size_t> starts = vcl_paint::CharStarts(s);
                    // The last entry is taken as the end of the string and the one before it as
                    // the start of the final character. Offsets 0, 1, 3 cut the text to 1 byte, so
                    // a two-byte UTF-8 character goes in one piece.
                    s.resize(starts[starts.size() - 2]);
                    FLines->Put(last, s);
                }
            }
            break;
        default:
            break;
    }
}

void TMemo::KeyPress(uint32_t& CodePoint) {
    TWinControl::KeyPress(CodePoint);
    // Control codes are not text; Return and Backspace have their effect in KeyDown.
    if (ReadOnly || CodePoint < 0x20 || CodePoint == 0x7F) {
        return;
    }
    // There is no last line to extend yet, so the first character creates one.
    if (FLines->Count() == 0) {
        FLines->Add(vcl_paint::EncodeUtf8(CodePoint));
        return;
    }
    const int last = FLines->Count() - 1;
    FLines->Put(last, FLines->Get(last) + vcl_paint::EncodeUtf8(CodePoint));
}

void TMemo::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    const bool bar = ScrollBars == ssVertical || ScrollBars == ssBoth;
    if (Button != mbLeft || !bar) {
        return;
    }
    // The thumb's place depends on row count and page, so both are refreshed before the hit test.
    Layout(vcl_paint::MeasureCanvas());
    const TRect r = BarRect();
    if (!FBar.Needed() || !vcl_paint::Contains(r, X, Y)) {
        return;
    }
    const ScrollBar::Part part = FBar.HitTest(r, Y);
    if (part == ScrollBar::Part::Thumb) {
        int top = 0, height = 0;
        FBar.Thumb(r, top, height);
        // Keeps the grabbed point of the thumb under the pointer during the drag.
        FDragOffset = Y - top;
    } else if (FBar.Press(part)) {
        Invalidate();
    }
}

void TMemo::MouseMove(TShiftState Shift, int X, int Y) {
    TWinControl::MouseMove(Shift, X, Y);
    if ((Shift & ssLeft) == 0) {
        FDragOffset = -1;
    } else if (FDragOffset >= 0) {
        FBar.DragTo(BarRect(), Y - FDragOffset);
        Invalidate();
    }
}

void TMemo::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseUp(Button, Shift, X, Y);
    FDragOffset = -1;
}

void TMemo::MouseWheel(int Steps) {
    // The sign is turned because a positive step moves toward the start of the text.
    Scroll(-Steps * 3);
}

void TMemo::Paint(TCanvas& Canvas, const TRect& Bounds) {
    // Laid out before any drawing, because the bar and the rows below read its results.
    Layout(Canvas);
    vcl_paint::Fill(Canvas, Bounds, FEnabled ? EffectiveColor() : clBtnFace);
    vcl_paint::SunkenFrame(Canvas, Bounds);
    TRect inner = vcl_paint::Inset(Bounds, kBorder);
    // Painted even when all the text fits, matching the width Layout sets aside.
    if (ScrollBars == ssVertical || ScrollBars == ssBoth) {
        const TRect bar = BarRect();
        FBar.Paint(Canvas, TRect{Bounds.left + bar.left, Bounds.top + bar.top,
                                 Bounds.left + bar.right, Bounds.top + bar.bottom});
        inner.right -= ScrollBar::kWidth;
    }
    const TRect text = vcl_paint::Inset(inner, kPadding);
    const TFont& font = EffectiveFont();
    const int line = vcl_paint::LineHeight(Canvas, font);
    const TColor color = FEnabled ? font.Color : clGrayText;
    int y = text.top;
    for (size_t i = static_cast<size_t>(FBar.position); i < FRows.size() && y < text.bottom;
         ++i, y += line) {
        vcl_paint::Text(Canvas, font, text.left, y, FRows[i], text, color);
    }
    if (Focused() && !ReadOnly) {
        // The caret sits after the last character.
        const int rows = static_cast<int>(FRows.size());
        // Row of the caret within the view: 10 rows at position 6 give 3, the fourth row shown.
        // With no rows it is -1, which also keeps FRows.back() from being called on an empty
        // vector.
        const int lastVisible = rows - 1 - FBar.position;
        if (lastVisible >= 0 && lastVisible < FBar.page) {
            const std::string& last = FRows.back();
            const int cx = text.left + vcl_paint::TextWidth(Canvas, font, last);
            const int cy = text.top + lastVisible * line;
            // One pixel wide, and cut to the text area, so it does not spill over the border or
            // bar when the row is too long.
            vcl_paint::Fill(Canvas, vcl_paint::Intersect(TRect{cx, cy, cx + 1, cy + line}, text),
                            color);
        }
    }
}
