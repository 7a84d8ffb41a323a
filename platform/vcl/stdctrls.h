// StdCtrls subset: labels, edits, memos, buttons, list boxes and combo boxes,
// drawn in the classic look onto their form's canvas. Text is UTF-8;
// positions and lengths in text (SelStart, MaxLength) count characters.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/control_painting.h"
#include "platform/vcl/controls.h"

class TUpDown;

// Text on its parent. AutoSize (the default) fits the label to its caption;
// with WordWrap it keeps its width, wraps the caption at spaces and fits its
// height. A label with a cursor and OnClick is a link: the click fires when
// the button is let go over it.
class TLabel : public TGraphicControl {
  public:
    explicit TLabel(TComponent* AOwner);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    // Without it, the label's rectangle is first filled with its colour.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    TAlignment Alignment = taLeftJustify;

    void SetParent(TWinControl* AParent) override;
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  protected:
    void TextChanged() override;
    void BoundsChanged() override;

  private:
    // Fits the size to the caption when AutoSize is on (again when painted,
    // since the font it inherits may have changed).
    void AdjustBounds();
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FTransparent = false;
    bool FAdjusting = false;
};

// A single-line edit with a caret and a selection: arrows, Home and End move
// the caret (with Shift they select), Backspace and Delete remove, typing
// replaces the selection, a mouse press places the caret and a drag selects.
// Return is left to the form (its default button). The visible part follows
// the caret.
class TEdit : public TWinControl {
  public:
    explicit TEdit(TComponent* AOwner);
    ~TEdit() override;

    std::string Text() const override { return FCaption; }
    // From code as from the user: OnChange fires when the text changes. The
    // caret goes to the end; MaxLength does not cut text set from code.
    void SetText(const std::string& Value) override;

    // 0: no limit. Typing stops at this many characters.
    int MaxLength = 0;
    // The user cannot change the text; caret and selection still work.
    bool ReadOnly = false;
    // The selection runs from SelStart for SelLength characters; the caret
    // is at its end (SelStart + SelLength, or SelStart with SelLength < 0
    // meaning it was made leftwards).
    int SelStart() const;
    void SetSelStart(int Value);
    int SelLength() const;
    void SetSelLength(int Value);
    std::string SelText() const;
    void SelectAll();
    // The caret's character position.
    int CaretPos() const { return FCaret; }
    // Focusing by keyboard or code selects the whole text.
    bool AutoSelect = true;

    bool WantsKey(WORD Key) const override;
    void KeyDown(WORD& Key, TShiftState Shift) override;
    void KeyPress(uint32_t& CodePoint) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    TCursor DefaultCursor() const override { return crIBeam; }
    void DoEnter() override;
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

    TNotifyEvent OnChange;

  protected:
    void TextChanged() override;

  private:
    friend class TUpDown;
    // Replaces the selection with Insert (a user's edit; MaxLength applies).
    void ReplaceSelection(const std::string& Insert);
    void MoveCaret(int To, bool Extend);
    // The character position nearest client x.
    int PositionAt(int X);
    // Keeps the caret inside the visible part of the text.
    void ScrollToCaret(TCanvas& Canvas, int InnerWidth);

    int FCaret = 0;
    int FAnchor = 0;
    int FScrollX = 0;
    bool FSelecting = false;
    // The up-down this edit is the associate of: it takes Up and Down.
    TUpDown* FUpDown = nullptr;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Lines of text with an optional vertical scroll bar. Adding lines from code
// scrolls to the last one, so a log stays on its newest line; the user may
// scroll back with the bar or the wheel. WordWrap (the default) wraps long
// lines to the width. Typing (unless ReadOnly) goes to the end of the last
// line; Return there starts a new line.
class TMemo : public TWinControl {
  public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    // Owned by the memo.
    TStrings* Lines() const { return FLines; }
    bool ReadOnly = false;
    bool WordWrap = true;
    TScrollStyle ScrollBars = ssNone;
    // The first visible row of the wrapped text.
    int TopRow();
    // Rows of the wrapped text, and how many fit.
    int RowCount();
    int VisibleRows();

    std::string Text() const override { return FLines->Text(); }
    void SetText(const std::string& Value) override { FLines->SetText(Value); }

    bool WantsKey(WORD Key) const override;
    void KeyDown(WORD& Key, TShiftState Shift) override;
    void KeyPress(uint32_t& CodePoint) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseWheel(int Steps) override;
    TCursor DefaultCursor() const override { return crIBeam; }
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

