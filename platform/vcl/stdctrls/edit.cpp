// TEdit.
#include <algorithm>
#include <cstdlib>

#include "platform/vcl/comctrls.h"
#include "platform/vcl/stdctrls.h"

using vcl_paint::CharStarts;

namespace {

// The border and the gap before the text, in pixels.
constexpr int kTextInset = 3;

}  // namespace

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 121;
    FHeight = 21;
    FColor = clWindow;
    TabStop = true;
}

TEdit::~TEdit() {
    // The two controls point at each other. The link back is cleared only if it still names this
    // edit, since the up-down may have another associate by now.
    if (FUpDown != nullptr && FUpDown->FAssociate == this) {
        FUpDown->FAssociate = nullptr;
    }
}

void TEdit::SetText(const std::string& Value) {
    // Setting the same text keeps caret, selection and scroll position, and fires nothing.
    if (Value == FCaption) {
        return;
    }
    FCaret = FAnchor = 0;
    FScrollX = 0;
    SetCaption(Value);
}

// FCaret and FAnchor are used unchecked as indexes into the result of CharStarts, so both are
// brought into range before OnChange lets other code read the selection.
void TEdit::TextChanged() {
    const int n = vcl_paint::CharCount(FCaption);
    FCaret = std::clamp(FCaret, 0, n);
    FAnchor = std::clamp(FAnchor, 0, n);
    if (OnChange) {
        OnChange(this);
    }
}

// The caret may be at either end: caret 2 and anchor 5 give a start of 2 and a length of 3, never
// a negative one.
int TEdit::SelStart() const {
    return std::min(FCaret, FAnchor);
}

int TEdit::SelLength() const {
    return std::abs(FCaret - FAnchor);
}

// Collapses the selection, so set SelStart before SelLength.
void TEdit::SetSelStart(int Value) {
    FCaret = FAnchor = std::clamp(Value, 0, vcl_paint::CharCount(FCaption));
    Invalidate();
}

void TEdit::SetSelLength(int Value) {
    const int n = vcl_paint::CharCount(FCaption);
    // SelStart reads both ends, so this must come before FCaret changes. With 6 characters and a
    // start of 4, a Value of 5 is cut to a length of 2.
    FAnchor = SelStart();
    FCaret = std::clamp(FAnchor + std::max(0, Value), 0, n);
    Invalidate();
}

std::string TEdit::SelText() const {
    // Byte offsets of the characters plus one for the end. For "aéb" they are 0, 1, 3, 4, so
    // selecting the second character copies bytes 1 to 3 and never splits it.
    const std::vector<size_t> starts = CharStarts(FCaption);
    const size_t a = starts[static_cast<size_t>(SelStart())];
    const size_t b = starts[static_cast<size_t>(SelStart() + SelLength())];
    return FCaption.substr(a, b - a);
}

void TEdit::SelectAll() {
    FAnchor = 0;
    FCaret = vcl_paint::CharCount(FCaption);
    Invalidate();
}

void TEdit::DoEnter() {
    if (AutoSelect) {
        SelectAll();
    }
    TWinControl::DoEnter();
}

// Callers may pass a position one step outside the text; it is clamped here. Extend leaves the
// anchor where it is, which makes or resizes the selection.
void TEdit::MoveCaret(int To, bool Extend) {
    FCaret = std::clamp(To, 0, vcl_paint::CharCount(FCaption));
    if (!Extend) {
        FAnchor = FCaret;
    }
    Invalidate();
}

