// TWDirect3DxFile: reading an X file through the DirectX file API into the
// model tree, and the model's search, scaling and drawing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/module.h"

// The templates whose data the loader reads, with the members in the order it
// walks them, and the member types they use. The file API knows the others.
const char kXFileLoaderTemplates[] = R"(
template Vector {
 <3D82AB5E-62DA-11CF-AB39-0020AF71E433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}
template Coords2d {
 <F6F23F44-7686-11CF-8F52-0040333594A3>
 FLOAT u;
 FLOAT v;
}
template Matrix4x4 {
 <F6F23F45-7686-11CF-8F52-0040333594A3>
 array FLOAT matrix[16];
}
template ColorRGBA {
 <35FF44E0-6C7C-11CF-8F52-0040333594A3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
 FLOAT alpha;
}
template ColorRGB {
 <D3E16E81-7835-11CF-8F52-0040333594A3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
}
template MeshFace {
 <3D82AB5F-62DA-11CF-AB39-0020AF71E433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
}
template Frame {
 <3D82AB46-62DA-11CF-AB39-0020AF71E433>
 [...]
}
template FrameTransformMatrix {
 <F6F23F41-7686-11CF-8F52-0040333594A3>
 Matrix4x4 frameMatrix;
}
template Mesh {
 <3D82AB44-62DA-11CF-AB39-0020AF71E433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}
template MeshMaterialList {
 <F6F23F42-7686-11CF-8F52-0040333594A3>
 DWORD nMaterials;
 DWORD nFaceIndexes;
 array DWORD faceIndexes[nFaceIndexes];
 [Material]
}
template MeshNormals {
 <F6F23F43-7686-11CF-8F52-0040333594A3>
 DWORD nNormals;
 array Vector normals[nNormals];
 DWORD nFaceNormals;
 array MeshFace faceNormals[nFaceNormals];
}
template MeshTextureCoords {
 <F6F23F40-7686-11CF-8F52-0040333594A3>
 DWORD nTextureCoords;
 array Coords2d textureCoords[nTextureCoords];
}
template Material {
 <3D82AB4D-62DA-11CF-AB39-0020AF71E433>
 ColorRGBA faceColor;
 FLOAT power;
 ColorRGB specularColor;
 ColorRGB emissiveColor;
 [...]
}
template TextureFilename {
 <A42790E1-7810-11CF-8F52-0040333594A3>
 STRING filename;
}
)";

