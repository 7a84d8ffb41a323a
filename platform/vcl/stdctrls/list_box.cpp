// TListBox.
#include <algorithm>

#include "platform/vcl/stdctrls.h"

using vcl_paint::ScrollBar;

namespace {

// VisibleRows, BarRect, the mouse handlers and Paint all take off this same inset, so the row
// drawn at a height is the row a click at that height picks.
constexpr int kBorder = 2;

}  // namespace

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner), FItems(new TStringList) {
    FWidth = 121;
    FHeight = 97;
    FColor = clWindow;
    TabStop = true;
    // Changes made directly on the list reach the control through this handler, so callers need
    // not tell it that items were added or removed.
    FItems->OnChange = [this](TObject*) { ItemsChanged(); };
}

TListBox::~TListBox() {
    // The handler captures this, so it is detached first; nothing the list does while being
    // deleted can then call back into a control under destruction.
    FItems->OnChange = nullptr;
    delete FItems;
}

// The given list never replaces FItems: its content is assigned into the owned list, and the
// caller keeps its own. Null and the control's own list are ignored.
void TListBox::SetItems(TStrings* Value) {
    if (Value != nullptr && Value != FItems) {
        FItems->Assign(Value);
    }
}

void TListBox::SetSorted(bool Value) {
    FItems->SetSorted(Value);
    Invalidate();
}

// A selection past the new end is dropped: with index 4 of 5 items, deleting one leaves a count of
// 4 and the index becomes -1.
void TListBox::ItemsChanged() {
    if (FItemIndex >= FItems->Count()) {
        FItemIndex = -1;
    }
    UpdateBar();
    Invalidate();
}

int TListBox::RowHeight() {
    if (ItemHeight > 0) {
        return ItemHeight;
    }
    // Measured on each call, so a changed font counts at once.
    return vcl_paint::LineHeight(vcl_paint::MeasureCanvas(), EffectiveFont());
}

// Counts whole rows: the default height of 97 leaves 93 pixels, which at 16 per row gives 5. The
// minimum of 1 keeps the page from being zero in a very low control.
int TListBox::VisibleRows() {
    return std::max(1, (FHeight - 2 * kBorder) / RowHeight());
}

// Copies the current item count and page size into the bar. Scrolling and hit-testing call it
// first, because their arithmetic depends on both values.
void TListBox::UpdateBar() {
    FBar.max = FItems->Count();
    FBar.page = VisibleRows();
    FBar.Clamp();
}

// Relative to the control's own corner, as mouse positions are; Paint adds the origin of its
// Bounds.
TRect TListBox::BarRect() const {
    return TRect{FWidth - kBorder - ScrollBar::kWidth, kBorder, FWidth - kBorder,
                 FHeight - kBorder};
}

void TListBox::SetItemIndex(int Value) {
    // Any index outside the list becomes -1, meaning no selection. No Click is raised from here;
    // that is left to SelectByUser.
    const int next = Value >= 0 && Value < FItems->Count() ? Value : -1;
    if (next != FItemIndex) {
        FItemIndex = next;
        ScrollIntoView(next);
        Invalidate();
    }
}

void TListBox::SetTopIndex(int Value) {
    UpdateBar();
    FBar.position = Value;
    FBar.Clamp();
    Invalidate();
}

// Moves the view by the least amount. With position 0 and a page of 5, index 7 gives position 3,
// so rows 3 to 7 show; an index above the view becomes the top row.
void TListBox::ScrollIntoView(int Index) {
    UpdateBar();
    if (Index < 0) {
        return;
    }
    if (Index < FBar.position) {
        FBar.position = Index;
    } else if (Index >= FBar.position + FBar.page) {
        FBar.position = Index - FBar.page + 1;
    }
    FBar.Clamp();
}

void TListBox::SelectByUser(int Index) {
    if (Index < 0 || Index >= FItems->Count()) {
        return;
    }
    // Taken before SetItemIndex overwrites the old index, so that picking the selected row again
    // raises no Click.
    const bool changed = Index != FItemIndex;
    SetItemIndex(Index);
    // SetItemIndex skips scrolling when the index is unchanged, yet the row may have been scrolled
    // out of view.
    ScrollIntoView(Index);
    if (changed) {
        TWinControl::Click();
    }
}

bool TListBox::WantsKey(WORD Key) const {
    return Key == VK_UP || Key == VK_DOWN || Key == VK_LEFT || Key == VK_RIGHT;
}

