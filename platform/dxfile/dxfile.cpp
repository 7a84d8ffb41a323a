// The COM objects of the DirectX file API over the parsed document.
#include "platform/dxfile/dxfile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/dxfile/xfile_model.h"
#include "platform/win/files.h"
#include "platform/win/resources.h"

namespace {

using DocPtr = std::shared_ptr<const XDocument>;

// Model files are small; this only stops a mistaken path from reading a disk
// image into memory.
constexpr long kMaxFileSize = 256L << 20;

// Shared by DataObject and DataReference. With the name "Cube", 5 bytes are needed: a buffer of 3
// receives "Cu" and a NUL, *size becomes 5 and the result is DXFILEERR_BADVALUE.
HRESULT CopyName(const std::string& name, char* buffer, DWORD* size) {
    if (!size) {
        return DXFILEERR_BADVALUE;
    }
    const size_t needed = name.size() + 1;
    // The caller's capacity has to be saved first, because the next statement overwrites *size
    // with the length needed.
    const DWORD room = *size;
    *size = static_cast<DWORD>(needed);
    if (!buffer) {
        return S_OK;
    }
    if (room < needed) {
        // With a room of 0, room - 1 would wrap to a huge count, so nothing is written in that
        // case.
        if (room > 0) {
            std::memcpy(buffer, name.data(), room - 1);
            buffer[room - 1] = '\0';
        }
        return DXFILEERR_BADVALUE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    return S_OK;
}

// The API's objects are made without throwing: an allocation failure becomes
// the file API's own error code.
template <typename T, typename... Args>
HRESULT Make(T*& out, Args&&... args) {
    // On failure out is null, so callers can store it in their own out parameter before looking at
    // the result.
    out = new (std::nothrow) T(std::forward<Args>(args)...);
    return out ? S_OK : DXFILEERR_BADALLOC;
}

// A light view of one node in the parsed document. The node's data, names and children stay in the
// document, which doc_ shares, and each view has its own child cursor, so two views of the same
// node enumerate independently.
class DataObject final : public ComObject<IDirectXFileData> {
  public:
    DataObject(DocPtr doc, const XNode* node) : doc_(std::move(doc)), node_(node) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        // The base interface IDirectXFileObject must be answered as well, since GetNextObject
        // hands children out under that type and callers query for the concrete one. QueryOwn
        // takes just one IID, so it does not fit here.
        if (IsEqualIID(iid, IID_IDirectXFileData) || IsEqualIID(iid, IID_IDirectXFileObject) ||
            IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<IDirectXFileData*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetName(char* buffer, DWORD* size) override {
        return CopyName(doc_->Texts[node_->Name], buffer, size);
    }
    HRESULT GetId(GUID* id) override {
        if (!id) {
            return DXFILEERR_BADVALUE;
        }
        *id = doc_->Ids[node_->Id];
        return S_OK;
    }
    HRESULT GetData(const char* member, DWORD* size, void** data) override {
        if (!size || !data) {
            return DXFILEERR_BADVALUE;
        }
        // An object without members still hands out a valid address.
        static uint8_t empty = 0;
        // Objects with no data and objects whose data is withheld are treated alike: size 0 with a
        // non-null address.
        const bool none = node_->DataSize == 0 || node_->Withheld;
        // The interface hands out a plain void* while the document is held as const, hence the
        // cast; no copy is made for the caller here.
        uint8_t* base = none ? &empty : const_cast<uint8_t*>(doc_->DataOf(*node_));
        if (!member) {
            *size = none ? 0 : node_->DataSize;
            *data = base;
            return S_OK;
        }
        // Spans run parallel to the template's members, starting at the node's FirstSpan. A count
        // of 0 for a withheld object makes a lookup by any name end in DXFILEERR_NOTFOUND.
        const size_t spans = node_->Withheld ? 0 : doc_->TemplateOf(*node_).Members.size();
        for (size_t i = 0; i < spans; ++i) {
            const XMemberSpan& span = doc_->Spans[node_->FirstSpan + i];
            // For a mesh of 2 vertices, the vertex array follows a 4-byte count, so its span has
            // offset 4 and size 24 and the caller gets base + 4. A member that exists but is empty
            // succeeds with size 0 and the address of the placeholder byte.
            if (*span.Name == member) {
                *size = span.Size;
                *data = span.Size ? base + span.Offset : &empty;
                return S_OK;
            }
        }
        *size = 0;
        *data = nullptr;
        return DXFILEERR_NOTFOUND;
    }
    HRESULT GetType(const GUID** type) override {
        if (!type) {
            return DXFILEERR_BADVALUE;
        }
        *type = &doc_->TemplateOf(*node_).Id;
        return S_OK;
    }
    // Defined after DataReference, because the body creates one and needs the complete type.
    HRESULT GetNextObject(IDirectXFileObject** out) override;

  private:
    DocPtr doc_;
    // Points into the document, so it is valid only as long as doc_ is held.
    const XNode* node_ = nullptr;
    // Number of children already handed out, relative to the node's FirstChild.
    size_t next_ = 0;
};

// Stands for a child that names another object instead of containing it. The target is looked up
// only in Resolve, so a reference to nothing is still enumerated normally and fails only when it
// is resolved.
class DataReference final : public ComObject<IDirectXFileDataReference> {
  public:
    DataReference(DocPtr doc, const XChild* child) : doc_(std::move(doc)), child_(child) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IDirectXFileDataReference) ||
            IsEqualIID(iid, IID_IDirectXFileObject) || IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<IDirectXFileDataReference*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetName(char* buffer, DWORD* size) override {
        return CopyName(doc_->Texts[child_->RefName], buffer, size);
    }
    HRESULT GetId(GUID* id) override {
        if (!id) {
            return DXFILEERR_BADVALUE;
        }
        *id = doc_->Ids[child_->RefId];
        return S_OK;
    }
    HRESULT Resolve(IDirectXFileData** out) override {
        if (!out) {
            return DXFILEERR_BADVALUE;
        }
        *out = nullptr;
        uint32_t target = kNoObject;
        // Index 0 in Ids means that the reference has no GUID. When it has one, the GUID alone
        // decides: a failed lookup does not fall back to the name.
        if (child_->RefId != 0) {
            auto found = doc_->ById.find(doc_->Ids[child_->RefId]);
            target = found != doc_->ById.end() ? found->second : kNoObject;
        } else {
            auto found = doc_->ByName.find(doc_->Texts[child_->RefName]);
            target = found != doc_->ByName.end() ? found->second : kNoObject;
        }
        if (target == kNoObject) {
            return DXFILEERR_BADDATAREFERENCE;
        }
        DataObject* object = nullptr;
        // Each call makes a new view with its child cursor at the start, even when the same target
        // was resolved before.
        const HRESULT hr = Make(object, doc_, &doc_->Nodes[target]);
        *out = object;
        return hr;
    }

  private:
    DocPtr doc_;
    const XChild* child_ = nullptr;
};

HRESULT DataObject::GetNextObject(IDirectXFileObject** out) {
    if (!out) {
        return DXFILEERR_BADVALUE;
    }
    *out = nullptr;
    if (next_ >= node_->ChildCount) {
        return DXFILEERR_NOMOREOBJECTS;
    }
    // With FirstChild 10 and next_ 2 this is Children[12]. It must stay a reference and not become
    // a local copy, because DataReference keeps its address.
    const XChild& child = doc_->Children[node_->FirstChild + next_];
    HRESULT hr = S_OK;
    if (child.Object != kNoObject) {
        DataObject* object = nullptr;
        hr = Make(object, doc_, &doc_->Nodes[child.Object]);
        *out = object;
    } else {
        DataReference* reference = nullptr;
        hr = Make(reference, doc_, &child);
        *out = reference;
    }
    // The cursor moves only on success, so after a failed allocation the next call tries the same
    // child again instead of skipping it.
    if (SUCCEEDED(hr)) {
        ++next_;
    }
    return hr;
}

// Walks the top-level objects of a document that is already fully parsed. The lookups by id and by
// name scan from the first object each time and neither use nor move the cursor.
class EnumObject final : public ComObject<IDirectXFileEnumObject> {
  public:
    explicit EnumObject(DocPtr doc) : doc_(std::move(doc)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectXFileEnumObject, out);
    }
    HRESULT GetNextDataObject(IDirectXFileData** out) override {
        if (!out) {
            return DXFILEERR_BADVALUE;
        }
        *out = nullptr;
        if (next_ >= doc_->TopLevel.size()) {
            // The parser's final status, kept in the document. The cursor stays where it is, so
            // repeated calls arrive here again.
            return doc_->End;
        }
        DataObject* object = nullptr;
        const HRESULT hr = Make(object, doc_, &doc_->Nodes[doc_->TopLevel[next_]]);
        *out = object;
        if (SUCCEEDED(hr)) {
            ++next_;
        }
        return hr;
    }
    HRESULT GetDataObjectById(REFGUID id, IDirectXFileData** out) override {
        if (!out) {
            return DXFILEERR_BADVALUE;
        }
        *out = nullptr;
        // Objects without an id have the nil GUID; it names none of them.
        if (IsEqualGUID(id, GUID{})) {
            return DXFILEERR_NOTFOUND;
        }
        // Only top-level objects are searched, so a nested object is not found here even though a
        // reference to it can be resolved.
        for (uint32_t index : doc_->TopLevel) {
            const XNode& node = doc_->Nodes[index];
            if (IsEqualGUID(doc_->Ids[node.Id], id)) {
                DataObject* object = nullptr;
                const HRESULT hr = Make(object, doc_, &node);
                *out = object;
                return hr;
            }
        }
        return DXFILEERR_NOTFOUND;
    }
    HRESULT GetDataObjectByName(const char* name, IDirectXFileData** out) override {
        if (!out || !name) {
            return DXFILEERR_BADVALUE;
        }
        *out = nullptr;
        for (uint32_t index : doc_->TopLevel) {
            const XNode& node = doc_->Nodes[index];
            // Unlike the nil GUID above, an empty name is not refused: it matches the first
            // top-level object without a name.
            if (doc_->Texts[node.Name] == name) {
                DataObject* object = nullptr;
                const HRESULT hr = Make(object, doc_, &node);
                *out = object;
                return hr;
            }
        }
        return DXFILEERR_NOTFOUND;
    }

  private:
    DocPtr doc_;
    size_t next_ = 0;
};

// Finds the size by seeking to the end, then reads everything in one call. A short read counts as
// failure.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // A failed seek or ftell leaves size at -1 and is caught here. Exactly 256 MiB is still
    // accepted. The seek back to the start is needed because measuring left the position at the
    // end.
    ok = ok && size >= 0 && size <= kMaxFileSize && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(static_cast<size_t>(size));
        // An empty file succeeds without calling fread, as the vector's data pointer may then be
        // null.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

// Holds the set of known templates. CreateEnumObject parses against the current set, and
// RegisterTemplates replaces it once a block has parsed completely.
class FileObject final : public ComObject<IDirectXFile> {
  public:
    FileObject() : templates_(StandardXTemplates()) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectXFile, out);
    }

    HRESULT CreateEnumObject(const void* source, DXFILELOADOPTIONS options,
                             IDirectXFileEnumObject** out) override {
        if (!out) {
            return DXFILEERR_BADVALUE;
        }
        *out = nullptr;
        // File buffer, document and parser use allocations that throw; the exception must not
        // cross the COM interface, so it becomes a result code. *out is already null by then.
        try {
            return Open(source, options, out);
        } catch (const std::bad_alloc&) {
            return DXFILEERR_BADALLOC;
        }
    }

    HRESULT RegisterTemplates(const void* data, DWORD size) override {
        try {
            return Register(data, size);
        } catch (const std::bad_alloc&) {
            return DXFILEERR_BADALLOC;
        }
    }

  private:
    HRESULT Open(const void* source, DXFILELOADOPTIONS options, IDirectXFileEnumObject** out) {
        if (!source) {
            return DXFILEERR_BADVALUE;
        }
        // Declared at function level so that the file's bytes outlive the branch that reads them
        // and last through the parse.
        std::vector<uint8_t> fileBytes;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (options == DXFILELOAD_FROMFILE) {
            const std::string path = ResolvePath(static_cast<const char*>(source));
            if (!PathIsFile(path) || !ReadWholeFile(path, fileBytes)) {
                return DXFILEERR_FILENOTFOUND;
            }
            bytes = fileBytes.data();
            size = fileBytes.size();
        } else if (options == DXFILELOAD_FROMRESOURCE) {
            const auto* res = static_cast<const DXFILELOADRESOURCE*>(source);
            if (!res->lpName) {
                return DXFILEERR_BADVALUE;
            }
            HRSRC found =
                FindResource(res->hModule, res->lpName, res->lpType ? res->lpType : "XFILE");
            if (!found) {
                return DXFILEERR_RESOURCENOTFOUND;
            }
            HGLOBAL loaded = LoadResource(res->hModule, found);
            bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
            size = SizeofResource(res->hModule, found);
            if (!bytes) {
                return DXFILEERR_BADRESOURCE;
            }
        } else if (options == DXFILELOAD_FROMMEMORY) {
            const auto* mem = static_cast<const DXFILELOADMEMORY*>(source);
            // A null address is accepted together with size 0 and goes on as an empty source.
            if (!mem->lpMemory && mem->dSize > 0) {
                return DXFILEERR_BADVALUE;
            }
            bytes = static_cast<const uint8_t*>(mem->lpMemory);
            size = mem->dSize;
        } else {
            return DXFILEERR_BADVALUE;
        }
        static const uint8_t nothing = 0;
        auto doc = std::make_shared<XDocument>();
        // An empty file or memory block can leave bytes null, so the parser is given the address
        // of a dummy byte with size 0.
        const HRESULT hr = ParseXFile(bytes ? bytes : &nothing, size, templates_, *doc);
        if (FAILED(hr)) {
            return hr;
        }
        EnumObject* object = nullptr;
        // The enumerator takes over the document as a pointer to const: after this point it is
        // only read, which lets the objects share it and keep addresses into it.
        const HRESULT made = Make(object, std::move(doc));
        *out = object;
        return made;
    }

    // Parses into a scratch document and assigns templates_ only at the very end, so each failing
    // path leaves the known set as it was.
    HRESULT Register(const void* data, DWORD size) {
        if (size == 0) {
            return S_OK;
        }
        if (!data) {
            return DXFILEERR_BADVALUE;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        XDocument doc;
        // The size test comes first so that the comparison stays inside a block shorter than 4
        // bytes. Blocks without this signature are parsed as a bare body.
        if (size >= 4 && std::memcmp(bytes, "xof ", 4) == 0) {
            if (FAILED(ParseXFile(bytes, size, templates_, doc))) {
                return DXFILEERR_PARSEERROR;
            }
        } else {
            // ParseXBody takes no template set, so the known templates are copied in beforehand.
            // Without this the final assignment would drop them.
            doc.Templates = templates_;
            ParseXBody(bytes, size, doc);
        }
        // Any other end code means that parsing broke off partway, so the declarations read up to
        // that point are discarded with the scratch document.
        if (doc.End != DXFILEERR_NOMOREOBJECTS) {
            return DXFILEERR_PARSEERROR;
        }
        templates_ = doc.Templates;
        return S_OK;
    }

    XTemplateSet templates_;
};

}  // namespace

HRESULT DirectXFileCreate(IDirectXFile** out) {
    if (!out) {
        return DXFILEERR_BADVALUE;
    }
    *out = new (std::nothrow) FileObject();
    return *out ? S_OK : DXFILEERR_BADALLOC;
}