namespace {

// Copying the bytes out avoids any demand on the alignment of P. The caller must already have
// checked that four bytes are there.
uint32_t ReadU32(const void* P) {
    uint32_t v = 0;
    std::memcpy(&v, P, sizeof v);
    return v;
}

// A failed or empty GetType counts as "not this type", so callers simply fall through to their
// next branch or step over the object.
bool IsType(IDirectXFileData* Data, const GUID& Type) {
    const GUID* type = nullptr;
    return SUCCEEDED(Data->GetType(&type)) && type != nullptr && GUIDsEqual(*type, Type);
}

// The name into an 80-character buffer. A longer one comes back cut to 79
// characters: a truncated name keeps the frame or mesh (and its subtree) in the
// model, where a failure would drop it.
bool ReadName(IDirectXFileObject* Object, std::string& Name) {
    // Zero filled, so an object without a name comes back as an empty string.
    char buffer[80] = {};
    DWORD size = sizeof buffer;
    const HRESULT hr = Object->GetName(buffer, &size);
    // DXFILEERR_BADVALUE is let through because it is the answer for a name that does not fit the
    // buffer.
    if (FAILED(hr) && hr != DXFILEERR_BADVALUE) {
        return false;
    }
    // A cut name can fill all 80 bytes with no terminator among them, so the last byte is forced
    // to zero before the buffer is read as a string.
    buffer[sizeof buffer - 1] = '\0';
    Name = buffer;
    return true;
}

// The whole object's packed data. The bytes stay the file API's.
bool ReadData(IDirectXFileData* Data, const uint8_t*& Bytes, size_t& Size) {
    DWORD size = 0;
    void* bytes = nullptr;
    // An object with no bytes at all passes with a null pointer and size 0, so every caller has to
    // compare Size with what it needs before it reads. The pointer is good only while the data
    // object is held.
    if (FAILED(Data->GetData(nullptr, &size, &bytes)) || (bytes == nullptr && size != 0)) {
        return false;
    }
    Bytes = static_cast<const uint8_t*>(bytes);
    Size = size;
    return true;
}

// The child's data-object side, nil for references and binary objects.
ComPtr<IDirectXFileData> AsData(IDirectXFileObject* Child) {
    // QueryInterface adds a reference, which the returned ComPtr then owns. On failure the pointer
    // is reset, so callers need only test for nil.
    ComPtr<IDirectXFileData> data;
    if (FAILED(Child->QueryInterface(IID_IDirectXFileData, data.ReleaseAndGetVoidAddressOf()))) {
        data.Reset();
    }
    return data;
}

// The next child of Parent that is data, nil after the last. References (a
// mesh given by name) are stepped over, not followed.
ComPtr<IDirectXFileData> NextChildData(IDirectXFileData* Parent) {
    // GetNextObject moves a cursor inside Parent, so a loop over this function sees each child
    // once and cannot start again. An error is treated like the end of the list: children already
    // handled are kept.
    for (;;) {
        ComPtr<IDirectXFileObject> child;
        if (FAILED(Parent->GetNextObject(child.ReleaseAndGetAddressOf())) || !child) {
            return nullptr;
        }
        if (ComPtr<IDirectXFileData> data = AsData(child.Get())) {
            return data;
        }
    }
}

// Whether Count records of RecordSize bytes fit after Offset in Size bytes.
bool Fits(size_t Size, size_t Offset, uint64_t Count, size_t RecordSize) {
    // The offset is tested first because Size - Offset would wrap otherwise, and dividing instead
    // of multiplying keeps a huge Count from overflowing. With Size 100, Offset 4 and 12-byte
    // records, 96 / 12 allows 8 records and refuses 9. RecordSize must not be zero.
    return Offset <= Size && Count <= (Size - Offset) / RecordSize;
}

}  // namespace

TWDirect3DxFile::TWDirect3DxFile(TComponent* AOwner) : TComponent(AOwner) {}

TWDirect3DxFile::~TWDirect3DxFile() {
    delete Root;
    Root = nullptr;
}

void TWDirect3DxFile::Start(TWDirectX* ADX) {
    // Stored before the checks, so calling Start on an active component changes DX and nothing
    // else: the model is not loaded again.
    DX = ADX;
    if (FActive || DX == nullptr) {
        return;
    }
    std::string found;
    bool isResource = false;
    if (!FindFileOrResource(Application->ExeName(), FXFile, DX->Path3DxFiles, found, isResource,
                            "XFILE")) {
        DX->RaiseError(dxerrNone, "TWDirect3DxFile.Start - Cant find xfile", 0);
    }
    if (OpenAndParse(found, isResource) != 0) {
        DX->RaiseError(dxerrNone, "TWDirect3DxFile.Start - Failure", 0);
    }
    // Set before the event is raised, so a handler already finds the component active and can
    // search, scale or draw the model.
    FActive = true;
    if (OnFileLoaded) {
        OnFileLoaded(this);
    }
}

// DX is kept, which lets WriteXFile start again on the same object. Node pointers obtained earlier
// from FindNode are dead after this.
void TWDirect3DxFile::Stop() {
    delete Root;
    Root = nullptr;
    FActive = false;
    LogAll(DX, "TWDirect3DxFile.Stopped");
}

// While inactive this only stores the name for the next Start. While active the model is reloaded,
// and Stop has to come first because Start returns at once when FActive is set.
void TWDirect3DxFile::WriteXFile(const std::string& Value) {
    FXFile = Value;
    if (DX != nullptr && FActive) {
        Stop();
        Start(DX);
    }
}