void TListBox::KeyDown(WORD& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    const int count = FItems->Count();
    // Without this return, count - 1 below would be -1.
    if (count == 0) {
        return;
    }
    UpdateBar();
    const int at = FItemIndex;
    switch (Key) {
        case VK_UP:
        case VK_LEFT:
            // With nothing selected, an arrow key in either direction picks the first row.
            SelectByUser(at < 0 ? 0 : std::max(0, at - 1));
            break;
        case VK_DOWN:
        case VK_RIGHT:
            SelectByUser(at < 0 ? 0 : std::min(count - 1, at + 1));
            break;
        case VK_HOME:
            SelectByUser(0);
            break;
        case VK_END:
            SelectByUser(count - 1);
            break;
        case VK_PRIOR:
            // Paging moves by one row less than a page, which keeps a row of context: with a page
            // of 5, row 10 goes to row 6.
            SelectByUser(std::max(0, (at < 0 ? 0 : at) - (FBar.page - 1)));
            break;
        case VK_NEXT:
            SelectByUser(std::min(count - 1, (at < 0 ? 0 : at) + (FBar.page - 1)));
            break;
        default:
            break;
    }
}

void TListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    FPressOnItems = false;
    if (Button != mbLeft) {
        return;
    }
    UpdateBar();
    const TRect bar = BarRect();
    if (FBar.Needed() && vcl_paint::Contains(bar, X, Y)) {
        const ScrollBar::Part part = FBar.HitTest(bar, Y);
        if (part == ScrollBar::Part::Thumb) {
            int top = 0, height = 0;
            FBar.Thumb(bar, top, height);
            // Where inside the thumb it was grabbed. MouseMove subtracts this, so the thumb does
            // not jump to the pointer; a negative value means no drag.
            FDragOffset = Y - top;
        } else if (FBar.Press(part)) {
            Invalidate();
        }
        return;
    }
    const int row = (Y - kBorder) / RowHeight();
    // The check on Y is needed because integer division truncates toward zero: Y = 0 would give
    // row 0 and select from the border. Rows past the last item are ignored by SelectByUser.
    if (Y >= kBorder && row >= 0) {
        FPressOnItems = true;
        SelectByUser(FBar.position + row);
    }
}

void TListBox::MouseMove(TShiftState Shift, int X, int Y) {
    TWinControl::MouseMove(Shift, X, Y);
    // Ends a drag even when the button was released without MouseUp reaching the control.
    if ((Shift & ssLeft) == 0) {
        FDragOffset = -1;
        return;
    }
    if (FDragOffset >= 0) {
        FBar.DragTo(BarRect(), Y - FDragOffset);
        Invalidate();
    } else if (FPressOnItems && Y >= kBorder && Y < FHeight - kBorder) {
        // Dragging over the lines moves the selection with the mouse.
        SelectByUser(FBar.position + (Y - kBorder) / RowHeight());
    }
}

void TListBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseUp(Button, Shift, X, Y);
    FDragOffset = -1;
    FPressOnItems = false;
}

void TListBox::MouseWheel(int Steps) {
    UpdateBar();
    // A positive step moves toward the first item, three rows at a time.
    FBar.position -= Steps * 3;
    FBar.Clamp();
    Invalidate();
}

void TListBox::Paint(TCanvas& Canvas, const TRect& Bounds) {
    UpdateBar();
    vcl_paint::Fill(Canvas, Bounds, FEnabled ? EffectiveColor() : clBtnFace);
    vcl_paint::SunkenFrame(Canvas, Bounds);
    TRect inner = vcl_paint::Inset(Bounds, kBorder);
    if (FBar.Needed()) {
        const TRect bar = BarRect();
        FBar.Paint(Canvas, TRect{Bounds.left + bar.left, Bounds.top + bar.top,
                                 Bounds.left + bar.right, Bounds.top + bar.bottom});
        inner.right -= ScrollBar::kWidth;
    }
    const TFont& font = EffectiveFont();
    const int rowHeight = RowHeight();
    const int line = vcl_paint::LineHeight(Canvas, font);
    const bool focused = Focused();
    // Runs until y passes the bottom, so a last row that fits in part is still drawn, cut to
    // inner, although VisibleRows does not count it.
    for (int i = FBar.position, y = inner.top; i < FItems->Count() && y < inner.bottom;
         ++i, y += rowHeight) {
        const TRect row =
            vcl_paint::Intersect(TRect{inner.left, y, inner.right, y + rowHeight}, inner);
        TColor color = FEnabled ? font.Color : clGrayText;
        if (i == FItemIndex) {
            vcl_paint::Fill(Canvas, row, clHighlight);
            color = clHighlightText;
        }
        // Centres the text in the row: a row of 20 with a line of 16 starts the text 2 pixels
        // down.
        vcl_paint::Text(Canvas, font, row.left + 2, y + (rowHeight - line) / 2, FItems->Get(i), row,
                        color);
        if (i == FItemIndex && focused) {
            vcl_paint::FocusFrame(Canvas, row, clHighlightText);
        }
    }
}