// The one path for the user's typing and deleting; an empty Insert deletes.
void TEdit::ReplaceSelection(const std::string& Insert) {
    if (ReadOnly) {
        return;
    }
    const std::vector<size_t> starts = CharStarts(FCaption);
    const int count = static_cast<int>(starts.size()) - 1;
    const int a = SelStart();
    const int b = a + SelLength();
    std::string add = Insert;
    int addCount = vcl_paint::CharCount(add);
    // The selected characters make room. With MaxLength 5, a text of 4 and 1 selected, room is 5 -
    // (4 - 1) = 2, so "abc" goes in as "ab". If code has set a longer text, room can be 0; typing
    // then only removes the selection.
    if (MaxLength > 0) {
        // What does not fit is dropped, as the platform's edit control does.
        const int room = std::max(0, MaxLength - (count - (b - a)));
        if (addCount > room) {
            add = add.substr(0, CharStarts(add)[static_cast<size_t>(room)]);
            addCount = room;
        }
    }
    // Backspace at the start and Delete at the end arrive here with nothing to do, and must not
    // count as a change.
    if (add.empty() && a == b) {
        return;
    }
    const std::string next = FCaption.substr(0, starts[static_cast<size_t>(a)]) + add +
                             FCaption.substr(starts[static_cast<size_t>(b)]);
    // Set before the caption, so that code run by the change sees the caret after the inserted
    // text.
    FCaret = FAnchor = a + addCount;
    SetCaption(next);
}

bool TEdit::WantsKey(WORD Key) const {
    return Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN;
}

void TEdit::KeyDown(WORD& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    const bool extend = (Shift & ssShift) != 0;
    switch (Key) {
        case VK_LEFT:
            // Without Shift, a selection collapses to its left edge: caret 5 and anchor 2 go to 2.
            // With no selection the caret goes from 5 to 4.
            MoveCaret(!extend && SelLength() > 0 ? SelStart() : FCaret - 1, extend);
            break;
        case VK_RIGHT:
            MoveCaret(!extend && SelLength() > 0 ? SelStart() + SelLength() : FCaret + 1, extend);
            break;
        case VK_HOME:
            MoveCaret(0, extend);
            break;
        case VK_END:
            MoveCaret(vcl_paint::CharCount(FCaption), extend);
            break;
        case VK_UP:
        case VK_DOWN:
            if (FUpDown != nullptr && FUpDown->ArrowKeys && FUpDown->Enabled()) {
                FUpDown->Step(Key == VK_UP ? 1 : -1);
            }
            break;
        case VK_BACK:
            // ReplaceSelection refuses too, but by then the anchor would have moved and left a
            // character selected.
            if (ReadOnly) {
                break;
            }
            if (SelLength() == 0 && FCaret > 0) {
                // Selects the character to the left and lets ReplaceSelection remove it: caret 3
                // gets anchor 2, and ends at 2.
                FAnchor = FCaret - 1;
            }
            ReplaceSelection(std::string());
            break;
        case VK_DELETE:
            if (ReadOnly) {
                break;
            }
            if (SelLength() == 0) {
                FAnchor = std::min(FCaret + 1, vcl_paint::CharCount(FCaption));
            }
            ReplaceSelection(std::string());
            break;
        case 'A':
            if ((Shift & ssCtrl) != 0) {
                SelectAll();
            }
            break;
        default:
            break;
    }
}

void TEdit::KeyPress(uint32_t& CodePoint) {
    TWinControl::KeyPress(CodePoint);
    // Control characters (Backspace, Return, Tab) are keys, not text.
    if (CodePoint < 0x20 || CodePoint == 0x7F) {
        return;
    }
    ReplaceSelection(vcl_paint::EncodeUtf8(CodePoint));
}

// Measures the text up to each character boundary and takes the nearest; on a tie the left one
// stays. With boundaries at 0, 7 and 14 and no scrolling, X = 14 means target 11, so position 2. A
// press past the end gives the last position.
int TEdit::PositionAt(int X) {
    TCanvas& canvas = vcl_paint::MeasureCanvas();
    const TFont& font = EffectiveFont();
    const std::vector<size_t> starts = CharStarts(FCaption);
    const int target = X - kTextInset + FScrollX;
    int best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int x = vcl_paint::TextWidth(canvas, font, FCaption.substr(0, starts[i]));
        const int d = std::abs(x - target);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft) {
        MoveCaret(PositionAt(X), (Shift & ssShift) != 0);
        FSelecting = true;
    }
}