// Returns 0 with a complete tree in Root, or E_FAIL with Root nil. Only top-level frames and
// meshes are taken here; what lies below them is read by ParseFrame and ParseMesh.
HRESULT TWDirect3DxFile::OpenAndParse(const std::string& FileName, bool IsResource) {
    // A tree left by a start that a texture load broke off goes first.
    delete Root;
    Root = nullptr;

    // Every API object is released on each way out, an exception from a
    // texture load included.
    ComPtr<IDirectXFile> file;
    if (FAILED(DirectXFileCreate(file.ReleaseAndGetAddressOf())) || !file) {
        return E_FAIL;
    }
    // The templates must be registered before the enumerator is created, since the API reads the
    // file's objects by them. The length passed leaves out the string's terminating zero.
    if (FAILED(file->RegisterTemplates(kXFileLoaderTemplates,
                                       static_cast<DWORD>(std::strlen(kXFileLoaderTemplates))))) {
        return E_FAIL;
    }
    ComPtr<IDirectXFileEnumObject> enumObject;
    HRESULT hr = E_FAIL;
    if (IsResource) {
        // Resources are named without an extension, so "ship.x" is looked up as "ship". The string
        // is a named local because lpName points into it until CreateEnumObject has returned.
        const std::string resourceName = ChangeFileExt(FileName, "");
        DXFILELOADRESOURCE resource;
        resource.hModule = HInstance;
        resource.lpName = resourceName.c_str();
        resource.lpType = "XFILE";
        hr = file->CreateEnumObject(&resource, DXFILELOAD_FROMRESOURCE,
                                    enumObject.ReleaseAndGetAddressOf());
    } else {
        hr = file->CreateEnumObject(FileName.c_str(), DXFILELOAD_FROMFILE,
                                    enumObject.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr) || !enumObject) {
        return E_FAIL;
    }

    // Root is assigned before parsing begins, so if a texture load throws, the partial tree still
    // has an owner: the next load, Stop or the destructor deletes it.
    Root = new TCD3DFileObject(DX, "D3DFile_Root");
    for (;;) {
        ComPtr<IDirectXFileData> object;
        hr = enumObject->GetNextDataObject(object.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            break;
        }
        // Success without an object is turned into a failure, as it says nothing about whether the
        // end was reached.
        if (!object) {
            hr = E_FAIL;
            break;
        }
        // A frame or mesh that fails is left out; the rest of the file loads.
        if (IsType(object.Get(), TID_D3DRMFrame)) {
            ParseFrame(DX, object.Get(), Root);
        } else if (IsType(object.Get(), TID_D3DRMMesh)) {
            ParseMesh(DX, object.Get(), Root);
        }
    }
    // The loop is left only with an error code, and this one is the normal end of the file. Any
    // other code discards the whole tree, so a file that breaks off halfway does not leave half a
    // model.
    if (hr == DXFILEERR_NOMOREOBJECTS) {
        return 0;
    }
    delete Root;
    Root = nullptr;
    return E_FAIL;
}

// Recurses for nested frames. The node is attached to Parent only at the very end, so a failure in
// this frame drops it with all its children, while a failure in a nested frame or mesh drops only
// that one, since those results are ignored here.
HRESULT TWDirect3DxFile::ParseFrame(TWDirectX* ADX, IDirectXFileData* Data,
                                    TCD3DFileObject* Parent) {
    std::string name;
    if (!ReadName(Data, name)) {
        return E_FAIL;
    }
    LogAll(ADX, "TWDirect3DxFile.ParseFrame: " + name);
    auto node = std::make_unique<TCD3DFileObject>(ADX, name);
    while (ComPtr<IDirectXFileData> data = NextChildData(Data)) {
        if (IsType(data.Get(), TID_D3DRMFrame)) {
            ParseFrame(ADX, data.Get(), node.get());
        } else if (IsType(data.Get(), TID_D3DRMMesh)) {
            ParseMesh(ADX, data.Get(), node.get());
        } else if (IsType(data.Get(), TID_D3DRMFrameTransformMatrix)) {
            const uint8_t* bytes = nullptr;
            size_t size = 0;
            if (!ReadData(data.Get(), bytes, size)) {
                // Leaving here destroys node, and Parent never hears of this frame.
                return E_FAIL;
            }
            // A matrix of any other size is passed over, and the node keeps the matrix it was
            // created with.
            if (size == sizeof(TD3DMatrix)) {
                // Mirroring both the input and output space negates the entries with exactly one
                // index of 3. _33 would be negated twice and so stays as it is. A translation of
                // (1, 2, 5) in the file becomes (1, 2, -5).
                TD3DMatrix m;
                std::memcpy(&m, bytes, sizeof m);
                // The files are right-handed, the device left-handed: mirror z.
                m._13 = -m._13;
                m._23 = -m._23;
                m._31 = -m._31;
                m._32 = -m._32;
                m._43 = -m._43;
                node->AssignMatrix(m);
            }
        }
    }
    // release() gives the pointer up, so from here on the tree holds the node and not this
    // function.
    Parent->AttachChild(node.release());
    return 0;
}

