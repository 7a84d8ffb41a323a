// StdCtrls subset: the combo box as far as its items and selection go.
#pragma once

#include <string>

#include "platform/vcl/controls.h"

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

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
    // The user changed the selection (or the text).
    TNotifyEvent OnChange;

  private:
    void ItemsChanged();

    TStringList* FItems = nullptr;
    int FItemIndex = -1;
};
