// TComboBox.
#include <algorithm>

#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

// Shows one chosen item and, while open, a list that the form hosts as its popup. Whether the list
// is open is not stored here: DroppedDown asks the form. SetDroppedDown prepares the row height,
// the hot row and the first row, which PopupBounds, PaintPopup and PopupMouse then share. Choices
// by mouse, key or wheel go through SelectByUser and fire OnChange, while SetItemIndex changes the
// selection silently. Any change to the items comes back through ItemsChanged, which drops an
// index past the end.
TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(new TStringList) {
    FWidth = 145;
    FHeight = 21;
    FColor = clWindow;
    TabStop = true;
    FItems->OnChange = [this](TObject*) { ItemsChanged(); };
}

TComboBox::~TComboBox() {
    // The handler captures this, so it is removed first; deleting the list can then not call into
    // a combo box that is being destroyed.
    FItems->OnChange = nullptr;
    delete FItems;
}

void TComboBox::SetItems(TStrings* Value) {
    if (Value != nullptr && Value != FItems) {
        FItems->Assign(Value);
    }
}

// With three items and index 2, removing one leaves a count of 2, so the index becomes -1. An
// empty list also closes the popup.
void TComboBox::ItemsChanged() {
    if (FItemIndex >= FItems->Count()) {
        FItemIndex = -1;
    }
    if (FItems->Count() == 0) {
        SetDroppedDown(false);
    }
    Invalidate();
}

void TComboBox::SetItemIndex(int Value) {
    const int next = Value >= 0 && Value < FItems->Count() ? Value : -1;
    if (next != FItemIndex) {
        FItemIndex = next;
        Invalidate();
    }
}

void TComboBox::SelectByUser(int Index) {
    SetItemIndex(Index);
    if (OnChange) {
        OnChange(this);
    }
}

std::string TComboBox::Text() const {
    // A selected item takes precedence over FCaption, which counts only when nothing is selected.
    if (FItemIndex >= 0 && FItemIndex < FItems->Count()) {
        return FItems->Get(FItemIndex);
    }
    return Style == csDropDownList ? std::string() : FCaption;
}

void TComboBox::SetText(const std::string& Value) {
    // A drop-down list shows only its items: the text selects the matching one.
    if (Style == csDropDownList) {
        SetItemIndex(FItems->IndexOf(Value));
        return;
    }
    // Text that matches no item leaves -1 here, and Text() then returns the caption set below.
    FItemIndex = FItems->IndexOf(Value);
    SetCaption(Value);
}

namespace {

constexpr int kButtonWidth = 17;

}  // namespace

int TComboBox::RowHeight() const {
    return FRowHeight;
}

// At least one row, even with no items, so the open list never has zero height. With DropDownCount
// 8, 20 items give 8 rows and 3 items give 3.
int TComboBox::ListRows() const {
    return std::max(1, std::min(DropDownCount, FItems->Count()));
}

bool TComboBox::DroppedDown() const {
    const TForm* form = ParentForm();
    return form != nullptr && form->Popup() == this;
}

void TComboBox::SetDroppedDown(bool Value) {
    TForm* form = ParentForm();
    if (form == nullptr || Value == DroppedDown()) {
        return;
    }
    if (Value) {
        // Measured once per opening, so that drawing and hit testing use the same row height while
        // the list is open.
        FRowHeight = vcl_paint::LineHeight(vcl_paint::MeasureCanvas(), EffectiveFont()) + 2;
        FHot = FItemIndex;
        // The selected item at the top of the list, unless the list ends first.
        FListTop = std::clamp(FItemIndex, 0, std::max(0, FItems->Count() - ListRows()));
        form->SetPopup(this);
    } else {
        form->SetPopup(nullptr);
    }
    Invalidate();
}

void TComboBox::ClosePopup() {
    FHot = -1;
    Invalidate();
}

TRect TComboBox::PopupBounds() const {
    const TForm* form = ParentForm();
    if (form == nullptr) {
        return TRect{};
    }
    // The box's lower left corner, taken through screen coordinates into those of the form.
    const TPoint at = form->ScreenToClient(ClientToScreen(TPoint{0, FHeight}));
    // Two pixels more for the frame: 8 rows of 16 make 130. In a form 200 high, a box 21 high with
    // its lower edge at 160 has no room below, so the list runs from 9 to 139, ending at the box's
    // top edge.
    const int h = ListRows() * FRowHeight + 2;
    // Opens upwards when the form has no room below.
    const int top =
        at.y + h > form->ClientHeight() && at.y - FHeight - h >= 0 ? at.y - FHeight - h : at.y;
    return TRect{at.x, top, at.x + FWidth, top + h};
}

void TComboBox::PaintPopup(TCanvas& Canvas) {
    const TRect r = PopupBounds();
    // The list in the box's own colour, so that its font shows on it.
    vcl_paint::Fill(Canvas, r, EffectiveColor());
    vcl_paint::Frame(Canvas, r, clBlack);
    const TFont& font = EffectiveFont();
    const int line = vcl_paint::LineHeight(Canvas, font);
    const TRect inner = vcl_paint::Inset(r, 1);
    for (int row = 0; row < ListRows(); ++row) {
        const int i = FListTop + row;
        // ListRows is 1 for an empty list, and items may go away while FListTop stays, so a row
        // need not have an item.
        if (i >= FItems->Count()) {
            break;
        }
        const TRect item{inner.left, inner.top + row * FRowHeight, inner.right,
                         inner.top + (row + 1) * FRowHeight};
        TColor color = font.Color;
        if (i == FHot) {
            vcl_paint::Fill(Canvas, item, clHighlight);
            color = clHighlightText;
        }
        vcl_paint::Text(Canvas, font, item.left + 2, item.top + (FRowHeight - line) / 2,
                        FItems->Get(i), item, color);
    }
}

