// Feeds arbitrary bytes to the X-file parser as a file in memory and as a
// template block, walks the whole tree the way the model loader does (names
// into 80 characters, every data byte, the texture name, references resolved)
// and checks what the parser promises about layouts and mesh face lists.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dxfile/dxfile.h"

namespace {

volatile uint32_t gSink = 0;

void Touch(const void* data, DWORD size) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (DWORD i = 0; i < size; ++i)
        sum += p[i];
    gSink = gSink + sum;
}

uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// The face list as the loader walks it: each face's n and indices inside the
// member and below the vertex count.
void CheckFaces(IDirectXFileData* d, const char* countName, const char* facesName) {
    DWORD countSize = 0;
    void* count = nullptr;
    DWORD facesSize = 0;
    void* faces = nullptr;
    if (FAILED(d->GetData(countName, &countSize, &count)) ||
        FAILED(d->GetData(facesName, &facesSize, &faces)) || countSize != 4) {
        return;
    }
    const uint32_t limit = Read32(static_cast<const uint8_t*>(count));
    const auto* p = static_cast<const uint8_t*>(faces);
    DWORD at = 0;
    while (at < facesSize) {
        if (facesSize - at < 4)
            std::abort();
        const uint32_t n = Read32(p + at);
        at += 4;
        if (n > (facesSize - at) / 4)
            std::abort();
        for (uint32_t k = 0; k < n; ++k, at += 4) {
            if (Read32(p + at) >= limit)
                std::abort();
        }
    }
}

void Walk(IDirectXFileData* d) {
    char name[80];
    DWORD size = sizeof(name);
    const HRESULT named = d->GetName(name, &size);
    if (std::memchr(name, '\0', sizeof(name)) == nullptr && (SUCCEEDED(named) || size > 0)) {
        std::abort();
    }
    GUID id;
    d->GetId(&id);
    const GUID* type = nullptr;
    if (FAILED(d->GetType(&type)) || !type)
        std::abort();
    void* data = nullptr;
    if (FAILED(d->GetData(nullptr, &size, &data)))
        std::abort();
    Touch(data, size);
    // The API hands out a standard template's data in its standard layout or
    // not at all: here one string pointer, or nothing.
    if (IsEqualGUID(*type, TID_D3DRMTextureFilename) && size != 0) {
        if (size != sizeof(char*)) {
            std::abort();
        }
        const char* text = nullptr;
        std::memcpy(&text, data, sizeof(text));
        Touch(text, static_cast<DWORD>(std::strlen(text)));
    }
    if (IsEqualGUID(*type, TID_D3DRMMesh))
        CheckFaces(d, "nVertices", "faces");
    if (IsEqualGUID(*type, TID_D3DRMMeshNormals))
        CheckFaces(d, "nNormals", "faceNormals");
    IDirectXFileObject* child = nullptr;
    while (d->GetNextObject(&child) == S_OK) {
        IDirectXFileData* sub = nullptr;
        IDirectXFileDataReference* ref = nullptr;
        if (SUCCEEDED(
                child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&sub)))) {
            Walk(sub);
            sub->Release();
        } else if (SUCCEEDED(child->QueryInterface(IID_IDirectXFileDataReference,
                                                   reinterpret_cast<void**>(&ref)))) {
            IDirectXFileData* target = nullptr;
            if (SUCCEEDED(ref->Resolve(&target))) {
                // Only the target's own data: references may form cycles.
                if (FAILED(target->GetData(nullptr, &size, &data)))
                    std::abort();
                Touch(data, size);
                target->Release();
            }
            ref->Release();
        } else {
            std::abort();
        }
        child->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IDirectXFile* file = nullptr;
    if (FAILED(DirectXFileCreate(&file)))
        std::abort();
    file->RegisterTemplates(data, static_cast<DWORD>(size));
    DXFILELOADMEMORY mem;
    mem.lpMemory = data;
    mem.dSize = static_cast<DWORD>(size);
    IDirectXFileEnumObject* e = nullptr;
    if (SUCCEEDED(file->CreateEnumObject(&mem, DXFILELOAD_FROMMEMORY, &e))) {
        IDirectXFileData* d = nullptr;
        HRESULT hr = S_OK;
        while ((hr = e->GetNextDataObject(&d)) == S_OK) {
            Walk(d);
            d->Release();
        }
        if (SUCCEEDED(hr) || e->GetNextDataObject(&d) != hr || d != nullptr)
            std::abort();
        e->Release();
    }
    file->Release();
    return 0;
}
