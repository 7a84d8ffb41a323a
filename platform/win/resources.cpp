/*
 * Answers the Win32 resource calls from one process-wide list of pointers to embedded entries.
 * Registrars append to it, FindResource turns a type and name into a handle, and LoadResource
 * checks that handle and passes the same address on under another type for LockResource to read.
 * The list is reached under its mutex, and entries are not removed once added.
 */
#include "platform/win/resources.h"

#include <mutex>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/win/module.h"

namespace {

// Registrars run during static initialisation, in no known order, so the table
// is made on first use rather than being a namespace-scope object.
struct ResourceTable {
    std::mutex Lock;
    // Points into the arrays given to the registrars, without copying, so those arrays must
    // outlive every later lookup.
    std::vector<const EmbeddedResource*> Entries;
};

ResourceTable& Table() {
    static ResourceTable table;
    return table;
}

bool IsOwnModule(HMODULE module) {
    return module == nullptr || module == HInstance;
}

// A handle is the address of its table entry; one that was never handed out
// is refused rather than read.
const EmbeddedResource* Lookup(const void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    for (const EmbeddedResource* entry : table.Entries) {
        if (entry == handle) {
            return entry;
        }
    }
    return nullptr;
}

// A null entry becomes a null handle, which is how LoadResource reports a handle that Lookup
// refused.
template <typename Handle>
Handle ToHandle(const EmbeddedResource* entry) {
    return reinterpret_cast<Handle>(const_cast<EmbeddedResource*>(entry));
}

}  // namespace

ResourceRegistrar::ResourceRegistrar(const EmbeddedResource* entries, size_t count) {
    if (entries == nullptr) {
        return;
    }
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    for (size_t i = 0; i < count; ++i) {
        table.Entries.push_back(&entries[i]);
    }
}

HRSRC FindResource(HMODULE module, const char* name, const char* type) {
    if (!IsOwnModule(module) || name == nullptr || type == nullptr) {
        return nullptr;
    }
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    // The first match in registration order wins; a later entry with the same type and name stays
    // hidden.
    for (const EmbeddedResource* entry : table.Entries) {
        if (base_ascii::SameText(entry->Type, type) && base_ascii::SameText(entry->Name, name)) {
            return ToHandle<HRSRC>(entry);
        }
    }
    return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC res) {
    if (!IsOwnModule(module)) {
        return nullptr;
    }
    return ToHandle<HGLOBAL>(Lookup(res));
}

// Gives the embedded bytes themselves, not a copy. They are declared const, so callers must not
// write through the pointer.
void* LockResource(HGLOBAL data) {
    const EmbeddedResource* entry = Lookup(data);
    return entry == nullptr ? nullptr : const_cast<uint8_t*>(entry->Data);
}

DWORD SizeofResource(HMODULE module, HRSRC res) {
    if (!IsOwnModule(module)) {
        return 0;
    }
    const EmbeddedResource* entry = Lookup(res);
    return entry == nullptr ? 0 : static_cast<DWORD>(entry->Size);
}

BOOL FreeResource(HGLOBAL) {
    return 0;
}