void TComboBox::PopupMouse(UINT Msg, int X, int Y) {
    const TRect r = PopupBounds();
    // Skips the one pixel frame. With rows of 16 and the list's top at 100, Y = 135 gives 34 / 16,
    // row 2. The max keeps the divisor above zero.
    const int row = (Y - r.top - 1) / std::max(1, FRowHeight);
    const int i = vcl_paint::Contains(r, X, Y) ? FListTop + row : -1;
    if (Msg == WM_MOUSEMOVE) {
        // Leaving the list gives i = -1, which keeps the last hot row lit.
        if (i != FHot && i >= 0 && i < FItems->Count()) {
            FHot = i;
            Invalidate();
        }
        return;
    }
    // The release chooses, not the press. A release outside the items changes nothing here.
    if (Msg == WM_LBUTTONUP && i >= 0 && i < FItems->Count()) {
        // Closed first, so an OnChange handler finds the list already shut.
        SetDroppedDown(false);
        SelectByUser(i);
    }
}

// Return and Escape are claimed only while the list is open; otherwise they stay available to the
// form's default and cancel buttons.
bool TComboBox::WantsKey(WORD Key) const {
    return Key == VK_UP || Key == VK_DOWN || Key == VK_LEFT || Key == VK_RIGHT ||
           (DroppedDown() && (Key == VK_RETURN || Key == VK_ESCAPE));
}

void TComboBox::KeyDown(WORD& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    const int count = FItems->Count();
    const bool open = DroppedDown();
    // Function key codes are consecutive, so VK_F1 + 3 is F4.
    if ((Key == VK_DOWN && (Shift & ssAlt) != 0) || Key == VK_F1 + 3) {
        SetDroppedDown(!open);
        return;
    }
    if (open) {
        if (Key == VK_UP || Key == VK_DOWN) {
            // From -1, either arrow lands on row 0.
            FHot = std::clamp(FHot + (Key == VK_UP ? -1 : 1), 0, std::max(0, count - 1));
            // Scrolls just far enough to show the hot row: with 8 rows, first row 0 and FHot at 8,
            // the lower limit is 1, so the list moves down by one.
            FListTop = std::clamp(FListTop, FHot - ListRows() + 1, FHot);
            Invalidate();
        } else if (Key == VK_RETURN) {
            // Copied before closing, because ClosePopup resets FHot to -1.
            const int chosen = FHot;
            SetDroppedDown(false);
            if (chosen >= 0 && chosen < count) {
                SelectByUser(chosen);
            }
        } else if (Key == VK_ESCAPE) {
            SetDroppedDown(false);
        }
        // While open, the keys below must not change the selection behind the list.
        return;
    }
    if (count == 0) {
        return;
    }
    int next = FItemIndex;
    if (Key == VK_UP || Key == VK_LEFT) {
        // With nothing selected, Up gives max(0, -2) = 0, the first item, as Down does.
        next = std::max(0, FItemIndex - 1);
    } else if (Key == VK_DOWN || Key == VK_RIGHT) {
        next = std::min(count - 1, FItemIndex + 1);
    } else if (Key == VK_HOME) {
        next = 0;
    } else if (Key == VK_END) {
        next = count - 1;
    } else {
        return;
    }
    if (next != FItemIndex) {
        SelectByUser(next);
    }
}

void TComboBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft) {
        SetDroppedDown(!DroppedDown());
    }
}

void TComboBox::MouseWheel(int Steps) {
    // The empty case must leave here: the clamp below would get an upper limit of -1, under its
    // lower one.
    if (DroppedDown() || FItems->Count() == 0) {
        return;
    }
    // Positive steps move towards the first item: index 3 and one step give 2.
    const int next = std::clamp(FItemIndex - Steps, 0, FItems->Count() - 1);
    if (next != FItemIndex) {
        SelectByUser(next);
    }
}

void TComboBox::Paint(TCanvas& Canvas, const TRect& Bounds) {
    vcl_paint::Fill(Canvas, Bounds, FEnabled ? EffectiveColor() : clBtnFace);
    vcl_paint::SunkenFrame(Canvas, Bounds);
    const TRect inner = vcl_paint::Inset(Bounds, 2);
    const TRect button{inner.right - kButtonWidth + 1, inner.top, inner.right, inner.bottom};
    vcl_paint::Fill(Canvas, button, clBtnFace);
    vcl_paint::ButtonFrame(Canvas, button, DroppedDown());
    vcl_paint::Arrow(Canvas, (button.left + button.right) / 2, (button.top + button.bottom) / 2,
                     false, FEnabled ? clBtnText : clGrayText);
    const TRect textBox{inner.left + 1, inner.top + 1, button.left - 1, inner.bottom - 1};
    const TFont& font = EffectiveFont();
    TColor color = FEnabled ? font.Color : clGrayText;
    // While the list is open the highlight belongs to its hot row, so the box goes without.
    if (Focused() && !DroppedDown()) {
        vcl_paint::Fill(Canvas, textBox, clHighlight);
        color = clHighlightText;
    }
    const int line = vcl_paint::LineHeight(Canvas, font);
    vcl_paint::Text(Canvas, font, textBox.left + 2,
                    textBox.top + (textBox.bottom - textBox.top - line) / 2, Text(), textBox,
                    color);
}