void TEdit::MouseMove(TShiftState Shift, int X, int Y) {
    TWinControl::MouseMove(Shift, X, Y);
    // There is no MouseUp here: the drag ends at the first move without the left button.
    if ((Shift & ssLeft) == 0) {
        FSelecting = false;
    } else if (FSelecting) {
        MoveCaret(PositionAt(X), true);
    }
}

// Moves the view only when the caret would leave it. With a width of 100, a caret at 130 and no
// scroll, FScrollX becomes 31, which puts the caret on the last visible pixel, 99.
void TEdit::ScrollToCaret(TCanvas& Canvas, int InnerWidth) {
    const TFont& font = EffectiveFont();
    const std::vector<size_t> starts = CharStarts(FCaption);
    const int caretX =
        vcl_paint::TextWidth(Canvas, font, FCaption.substr(0, starts[static_cast<size_t>(FCaret)]));
    const int full = vcl_paint::TextWidth(Canvas, font, FCaption);
    if (full <= InnerWidth) {
        FScrollX = 0;
    } else if (caretX - FScrollX > InnerWidth - 1) {
        FScrollX = caretX - InnerWidth + 1;
    } else if (caretX < FScrollX) {
        FScrollX = caretX;
    }
    // Pulls the view back when text was deleted. The extra pixel leaves room for the caret after
    // the last character.
    FScrollX = std::clamp(FScrollX, 0, std::max(0, full - InnerWidth + 1));
}

void TEdit::Paint(TCanvas& Canvas, const TRect& Bounds) {
    vcl_paint::Fill(Canvas, Bounds, FEnabled ? EffectiveColor() : clBtnFace);
    vcl_paint::SunkenFrame(Canvas, Bounds);
    // This inset and the extra pixel of textArea add up to kTextInset, the offset PositionAt
    // subtracts; change them together.
    const TRect inner = vcl_paint::Inset(Bounds, kTextInset - 1);
    const TRect textArea{inner.left + 1, inner.top, inner.right - 1, inner.bottom};
    const TFont& font = EffectiveFont();
    const int line = vcl_paint::LineHeight(Canvas, font);
    // Must run before x0 is computed. Since it happens at every paint, code that moves the caret
    // only has to invalidate.
    ScrollToCaret(Canvas, textArea.right - textArea.left);
    const int x0 = textArea.left - FScrollX;
    const int y = inner.top + std::max(0, (inner.bottom - inner.top - line) / 2);
    const TColor color = FEnabled ? font.Color : clGrayText;
    vcl_paint::Text(Canvas, font, x0, y, FCaption, textArea, color);

    const bool focused = Focused();
    const std::vector<size_t> starts = CharStarts(FCaption);
    auto xAt = [&](int pos) {
        return x0 + vcl_paint::TextWidth(Canvas, font,
                                         FCaption.substr(0, starts[static_cast<size_t>(pos)]));
    };
    if (focused && SelLength() > 0) {
        const int a = SelStart();
        const int b = a + SelLength();
        // Clipped, so a selection that runs out of view does not paint over the border.
        const TRect sel = vcl_paint::Intersect(TRect{xAt(a), y, xAt(b), y + line}, textArea);
        vcl_paint::Fill(Canvas, sel, clHighlight);
        const size_t from = starts[static_cast<size_t>(a)];
        vcl_paint::Text(Canvas, font, xAt(a), y,
                        FCaption.substr(from, starts[static_cast<size_t>(b)] - from), sel,
                        clHighlightText);
    }
    if (focused) {
        const int cx = xAt(FCaret);
        vcl_paint::Fill(Canvas, vcl_paint::Intersect(TRect{cx, y, cx + 1, y + line}, textArea),
                        color);
    }
}
