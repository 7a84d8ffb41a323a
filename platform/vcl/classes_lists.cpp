// TList, TStrings and TStringList.
#include <algorithm>

#include "platform/vcl/classes.h"

namespace {

// Returns only the text, because the callers need different types: TList throws EListError,
// TStringList throws EStringListError.
std::string OutOfBounds(int index) {
    return "List index out of bounds (" + std::to_string(index) + ")";
}

}  // namespace

// ---- TList ----

int TList::Add(void* Item) {
    FList.push_back(Item);
    return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
    // Index equal to Count is allowed here and appends; Delete, Items and SetItems stop at Count -
    // 1.
    if (Index < 0 || Index > Count()) {
        throw EListError(OutOfBounds(Index));
    }
    FList.insert(FList.begin() + Index, Item);
}

void TList::Delete(int Index) {
    if (Index < 0 || Index >= Count()) {
        throw EListError(OutOfBounds(Index));
    }
    // Only the slot goes; the object behind the pointer is not destroyed. Later items move down by
    // one.
    FList.erase(FList.begin() + Index);
}

int TList::Remove(void* Item) {
    const int i = IndexOf(Item);
    if (i >= 0) {
        Delete(i);
    }
    return i;
}

// Compares addresses, not contents. A nil Item finds the first nil slot.
int TList::IndexOf(void* Item) const {
    const auto it = std::find(FList.begin(), FList.end(), Item);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Clear() {
    FList.clear();
}

void TList::Exchange(int Index1, int Index2) {
    if (Index1 < 0 || Index1 >= Count()) {
        throw EListError(OutOfBounds(Index1));
    }
    if (Index2 < 0 || Index2 >= Count()) {
        throw EListError(OutOfBounds(Index2));
    }
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

void TList::Pack() {
    // std::remove moves the kept pointers forward in their order and erase cuts the leftover tail:
    // a, nil, b becomes a, b with Count 2.
    FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
}

void TList::SetCount(int NewCount) {
    if (NewCount < 0) {
        throw EListError("List count out of bounds (" + std::to_string(NewCount) + ")");
    }
    FList.resize(static_cast<size_t>(NewCount), nullptr);
}

void* TList::Items(int Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EListError(OutOfBounds(Index));
    }
    return FList[static_cast<size_t>(Index)];
}

void TList::SetItems(int Index, void* Item) {
    if (Index < 0 || Index >= Count()) {
        throw EListError(OutOfBounds(Index));
    }
    FList[static_cast<size_t>(Index)] = Item;
}

void* TList::First() const {
    return Items(0);
}

// On an empty list this asks for index -1, so Items raises EListError.
void* TList::Last() const {
    return Items(Count() - 1);
}

// ---- TStrings ----

int TStrings::Add(const std::string& S) {
    // Count before the insertion is the index the new line will get. TStringList overrides Add for
    // sorted lists, because its Insert refuses them.
    const int index = Count();
    Insert(index, S);
    return index;
}

int TStrings::AddObject(const std::string& S, TObject* AObject) {
    // The index must come from Add: a sorted list picks the place itself, so the new line need not
    // be the last one.
    const int index = Add(S);
    PutObject(index, AObject);
    return index;
}

void TStrings::AddStrings(const TStrings& Strings) {
    BeginUpdate();
    try {
        // Count is read once, so adding a list to itself doubles it.
        const int n = Strings.Count();
        for (int i = 0; i < n; ++i) {
            AddObject(Strings.Get(i), Strings.GetObject(i));
        }
    } catch (...) {
        // The update has to be closed on the error path too; a count left above zero would hold
        // back OnChange from then on.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::IndexOf(const std::string& S) const {
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        if (SameText(Get(i), S)) {
            return i;
        }
    }
    return -1;
}

void TStrings::Assign(TPersistent* Source) {
    auto* source = dynamic_cast<TStrings*>(Source);
    // A nil Source also fails the cast, and the base class raises for it. Other kinds of object
    // get their chance through AssignTo.
    if (source == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    // Clear would empty the source before it could be copied.
    if (source == this) {
        return;
    }
    // AddStrings opens an update of its own inside this one, so its EndUpdate does not fire yet;
    // clearing and adding count as one change.
    BeginUpdate();
    try {
        Clear();
        AddStrings(*source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::Text() const {
    std::string s;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        s += Get(i);
        s += "\r\n";
    }
    return s;
}

void TStrings::SetText(const std::string& Value) {
    BeginUpdate();
    try {
        Clear();
        size_t start = 0;
        const size_t len = Value.size();
        // Each pass takes one line and the break after it. "a" CR LF CR LF "b" gives "a", "" and
        // "b". After "a" CR LF, start equals len and the loop ends, so no empty line follows.
        while (start < len) {
            size_t end = start;
            while (end < len && Value[end] != '\r' && Value[end] != '\n') {
                ++end;
            }
            Add(Value.substr(start, end - start));
            // CR with LF right after it is one break; LF followed by CR counts as two.
            if (end < len && Value[end] == '\r') {
                ++end;
                if (end < len && Value[end] == '\n') {
                    ++end;
                }
            } else if (end < len) {
                ++end;
            }
            start = end;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& FileName) const {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TStrings::LoadFromStream(TStream& Stream) {
    // Loads from the current position to the end, not the whole stream. SetText runs after the
    // last read, so a failed read leaves the old lines in place.
    const int64_t size = Stream.Size() - Stream.Position();
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        int64_t done = 0;
        // Read in pieces: a single Read takes at most 2 GiB.
        while (done < size) {
            const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
            Stream.ReadBuffer(text.data() + done, chunk);
            done += chunk;
        }
    }
    SetText(text);
}

void TStrings::SaveToStream(TStream& Stream) const {
    const std::string text = Text();
    size_t done = 0;
    while (done < text.size()) {
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(text.size() - done, 1 << 30));
        Stream.WriteBuffer(text.data() + done, chunk);
        done += static_cast<size_t>(chunk);
    }
}

void TStrings::BeginUpdate() {
    ++FUpdateCount;
}

void TStrings::EndUpdate() {
    // The flag is cleared before Changed runs, so a handler that opens its own update starts with
    // nothing pending. An EndUpdate without a BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TStrings::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange) {
        OnChange(this);
    }
}

// ---- TStringList ----

namespace {

[[noreturn]] void StringIndexError(int index) {
    throw EStringListError(OutOfBounds(index));
}

[[noreturn]] void SortedListError() {
    throw EStringListError("Operation not allowed on sorted string list");
}

}  // namespace

TStringList::~TStringList() = default;

std::string TStringList::Get(int Index) const {
    if (Index < 0 || Index >= Count()) {
        StringIndexError(Index);
    }
    return FList[static_cast<size_t>(Index)].S;
}

void TStringList::Put(int Index, const std::string& S) {
    // New text could break the order Find depends on, so a sorted list refuses it. PutObject needs
    // no such check, since the order looks at the text alone.
    if (FSorted) {
        SortedListError();
    }
    if (Index < 0 || Index >= Count()) {
        StringIndexError(Index);
    }
    FList[static_cast<size_t>(Index)].S = S;
    Changed();
}

TObject* TStringList::GetObject(int Index) const {
    if (Index < 0 || Index >= Count()) {
        StringIndexError(Index);
    }
    return FList[static_cast<size_t>(Index)].Obj;
}

void TStringList::PutObject(int Index, TObject* AObject) {
    if (Index < 0 || Index >= Count()) {
        StringIndexError(Index);
    }
    FList[static_cast<size_t>(Index)].Obj = AObject;
    Changed();
}

void TStringList::Insert(int Index, const std::string& S) {
    if (FSorted) {
        SortedListError();
    }
    if (Index < 0 || Index > Count()) {
        StringIndexError(Index);
    }
    FList.insert(FList.begin() + Index, Item{S, nullptr});
    Changed();
}

void TStringList::Delete(int Index) {
    if (Index < 0 || Index >= Count()) {
        StringIndexError(Index);
    }
    FList.erase(FList.begin() + Index);
    Changed();
}

void TStringList::Clear() {
    if (FList.empty()) {
        return;
    }
    FList.clear();
    Changed();
}

int TStringList::Add(const std::string& S) {
    if (!FSorted) {
        return TStrings::Add(S);
    }
    int index = 0;
    Find(S, index);
    // Goes straight to FList because Insert refuses sorted lists. Duplicates are kept, a new one
    // in front of its equals: adding "B" to a, b, c returns 1.
    FList.insert(FList.begin() + index, Item{S, nullptr});
    Changed();
    return index;
}

int TStringList::IndexOf(const std::string& S) const {
    if (!FSorted) {
        return TStrings::IndexOf(S);
    }
    int index = 0;
    return Find(S, index) ? index : -1;
}

// Needs a list ordered by CompareText and does not check for it. A match does not end the search:
// hi moves below it to look for an earlier one. In a, b, b, c a search for "b" probes 1 (equal, hi
// = 0), then 0 (less, lo = 1) and returns true with Index 1. A search for "bb" probes 1, 2 and 3
// and returns false with Index 3.
bool TStringList::Find(const std::string& S, int& Index) const {
    // Lower bound: the first equal entry, or where S would go.
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = CompareText(FList[static_cast<size_t>(mid)].S, S);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            found = found || c == 0;
        }
    }
    Index = lo;
    return found;
}

void TStringList::Sort() {
    // Stable, so entries that differ only in case keep their order.
    std::stable_sort(FList.begin(), FList.end(),
                     [](const Item& a, const Item& b) { return CompareText(a.S, b.S) < 0; });
    Changed();
}

void TStringList::SetSorted(bool Value) {
    if (Value == FSorted) {
        return;
    }
    // Sort fires OnChange while FSorted is still false. Switching to false keeps the present order
    // and fires nothing.
    if (Value) {
        Sort();
    }
    FSorted = Value;
}
