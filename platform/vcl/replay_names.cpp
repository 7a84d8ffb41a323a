// Named controls for the input replay: a whole-program test clicks and reads
// the controls by their component Name, so that a layout change does not
// break its script.
#include "platform/backend/backend.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/forms_detail.h"
#include "platform/vcl/stdctrls.h"

namespace vcl_forms {
namespace {

// Depth first through what the application owns: its forms, theirs, and so on.
TComponent* Find(const TComponent* owner, const std::string& name) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        TComponent* c = owner->Components(i);
        if (c->Name == name) {
            return c;
        }
    }
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        if (TComponent* c = Find(owner->Components(i), name)) {
            return c;
        }
    }
    return nullptr;
}

// Kept to one line and one field: backslash, tab, CR and LF escaped.
std::string Escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        switch (ch) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::string Flag(const char* key, bool on) {
    return std::string("\t") + key + (on ? "=1" : "=0");
}

std::string Items(const TStrings* items, int index) {
    std::string out = "\tindex=" + std::to_string(index);
    for (int i = 0; i < items->Count(); ++i) {
        out += "\titem=" + Escaped(items->Strings(i));
    }
    return out;
}

// The control's bounds in its form's client area, where a replay's clicks land.
TRect InForm(const TControl* c) {
    const TForm* form = c->ParentForm();
    if (form == nullptr || form == c) {
        return TRect{0, 0, c->ClientWidth(), c->ClientHeight()};
    }
    const TPoint topLeft = form->ScreenToClient(c->ClientToScreen(TPoint{}));
    return TRect{topLeft.x, topLeft.y, topLeft.x + c->Width(), topLeft.y + c->Height()};
}

TReplayQuery& ProgramQuery() {
    static TReplayQuery query;
    return query;
}

// Whether a click at the control's centre reaches it (or a control on it),
// rather than one in front: pages that are brought to the front cover others.
bool InFront(const TControl* c, const TRect& r) {
    const TForm* form = c->ParentForm();
    if (form == nullptr || form == c) {
        return true;
    }
    const TControl* hit =
        form->ControlAtPos(TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, true);
    for (; hit != nullptr; hit = hit->Parent()) {
        if (hit == c) {
            return true;
        }
    }
    return false;
}

std::string Describe(const std::string& name) {
    TComponent* found = Find(Application, name);
    if (found == nullptr) {
        std::string answer;
        if (ProgramQuery() && ProgramQuery()(name, answer)) {
            return answer;
        }
        return "\tmissing";
    }
    std::string out;
    if (auto* timer = dynamic_cast<TTimer*>(found)) {
        return Flag("enabled", timer->Enabled());
    }
    auto* c = dynamic_cast<TControl*>(found);
    if (c == nullptr) {
        return "\tclass=" + found->ClassName();
    }
    const TRect r = InForm(c);
    out += Flag("showing", c->Showing()) + Flag("front", c->Showing() && InFront(c, r)) +
           Flag("visible", c->Visible()) + Flag("enabled", c->Enabled());
    out += "\trect=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
    if (auto* memo = dynamic_cast<TMemo*>(c)) {
        return out + Items(memo->Lines(), -1);
    }
    out += "\ttext=" + Escaped(c->Text());
    if (auto* list = dynamic_cast<TListBox*>(c)) {
        out += Items(list->Items(), list->ItemIndex());
    } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        out += Items(combo->Items(), combo->ItemIndex());
    } else if (auto* updown = dynamic_cast<TUpDown*>(c)) {
        out += "\tposition=" + std::to_string(updown->Position());
    }
    return out;
}

bool Locate(const std::string& name, backend::WindowId& window, int& x, int& y, std::string& why) {
    auto* c = dynamic_cast<TControl*>(Find(Application, name));
    if (c == nullptr) {
        why = "no such control";
        return false;
    }
    TForm* form = c->ParentForm();
    if (!c->Showing() || form == nullptr || !form->HandleAllocated()) {
        why = "not showing";
        return false;
    }
    if (!c->Enabled()) {
        why = "not enabled";
        return false;
    }
    const TRect r = InForm(c);
    if (!InFront(c, r)) {
        why = "covered";
        return false;
    }
    window = BackendWindowOf(form->Handle());
    x = (r.left + r.right) / 2;
    y = (r.top + r.bottom) / 2;
    return true;
}

}  // namespace

void InstallReplayNames() {
    backend::SetReplayHooks(backend::ReplayHooks{Locate, Describe});
}

}  // namespace vcl_forms

void SetReplayQuery(TReplayQuery Query) {
    vcl_forms::ProgramQuery() = std::move(Query);
}