// The data is a vertex count, 12 bytes per vertex, a face count, then faces of varying length.
// Children add materials, normals and texture coordinates. As in ParseFrame, the node joins Parent
// only after everything has succeeded.
HRESULT TWDirect3DxFile::ParseMesh(TWDirectX* ADX, IDirectXFileData* Data,
                                   TCD3DFileObject* Parent) {
    std::string name;
    if (!ReadName(Data, name)) {
        return E_FAIL;
    }
    LogAll(ADX, "TWDirect3DxFile.ParseMesh: " + name);
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!ReadData(Data, bytes, size)) {
        return E_FAIL;
    }
    // The counts are checked against the bytes before anything is walked.
    if (size < 4) {
        return E_FAIL;
    }
    const uint32_t numVertices = ReadU32(bytes);
    // Besides the vertices there must be room for the face count. With 8 vertices they fill bytes
    // 4 to 99 and the count sits at 100, so 104 bytes are the least accepted. The subtraction
    // cannot wrap because Fits has passed by then.
    if (!Fits(size, 4, numVertices, 12) || size - 4 - 12 * static_cast<size_t>(numVertices) < 4) {
        return E_FAIL;
    }
    const size_t facesCountAt = 4 + 12 * static_cast<size_t>(numVertices);
    const uint32_t numFaces = ReadU32(bytes + facesCountAt);
    const uint8_t* faces = bytes + facesCountAt + 4;
    size_t faceBytes = 0;
    // Each face carries its own index count, so the length of the list cannot be had by
    // multiplication and the faces must be measured one by one against the bytes left.
    if (!MeasureFaceList(faces, numFaces, size - facesCountAt - 4, faceBytes)) {
        return E_FAIL;
    }

    auto node = std::make_unique<TCD3DFileObject>(ADX, name);
    // Comes before the child loop because the copy calls there pass only a pointer, with no vertex
    // count.
    node->SetMeshGeometry(bytes + 4, numVertices, numFaces, faces);

    // These two flags choose the fallbacks after the loop: all faces in slot 0 without a usable
    // material list, and computed normals without usable ones from the file.
    bool sawMaterialList = false;
    bool sawNormals = false;
    while (ComPtr<IDirectXFileData> data = NextChildData(Data)) {
        const uint8_t* childBytes = nullptr;
        size_t childSize = 0;
        if (!ReadData(data.Get(), childBytes, childSize)) {
            return E_FAIL;
        }
        // A child whose data is too short for its own counts (a file may
        // declare these templates its own way) is stepped over.
        if (IsType(data.Get(), TID_D3DRMMeshMaterialList)) {
            // The index array has room for the faces once: a second list is
            // not read.
            if (sawMaterialList || childSize < 8) {
                continue;
            }
            const uint32_t numMaterials = ReadU32(childBytes);
            const uint32_t numFaceIndexes = ReadU32(childBytes + 4);
            if (!Fits(childSize, 8, numFaceIndexes, 4)) {
                continue;
            }
            // With one material, or an index list that does not match the faces one to one, all
            // faces go into slot 0 in a single call. The equality also keeps faceAt[j] in range
            // below, where j runs to numFaceIndexes.
            if (numMaterials == 1 || numFaceIndexes != numFaces) {
                node->AddFace(0, faces, numFaces);
            } else {
                // Where each face starts, so that grouping stays linear.
                std::vector<const void*> faceAt(numFaces);
                // A face is a count and that many indices, 4 bytes each, so a triangle takes 16
                // bytes and a quad 20. A triangle, a quad and a triangle start at 0, 16 and 36.
                const void* p = faces;
                for (uint32_t j = 0; j < numFaces; ++j) {
                    faceAt[j] = p;
                    p = SkipFaces(p, 1);
                }
                // Faces of materials past the last slot are never stored.
                const uint32_t materials = std::min(numMaterials, kMaxMeshMaterials);
                // One pass over the index list per material makes the faces of a material arrive
                // together, in file order. For the indexes 1, 0, 1, 0, faces 1 and 3 are added for
                // material 0, then faces 0 and 2 for material 1.
                for (uint32_t m = 0; m < materials; ++m) {
                    for (uint32_t j = 0; j < numFaceIndexes; ++j) {
                        if (ReadU32(childBytes + 8 + 4 * static_cast<size_t>(j)) == m) {
                            node->AddFace(m, faceAt[j], 1);
                        }
                    }
                }
            }
            ReadMaterialList(ADX, data.Get(), node.get());
            // Set only once a list has passed the size checks, so one that was stepped over
            // neither blocks a later good list nor suppresses the fallback after the loop.
            sawMaterialList = true;
        } else if (IsType(data.Get(), TID_D3DRMMeshNormals)) {
            // CopyVertexNormals gets no count, so the file must hold exactly one normal per
            // vertex. Otherwise the normals are ignored and sawNormals stays false, which has them
            // built after the loop.
            if (childSize >= 4 && ReadU32(childBytes) == numVertices &&
                Fits(childSize, 4, numVertices, 12)) {
                node->CopyVertexNormals(childBytes + 4);
                sawNormals = true;
            }
        } else if (IsType(data.Get(), TID_D3DRMMeshTextureCoords)) {
            // The same one-per-vertex rule, with 8 bytes for each u, v pair. There is no fallback
            // for texture coordinates that do not match.
            if (childSize >= 4 && ReadU32(childBytes) == numVertices &&
                Fits(childSize, 4, numVertices, 8)) {
                node->CopyVertexUV(childBytes + 4);
            }
        }
    }
    if (!sawMaterialList) {
        node->AddFace(0, faces, numFaces);
    }
    if (!sawNormals) {
        node->BuildVertexNormals();
    }
    Parent->AttachChild(node.release());
    return 0;
}

