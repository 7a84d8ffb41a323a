// TPanel.
#include "platform/vcl/control_painting.h"
#include "platform/vcl/extctrls.h"

// Draws a bevelled container and lays out its aligned children inside the frame. The setters
// change the frame's thickness, so each one realigns the children and then repaints. Edge and
// Paint must count the same bevels and border, or children would overlap the frame or leave a gap.
TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 185;
    FHeight = 41;
    FColor = clBtnFace;
}

void TPanel::SetBevelOuter(TBevelCut Value) {
    FBevelOuter = Value;
    Realign();
    Invalidate();
}

void TPanel::SetBevelInner(TBevelCut Value) {
    FBevelInner = Value;
    Realign();
    Invalidate();
}

void TPanel::SetBevelWidth(int Value) {
    // A bevel is at least one pixel wide; bvNone is the way to have none.
    FBevelWidth = Value < 1 ? 1 : Value;
    Realign();
    Invalidate();
}

void TPanel::SetBorderWidth(int Value) {
    FBorderWidth = Value < 0 ? 0 : Value;
    Realign();
    Invalidate();
}

// With the defaults this is 0 + 1 + 0 = 1, so a 185 by 41 panel leaves 183 by 39 for its aligned
// children.
int TPanel::Edge() const {
    int edge = FBorderWidth;
    edge += FBevelOuter != bvNone ? FBevelWidth : 0;
    edge += FBevelInner != bvNone ? FBevelWidth : 0;
    return edge;
}

TRect TPanel::AlignRect() const {
    return vcl_paint::Inset(ClientRect(), Edge());
}

namespace {

// Shrinks Rect by one pixel per ring, so the caller goes on inside the bevel. bvSpace draws
// nothing but still takes up its width.
void DrawBevel(TCanvas& Canvas, TRect& Rect, TBevelCut Cut, int Width) {
    if (Cut == bvNone) {
        return;
    }
    for (int i = 0; i < Width; ++i) {
        if (Cut == bvRaised) {
            vcl_paint::Bevel(Canvas, Rect, vcl_paint::kHighlightLight, vcl_paint::kShadow);
        } else if (Cut == bvLowered) {
            vcl_paint::Bevel(Canvas, Rect, vcl_paint::kShadow, vcl_paint::kHighlightLight);
        }
        Rect = vcl_paint::Inset(Rect, 1);
    }
}

}  // namespace

void TPanel::Paint(TCanvas& Canvas, const TRect& Bounds) {
    vcl_paint::Fill(Canvas, Bounds, EffectiveColor());
    TRect r = Bounds;
    DrawBevel(Canvas, r, FBevelOuter, FBevelWidth);
    r = vcl_paint::Inset(r, FBorderWidth);
    DrawBevel(Canvas, r, FBevelInner, FBevelWidth);
    if (FCaption.empty()) {
        return;
    }
    const TFont& font = EffectiveFont();
    const int w = vcl_paint::TextWidth(Canvas, font, FCaption);
    const int h = vcl_paint::LineHeight(Canvas, font);
    // Left-justified captions start here, inside the bevels and border.
    int x = r.left;
    if (Alignment == taCenter) {
        x = r.left + ((r.right - r.left) - w) / 2;
    } else if (Alignment == taRightJustify) {
        x = r.right - w;
    }
    vcl_paint::Text(Canvas, font, x, r.top + ((r.bottom - r.top) - h) / 2, FCaption, r,
                    FEnabled ? font.Color : clGrayText);
}
