// TObject, TPersistent and the component ownership tree.
#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/vcl/classes.h"

std::string TObject::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
    // Namespaces are not part of the class name; template arguments may hold
    // "::" too, so only the part before any '<' is searched.
    const size_t angle = name.find('<');
    const size_t colons = name.rfind("::", angle);
    if (colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

void TPersistent::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        throw EConvertError("Cannot assign a nil to a " + ClassName());
    }
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

namespace {

[[noreturn]] void ListIndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) {
        AOwner->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    Destroying();
    DestroyComponents();
    if (FOwner != nullptr) {
        FOwner->RemoveComponent(this);
    }
}

void TComponent::Destroying() {
    if ((FComponentState & csDestroying) != 0) {
        return;
    }
    FComponentState |= csDestroying;
    for (TComponent* c : FComponents) {
        c->Destroying();
    }
}

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount()) {
        ListIndexError(Index);
    }
    return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
    if (FOwner == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < FOwner->FComponents.size(); ++i) {
        if (FOwner->FComponents[i] == this) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    if (AName.empty()) {
        return nullptr;
    }
    for (TComponent* c : FComponents) {
        if (SameText(c->Name, AName)) {
            return c;
        }
    }
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent->FOwner == this) {
        return;
    }
    if (AComponent->FOwner != nullptr) {
        AComponent->FOwner->RemoveComponent(AComponent);
    }
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    // A component made while its owner is being loaded is part of that load.
    if ((FComponentState & csLoading) != 0) {
        AComponent->FComponentState |= csLoading;
    }
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent->FOwner != this) {
        return;
    }
    // Told while still in the list, so every sibling can drop its references.
    Notification(AComponent, TOperation::opRemove);
    for (size_t i = 0; i < FComponents.size(); ++i) {
        if (FComponents[i] == AComponent) {
            FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // Each one leaves the list before it is destroyed, without notifications:
    // its siblings go the same way.
    while (!FComponents.empty()) {
        TComponent* instance = FComponents.back();
        FComponents.pop_back();
        instance->FOwner = nullptr;
        delete instance;
    }
}

void TComponent::BeginLoading() {
    FComponentState |= csLoading;
    for (TComponent* c : FComponents) {
        c->FComponentState |= csLoading;
    }
}

void TComponent::EndLoading() {
    // The csLoading mark itself tells which components still wait for Loaded,
    // so one made or freed by a Loaded handler is handled correctly; the list
    // is searched again after every call.
    for (;;) {
        TComponent* pending = nullptr;
        for (TComponent* c : FComponents) {
            if ((c->FComponentState & csLoading) != 0) {
                pending = c;
                break;
            }
        }
        if (pending == nullptr) {
            break;
        }
        pending->Loaded();
        pending->FComponentState &= ~csLoading;
    }
    Loaded();
    FComponentState &= ~csLoading;
}

void TComponent::Loaded() {
    FComponentState &= ~csLoading;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Walked from the end, and re-clamped, because a handler may remove itself.
    for (int i = ComponentCount() - 1; i >= 0; --i) {
        if (i >= ComponentCount()) {
            i = ComponentCount() - 1;
            if (i < 0) {
                break;
            }
        }
        FComponents[static_cast<size_t>(i)]->Notification(AComponent, Operation);
    }
}