// Walks the children itself instead of using NextChildData, because a material may be given by
// reference and that function steps over references.
HRESULT TWDirect3DxFile::ReadMaterialList(TWDirectX* ADX, IDirectXFileData* List,
                                          TCD3DFileObject* Mesh) {
    uint32_t number = 0;
    for (;;) {
        ComPtr<IDirectXFileObject> child;
        if (FAILED(List->GetNextObject(child.ReleaseAndGetAddressOf())) || !child) {
            break;
        }
        ComPtr<IDirectXFileData> material = AsData(child.Get());
        if (!material) {
            ComPtr<IDirectXFileDataReference> reference;
            if (SUCCEEDED(child->QueryInterface(IID_IDirectXFileDataReference,
                                                reference.ReleaseAndGetVoidAddressOf())) &&
                reference) {
                if (FAILED(reference->Resolve(material.ReleaseAndGetAddressOf()))) {
                    material.Reset();
                }
            }
        }
        if (material && IsType(material.Get(), TID_D3DRMMaterial)) {
            ReadMaterial(ADX, material.Get(), number, Mesh);
            // Counts up even when ReadMaterial failed, so the materials after it keep the slots
            // that the face indexes mean: if the second is unreadable, the third is still stored
            // as 2.
            ++number;
        }
    }
    return 0;
}

