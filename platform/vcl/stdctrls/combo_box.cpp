// TComboBox.
#include "platform/vcl/stdctrls.h"

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(new TStringList) {
    FWidth = 145;
    FHeight = 21;
    TabStop = true;
    FItems->OnChange = [this](TObject*) { ItemsChanged(); };
}

TComboBox::~TComboBox() {
    FItems->OnChange = nullptr;
    delete FItems;
}

void TComboBox::SetItems(TStrings* Value) {
    if (Value != nullptr && Value != FItems) {
        FItems->Assign(Value);
    }
}

void TComboBox::ItemsChanged() {
    if (FItemIndex >= FItems->Count()) {
        FItemIndex = -1;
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
    FItemIndex = FItems->IndexOf(Value);
    SetCaption(Value);
}