    TNotifyEvent OnChange;

  protected:
    void BoundsChanged() override;

  private:
    void LinesChanged();
    // Re-wraps the lines for the current width and font.
    void Layout(TCanvas& Canvas);
    TRect BarRect() const;
    void Scroll(int Rows);

    TStringList* FLines = nullptr;
    std::vector<std::string> FRows;
    bool FDirty = true;
    bool FFollowEnd = true;
    vcl_paint::ScrollBar FBar;
    int FDragOffset = -1;
};

// A push button. Space (while focused) or a click presses it; Return presses
// the focused button, else the form's Default button; Escape the Cancel one.
class TButton : public TWinControl {
  public:
    explicit TButton(TComponent* AOwner);

    bool Default = false;
    bool Cancel = false;
    int ModalResult = 0;

    bool DialogKey(WORD Key) override;
    void KeyDown(WORD& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  private:
    bool FPressed = false;
    bool FMouseInside = false;
};

// A list of lines, one selectable. Sorted keeps Items in case-insensitive
// order (Add puts a line in its place). Up, Down, Home, End, PageUp and
// PageDown move the selection; a press selects the line under the mouse.
// The list scrolls to keep the selection in view, with a scroll bar once the
// lines do not fit.
class TListBox : public TWinControl {
  public:
    explicit TListBox(TComponent* AOwner);
    ~TListBox() override;

    // Owned by the list box. A selection past the end becomes -1.
    TStrings* Items() const { return FItems; }
    void SetItems(TStrings* Value);
    bool Sorted() const { return FItems->Sorted(); }
    void SetSorted(bool Value);

    // -1: nothing selected. From code it fires no event.
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int Value);
    int TopIndex() const { return FBar.position; }
    void SetTopIndex(int Value);
    // Row height in pixels; 0: from the font.
    int ItemHeight = 0;
    int VisibleRows();

    bool WantsKey(WORD Key) const override;
    void KeyDown(WORD& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseWheel(int Steps) override;
    // OnClick comes with a change of the selection by the user, not with
    // every click.
    void Click() override {}
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  private:
    void ItemsChanged();
    int RowHeight();
    TRect BarRect() const;
    // Selects Index as the user does (fires OnClick when it changed).
    void SelectByUser(int Index);
    void ScrollIntoView(int Index);
    void UpdateBar();

    TStringList* FItems = nullptr;
    int FItemIndex = -1;
    vcl_paint::ScrollBar FBar;
    int FDragOffset = -1;
    // A press on the lines (not the bar) that a release completes as a click.
    bool FPressOnItems = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// A box showing the selected item with a button that opens a list of up to
// DropDownCount items below it (over everything else on the form). A press
// in the list chooses an item; Up and Down choose the neighbour while closed;
// Alt+Down or F4 opens, Return or Escape closes.
class TComboBox : public TWinControl {
  public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;

    // Owned by the combo box. A selection past the end of the items (after
    // Clear or Delete) becomes -1.
    TStrings* Items() const { return FItems; }
    // Copies the lines of Value.
    void SetItems(TStrings* Value);

    // -1: nothing selected.
    int ItemIndex() const { return FItemIndex; }
    // From code: no OnChange. Out of range selects nothing (-1).
    void SetItemIndex(int Value);
    // The user's choice of an item (the mouse and keyboard code and tests call
    // it): selects it and fires OnChange, also when it was selected already.
    void SelectByUser(int Index);

    // The selected item's text (csDropDownList), or the edit text.
    std::string Text() const override;
    void SetText(const std::string& Value) override;

    TComboBoxStyle Style = csDropDown;
    int DropDownCount = 8;
    bool DroppedDown() const;
    void SetDroppedDown(bool Value);
    // The user changed the selection (or the text).
    TNotifyEvent OnChange;

    bool WantsKey(WORD Key) const override;
    void KeyDown(WORD& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseWheel(int Steps) override;
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

    TRect PopupBounds() const override;
    void PaintPopup(TCanvas& Canvas) override;
    void PopupMouse(UINT Msg, int X, int Y) override;
    void ClosePopup() override;

  private:
    void ItemsChanged();
    int RowHeight() const;
    int ListRows() const;

    TStringList* FItems = nullptr;
    int FItemIndex = -1;
    // While open: the item under the mouse and the list's first row.
    int FHot = -1;
    int FListTop = 0;
    int FRowHeight = 16;
};