// True for names that start at a root, name a drive, or contain ".." as a whole path component. So
// "skins/../a.bmp" is refused, while "a..b.bmp" is accepted. An empty name is not refused;
// ReadMaterial loads nothing for it.
bool TWDirect3DxFile::TextureNameRefused(const std::string& Name) {
    if (Name.empty()) {
        return false;
    }
    if (Name[0] == '\\' || Name[0] == '/' || (Name.size() >= 2 && Name[1] == ':')) {
        return true;
    }
    size_t start = 0;
    // Each turn compares one component. In "skins/a.bmp" they span 0 to 5 and 6 to 11; then start
    // becomes 12, past the size of 11, and the loop ends.
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("\\/", start);
        if (end == std::string::npos) {
            end = Name.size();
        }
        if (Name.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

HRESULT TWDirect3DxFile::ReadMaterial(TWDirectX* ADX, IDirectXFileData* Material, uint32_t Number,
                                      TCD3DFileObject* Mesh) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    // faceColor (4), power (1), specularColor (3), emissiveColor (3) floats.
    constexpr size_t kMaterialBytes = 11 * sizeof(float);
    // More bytes than needed are accepted, and only the first eleven floats are used.
    if (!ReadData(Material, bytes, size) || size < kMaterialBytes) {
        return E_FAIL;
    }
    float f[11] = {};
    std::memcpy(f, bytes, sizeof f);
    D3DMATERIAL7 material{};
    material.diffuse = {f[0], f[1], f[2], f[3]};
    // The file's material has no ambient colour, so the face colour serves for both diffuse and
    // ambient.
    material.ambient = {f[0], f[1], f[2], f[3]};
    material.power = f[4];
    // Specular and emissive colours have no alpha in the file, so it is set to zero.
    material.specular = {f[5], f[6], f[7], 0};
    material.emissive = {f[8], f[9], f[10], 0};

    std::string texture;
    ComPtr<IDirectXFileObject> child;
    // Only the first child is looked at, so a texture name counts only if it comes before any
    // other child of the material.
    if (SUCCEEDED(Material->GetNextObject(child.ReleaseAndGetAddressOf())) && child) {
        ComPtr<IDirectXFileData> data = AsData(child.Get());
        if (data && IsType(data.Get(), TID_D3DRMTextureFilename)) {
            const uint8_t* nameBytes = nullptr;
            size_t nameSize = 0;
            const char* text = nullptr;
            // The file API hands out one string pointer here or nothing.
            if (!ReadData(data.Get(), nameBytes, nameSize) || nameSize != sizeof text) {
                // Returns before StoreMaterial, so this slot gets no material from the file.
                return E_FAIL;
            }
            // The packed data holds a pointer to the characters, not the characters themselves, so
            // the pointer is copied out first. The text is then copied into a std::string, because
            // the original belongs to the file API.
            std::memcpy(&text, nameBytes, sizeof text);
            const std::string name = text != nullptr ? text : "";
            if (TextureNameRefused(name)) {
                // A model file must not make the program open paths outside
                // its data folders.
                if (ADX != nullptr && ADX->LogType != dxlogNone) {
                    // A log that cannot be written must not cost the material, which is still
                    // stored below with an empty texture name.
                    try {
                        ADX->WriteLog("TWDirect3DxFile.ReadMaterial - Texture name refused: " +
                                      name);
                    } catch (const Exception&) {
                    }
                }
            } else {
                texture = name;
                // With AutoLoadResources off, no surface is created, but the name is still stored
                // and the event still raised, so a handler can supply the texture. An exception
                // from the load leaves through ParseMesh, whose unique_ptr frees the unfinished
                // node.
                if (AutoLoadResources && ADX != nullptr && !name.empty()) {
                    const int32_t index = ADX->CreateNewSurface(
                        name, 0, 0, 0, 0, 0, 0, dxmtAuto, sdFromFile, dxstTexture, nullptr, 0);
                    Mesh->HoldSurface(index);
                }
                if (OnTextureFilename) {
                    OnTextureFilename(this, name);
                }
            }
        }
    }
    Mesh->StoreMaterial(Number, material, texture);
    return 0;
}

// Without a tree the result is false, the same as when no visitor reported a hit, so callers need
// no check for a loaded model.
bool TWDirect3DxFile::WalkTree(TWalkTreeCallback Callback, TD3DMatrix& M, void* Context) {
    if (Root == nullptr) {
        return false;
    }
    return Root->WalkTree(Callback, M, Context);
}

// Context must point to a TD3DVector, as ScaleMeshes passes it. The factors multiply the present
// positions, so scaling by 2 and then by 3 gives 6. A node without vertices yields a null pointer
// and is left alone.
bool TWDirect3DxFile::ScaleVisitor(TCD3DFileObject* Node, const TD3DMatrix&, void* Context) {
    const TD3DVector& s = *static_cast<const TD3DVector*>(Context);
    paTd3dVertex vertices;
    paWord indices;
    uint32_t numVertices = 0;
    uint32_t numIndices = 0;
    Node->ShareMeshArrays(vertices, numVertices, indices, numIndices);
    // The shared elements are changed in place, for every holder.
    TD3DVertex* v = vertices.Data();
    for (uint32_t i = 0; v != nullptr && i < numVertices; ++i) {
        v[i].x *= s.x;
        v[i].y *= s.y;
        v[i].z *= s.z;
    }
    return false;
}

// Context must point to a TFINDMESHRECORD. The match is exact, including case.
bool TWDirect3DxFile::NameVisitor(TCD3DFileObject* Node, const TD3DMatrix&, void* Context) {
    auto& record = *static_cast<TFINDMESHRECORD*>(Context);
    if (Node->Name == record.Name) {
        record.FoundNode = Node;
        return true;
    }
    return false;
}

void TWDirect3DxFile::ScaleMeshes(const TD3DVector& S) {
    TD3DMatrix m = IdentityMatrix;
    // The visitor's context is a non-const pointer, so it gets a local copy, which outlives the
    // walk.
    TD3DVector s = S;
    WalkTree(ScaleVisitor, m, &s);
}

// An empty name gives the root, which is nil when nothing is loaded. The node still belongs to the
// tree, so the pointer must not be deleted, nor kept across Stop or a reload. ReadName cuts names
// to 79 characters, so a longer one has to be searched for in its cut form.
TCD3DFileObject* TWDirect3DxFile::FindNode(const std::string& Name) {
    if (Name.empty()) {
        return Root;
    }
    TFINDMESHRECORD record;
    record.Name = Name;
    TD3DMatrix m = IdentityMatrix;
    WalkTree(NameVisitor, m, &record);
    return record.FoundNode;
}

HRESULT TWDirect3DxFile::DrawModel() {
    // Having nothing to draw is not an error, so this can be called before Start or after Stop.
    if (!FActive || Root == nullptr || DX == nullptr || !DX->D3DDeviceObject) {
        return 0;
    }
    IDirect3DDevice7* device = DX->D3DDeviceObject.Get();

    // What the passes change is put back however they end.
    struct TSavedState {
        IDirect3DDevice7* Device = nullptr;
        D3DMATERIAL7 Material{};
        ComPtr<IDirectDrawSurface7> Texture;
        TD3DMatrix World = IdentityMatrix;
        DWORD AlphaBlend = 0;
        DWORD SrcBlend = 0;
        DWORD DestBlend = 0;
        // Runs on a normal return and on an exception from a pass alike. The saved texture's
        // reference is released only after this body, so the texture is still alive when it is set
        // again; a nil one unbinds the stage.
        ~TSavedState() {
            Device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, AlphaBlend);
            Device->SetRenderState(D3DRENDERSTATE_SRCBLEND, SrcBlend);
            Device->SetRenderState(D3DRENDERSTATE_DESTBLEND, DestBlend);
            Device->SetTransform(D3DTRANSFORMSTATE_WORLD, &World);
            Device->SetTexture(0, Texture.Get());
            Device->SetMaterial(&Material);
        }
    } saved;
    // Must be set before anything that could leave the function, because the destructor uses
    // Device unconditionally.
    saved.Device = device;
    device->GetMaterial(&saved.Material);
    device->GetTexture(0, saved.Texture.ReleaseAndGetAddressOf());
    device->GetTransform(D3DTRANSFORMSTATE_WORLD, &saved.World);
    device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &saved.AlphaBlend);
    device->GetRenderState(D3DRENDERSTATE_SRCBLEND, &saved.SrcBlend);
    device->GetRenderState(D3DRENDERSTATE_DESTBLEND, &saved.DestBlend);

    // The blended pass has to come second, since it mixes with what is already in the target. At a
    // source alpha of 0.25 a pixel becomes a quarter new colour and three quarters of what was
    // there.
    Root->DrawPass(false);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1u);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Root->DrawPass(true);
    return 0;
}
