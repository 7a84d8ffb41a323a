// TShape.
#include <algorithm>
#include <cmath>

#include "platform/vcl/control_painting.h"
#include "platform/vcl/extctrls.h"

// Draws the shape one pixel row at a time. Paint fits a box to the shape kind and asks RowSpan
// twice per row, once for the outline's span and once for the span inside the pen. It then fills
// pen colour at both ends and brush colour between them. SetShape only stores the kind and
// invalidates, so the change shows at the next Paint.
TShape::TShape(TComponent* AOwner) : TGraphicControl(AOwner), Brush(new TBrush), Pen(new TPen) {
    FWidth = 65;
    FHeight = 65;
}

TShape::~TShape() {
    delete Brush;
    delete Pen;
}

void TShape::SetShape(TShapeType Value) {
    FShape = Value;
    Invalidate();
}

namespace {

// The span [Left, Right) of row Y inside an ellipse (or a rectangle with
// corners of Radius) filling Box; false when the row misses it.
bool RowSpan(const TRect& Box, int Y, bool Ellipse, int Radius, int& Left, int& Right) {
    if (Y < Box.top || Y >= Box.bottom || Box.right <= Box.left) {
        return false;
    }
    const double w = Box.right - Box.left;
    const double h = Box.bottom - Box.top;
    // Capped at half the box, so opposite corners cannot overlap.
    double rx = Ellipse ? w / 2 : std::min<double>(Radius, w / 2);
    double ry = Ellipse ? h / 2 : std::min<double>(Radius, h / 2);
    // Sampled at the row's centre: in a 10 by 10 ellipse row 0 has dy 4.5 and t 0.19, so the inset
    // of 2.82 rounds to 3 and the span is [3, 7).
    const double yc = Y + 0.5 - Box.top;
    double inset = 0;
    if (ry > 0 && rx > 0) {
        double dy = 0;
        if (yc < ry) {
            dy = ry - yc;
        } else if (yc > h - ry) {
            dy = yc - (h - ry);
        }
        if (dy > 0) {
            const double t = 1.0 - (dy * dy) / (ry * ry);
            if (t <= 0) {
                return false;
            }
            inset = rx - rx * std::sqrt(t);
        }
    }
    Left = Box.left + static_cast<int>(std::lround(inset));
    Right = Box.right - static_cast<int>(std::lround(inset));
    return Right > Left;
}

}  // namespace

void TShape::Paint(TCanvas& Canvas, const TRect& Bounds) {
    TRect box = Bounds;
    if (FShape == stSquare || FShape == stRoundSquare || FShape == stCircle) {
        const int side = std::min(Bounds.right - Bounds.left, Bounds.bottom - Bounds.top);
        // Bounds of 65 by 40 give side 40, moved right by 12.
        box.left = Bounds.left + ((Bounds.right - Bounds.left) - side) / 2;
        box.top = Bounds.top + ((Bounds.bottom - Bounds.top) - side) / 2;
        box.right = box.left + side;
        box.bottom = box.top + side;
    }
    const bool ellipse = FShape == stEllipse || FShape == stCircle;
    const bool round = FShape == stRoundRect || FShape == stRoundSquare;
    const int radius = round ? std::min(box.right - box.left, box.bottom - box.top) / 4 : 0;
    // A clear pen takes no room; any other is at least one pixel wide, even at Width 0.
    const int pen = Pen->Style == psClear ? 0 : std::max(1, Pen->Width);
    const TRect inner = vcl_paint::Inset(box, pen);
    for (int y = box.top; y < box.bottom; ++y) {
        int ol = 0, orr = 0;
        if (!RowSpan(box, y, ellipse, radius, ol, orr)) {
            continue;
        }
        int il = 0, ir = 0;
        const bool hasInner = RowSpan(inner, y, ellipse, std::max(0, radius - pen), il, ir) &&
                              pen < (box.right - box.left) / 2;
        // The row lies in the top or bottom border, or the pen is too wide to leave an inside. The
        // inner span is emptied so the brush is skipped and a pen fills the whole row.
        if (!hasInner) {
            il = ir = ol;
        }
        if (Brush->Style != bsClear && ir > il) {
            vcl_paint::Fill(Canvas, TRect{il, y, ir, y + 1}, Brush->Color);
        }
        if (pen > 0) {
            if (hasInner) {
                vcl_paint::Fill(Canvas, TRect{ol, y, il, y + 1}, Pen->Color);
                vcl_paint::Fill(Canvas, TRect{ir, y, orr, y + 1}, Pen->Color);
            } else {
                vcl_paint::Fill(Canvas, TRect{ol, y, orr, y + 1}, Pen->Color);
            }
        }
    }
}
