// TLabel.
#include <algorithm>

#include "platform/vcl/stdctrls.h"

using vcl_paint::MeasureCanvas;

// The size set here lasts until the first AdjustBounds, which a caption, a parent or a paint
// brings about.
TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    FWidth = 65;
    FHeight = 17;
    ParentColor = true;
}

void TLabel::SetAutoSize(bool Value) {
    FAutoSize = Value;
    AdjustBounds();
}

void TLabel::SetWordWrap(bool Value) {
    if (Value != FWordWrap) {
        FWordWrap = Value;
        AdjustBounds();
        Invalidate();
    }
}

void TLabel::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Invalidate();
    }
}

void TLabel::TextChanged() {
    AdjustBounds();
}

void TLabel::BoundsChanged() {
    // Only wrapped text depends on the width; otherwise the size comes from the caption alone.
    if (FWordWrap) {
        AdjustBounds();
    }
}

void TLabel::AdjustBounds() {
    if (!FAutoSize || FAdjusting) {
        return;
    }
    // SetBounds below can lead back here through BoundsChanged; the flag stops that recursion.
    FAdjusting = true;
    TCanvas& canvas = MeasureCanvas();
    const TFont& font = EffectiveFont();
    const int line = vcl_paint::LineHeight(canvas, font);
    if (FWordWrap) {
        const auto rows = vcl_paint::WrapText(canvas, font, FCaption, FWidth);
        // Keeps the width and fits the height: 3 rows of 13 pixels give 39.
        SetBounds(FLeft, FTop, FWidth, line * static_cast<int>(rows.size()));
    } else {
        int width = 0;
        // A limit no caption reaches, so nothing wraps for lack of width.
        const auto rows = vcl_paint::WrapText(canvas, font, FCaption, 1 << 30);
        for (const std::string& r : rows) {
            width = std::max(width, vcl_paint::TextWidth(canvas, font, r));
        }
        SetBounds(FLeft, FTop, width, line * static_cast<int>(rows.size()));
    }
    FAdjusting = false;
}

void TLabel::SetParent(TWinControl* AParent) {
    // The parent comes first, since the font that is measured may be inherited from it.
    TGraphicControl::SetParent(AParent);
    AdjustBounds();
}

void TLabel::Paint(TCanvas& Canvas, const TRect& Where) {
    AdjustBounds();
    // Only the corner of Where is used: AdjustBounds may just have changed the size it was made
    // from.
    const TRect Bounds{Where.left, Where.top, Where.left + FWidth, Where.top + FHeight};
    if (!FTransparent) {
        vcl_paint::Fill(Canvas, Bounds, EffectiveColor());
    }
    const TFont& font = EffectiveFont();
    const int line = vcl_paint::LineHeight(Canvas, font);
    // The same wrap limits as in AdjustBounds, so the rows drawn are those the height was fitted
    // to.
    const auto rows = vcl_paint::WrapText(Canvas, font, FCaption,
                                          FWordWrap ? Bounds.right - Bounds.left : 1 << 30);
    int y = Bounds.top;
    for (const std::string& r : rows) {
        int x = Bounds.left;
        if (Alignment != taLeftJustify) {
            const int room = (Bounds.right - Bounds.left) - vcl_paint::TextWidth(Canvas, font, r);
            // In a label 100 wide, a row of 60 moves by 20 when centred and by 40 when
            // right-aligned.
            x += Alignment == taCenter ? room / 2 : room;
        }
        if (FEnabled) {
            vcl_paint::Text(Canvas, font, x, y, r, Bounds);
        } else {
            // The engraved look of disabled text.
            vcl_paint::Text(Canvas, font, x + 1, y + 1, r, Bounds, vcl_paint::kHighlightLight);
            vcl_paint::Text(Canvas, font, x, y, r, Bounds, vcl_paint::kShadow);
        }
        y += line;
    }
}
