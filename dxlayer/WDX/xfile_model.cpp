// The X-file model tree: mesh arrays from the file's data, the two draw
// passes and the matrix-accumulating walk.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"

namespace {

// Turns raw X-file arrays into a drawable tree of frames and meshes, then draws and walks that
// tree. For a mesh, SetMeshGeometry comes first because it sizes the vertex and index arrays that
// the later steps write into. AddFace then fills the index array one material after another, and
// BuildVertexNormals or the copy methods complete the vertices. The materials' NumIndices counters
// are the shared state: their running sums say where each material's range starts, for filling as
// well as for drawing. DrawPass and WalkTree both loop over siblings and recurse into children,
// combining frame matrices on the way down.
uint32_t ReadU32(const void* P) {
    uint32_t v = 0;
    std::memcpy(&v, P, sizeof v);
    return v;
}

// A 16-bit index list reaches only the first 65536 vertices.
constexpr uint32_t kMaxIndexedVertices = 65536;

// TDynArray lengths are int.
constexpr uint64_t kMaxArrayLength = static_cast<uint64_t>(std::numeric_limits<int>::max());

}  // namespace

const void* OffsetPointer(const void* P, size_t Offset) {
    return static_cast<const uint8_t*>(P) + Offset;
}

// Faces vary in size, so face K is found by stepping over the K faces before it. With a triangle
// and then a quad, face 1 starts at byte 4 + 12 = 16 and face 2 at 16 + 4 + 16 = 36.
const void* SkipFaces(const void* List, uint32_t K) {
    const void* p = List;
    for (uint32_t i = 0; i < K; ++i) {
        p = OffsetPointer(p, 4 + 4 * static_cast<size_t>(ReadU32(p)));
    }
    return p;
}

uint32_t CountFaceIndices(const void* List, uint32_t Count) {
    // The sum is kept in 64 bits so that huge counts cannot wrap before the final clamp to the
    // largest array length. A quad adds 6, a pentagon 9, and a face of one or two corners nothing.
    uint64_t total = 0;
    const void* p = List;
    for (uint32_t i = 0; i < Count; ++i) {
        const uint32_t n = ReadU32(p);
        if (n >= 3) {
            total += 3 * static_cast<uint64_t>(n - 2);
        }
        p = OffsetPointer(p, 4 + 4 * static_cast<size_t>(n));
    }
    return static_cast<uint32_t>(std::min(total, kMaxArrayLength));
}

bool MeasureFaceList(const void* List, uint32_t Count, size_t Available, size_t& Bytes) {
    Bytes = 0;
    size_t used = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        // The loop keeps used at or below Available, so this subtraction cannot wrap.
        if (Available - used < 4) {
            return false;
        }
        const uint32_t n = ReadU32(OffsetPointer(List, used));
        used += 4;
        // Dividing the remaining bytes, instead of multiplying n by 4, keeps a huge count from
        // overflowing the test. With 15 bytes left, 15 / 4 = 3, so a triangle's indices fit and a
        // quad's do not. On failure Bytes stays 0.
        if ((Available - used) / 4 < n) {
            return false;
        }
        used += 4 * static_cast<size_t>(n);
    }
    Bytes = used;
    return true;
}

TMeshMaterialTable::TMeshMaterialTable(const TMeshMaterialTable& Other) {
    *this = Other;
}

TMeshMaterialTable& TMeshMaterialTable::operator=(const TMeshMaterialTable& Other) {
    if (this != &Other) {
        // Copies the materials themselves, so the two tables stay independent. A source that was
        // never touched leaves this one unallocated too, to be made on first use.
        FTable =
            Other.FTable
                ? std::make_unique<std::array<TMeshMaterialData, kMaxMeshMaterials>>(*Other.FTable)
                : nullptr;
    }
    return *this;
}

// Const because the const operator[] also comes through here, so even a read can allocate the
// table. Loops bounded by NumMaterials do not reach it on a frame, where that count is 0.
std::array<TMeshMaterialData, kMaxMeshMaterials>& TMeshMaterialTable::Table() const {
    if (!FTable) {
        FTable = std::make_unique<std::array<TMeshMaterialData, kMaxMeshMaterials>>();
        D3DMATERIAL7& white = (*FTable)[0].Material;
        white.diffuse = {1, 1, 1, 1};
        white.ambient = {1, 1, 1, 1};
    }
    return *FTable;
}

TCD3DFileObject::TCD3DFileObject(TWDirectX* ADX, const std::string& AName)
    : DX(ADX), Name(AName), Matrix(IdentityMatrix) {}

TCD3DFileObject::~TCD3DFileObject() {
    // Deleting the first child takes the rest of the children with it, since they are its
    // following siblings. Recursion therefore grows with the depth of the tree, not with the
    // number of children.
    delete FirstChild;
    FirstChild = nullptr;
    TCD3DFileObject* sibling = NextSibling;
    NextSibling = nullptr;
    while (sibling != nullptr) {
        TCD3DFileObject* next = sibling->NextSibling;
        // Unlinked before the delete, otherwise that sibling's destructor would free the rest of
        // the chain and next would dangle.
        sibling->NextSibling = nullptr;
        delete sibling;
        sibling = next;
    }
    ReleaseSurfaces();
}

// The run is stored beside the index because ReleaseSurfaces gives an entry back only while the
// registry is still in that run. A negative index is ignored.
void TCD3DFileObject::HoldSurface(int32_t Index) {
    if (DX != nullptr && Index >= 0) {
        FHeldSurfaces.push_back({Index, DX->RegistryRun()});
    }
}

// The registry counts holders, so a texture that another model or component
// shares survives this model. An entry of an earlier run (StopAll cleared
// it) is not ours to give back.
void TCD3DFileObject::ReleaseSurfaces() {
    if (DX == nullptr) {
        return;
    }
    for (const THeldSurface& held : FHeldSurfaces) {
        // The try sits inside the loop so that one entry that fails does not keep the remaining
        // ones from being given back.
        try {
            if (DX->RegistryRun() == held.Run && DX->SurfaceContainer(held.Index) != nullptr) {
                DX->DestroySurface(held.Index);
            }
        } catch (...) {
            // A destructor must not throw; the entry then stays until StopAll.
        }
    }
    FHeldSurfaces.clear();
}

HRESULT TCD3DFileObject::SetMeshGeometry(const void* Positions, uint32_t VertexCount,
                                         uint32_t FaceCount, const void* Faces) {
    LogAll(DX, "TCD3DFileObject.SetMeshGeometry( Vertices:" + std::to_string(VertexCount) +
                   ",Faces:" + std::to_string(FaceCount) + ")");
    // The normal and UV copies and the face range check rely on this count, so it must be set
    // before they run.
    NumVertices = static_cast<uint32_t>(std::min<uint64_t>(VertexCount, kMaxArrayLength));
    Vertices.SetLength(static_cast<int>(NumVertices));
    for (uint32_t i = 0; i < NumVertices; ++i) {
        float xyz[3] = {0, 0, 0};
        std::memcpy(xyz, OffsetPointer(Positions, 12 * static_cast<size_t>(i)), sizeof xyz);
        TD3DVertex& v = Vertices[static_cast<int>(i)];
        v.x = xyz[0];
        v.y = xyz[1];
        v.z = xyz[2];
    }
    // Room is reserved for the full face list at once. Faces that AddFace later leaves out make
    // the filled part shorter than NumIndices.
    NumIndices = FaceCount == 0 ? 0 : CountFaceIndices(Faces, FaceCount);
    LogAll(DX, "TCD3DFileObject.SetMeshGeometry( Indices:" + std::to_string(NumIndices) + ")");
    Indices.SetLength(static_cast<int>(NumIndices));
    // From here on DrawPass treats the node as a mesh: it draws the arrays and does not descend
    // into the node's children.
    HasMeshData = true;
    return 0;
}

// Materials must be filled in ascending order. Writing starts at the end of this material's range,
// and a later material's indices would already occupy that place.
void TCD3DFileObject::AddFace(uint32_t MaterialIndex, const void* Faces, uint32_t FaceCount) {
    LogAll(DX, "TCD3DFileObject.AddFace (Material:" + std::to_string(MaterialIndex) +
                   ", NumFaces:" + std::to_string(FaceCount) + ")");
    if (MaterialIndex >= kMaxMeshMaterials) {
        return;
    }
    NumMaterials = std::max(NumMaterials, MaterialIndex + 1);
    uint32_t p = 0;
    // Sums the ranges up to and including this material. If material 0 holds 6 indices and
    // material 1 holds 3, more faces for material 1 start at 9.
    for (uint32_t m = 0; m <= MaterialIndex; ++m) {
        p += Materials[m].NumIndices;
    }
    TMeshMaterialData& material = Materials[MaterialIndex];
    // Limits indices to what 16 bits can hold: in a mesh of 70000 vertices, a face naming vertex
    // 65536 or above is left out.
    const uint32_t vertexLimit = std::min(NumVertices, kMaxIndexedVertices);
    const void* face = Faces;
    for (uint32_t f = 0; f < FaceCount; ++f) {
        const uint32_t n = ReadU32(face);
        const void* corners = OffsetPointer(face, 4);
        // Advances before the checks below, so that a skipped face still leads to the next one.
        face = OffsetPointer(face, 4 + 4 * static_cast<size_t>(n));
        if (n < 3) {
            continue;
        }
        bool inRange = true;
        for (uint32_t k = 0; k < n && inRange; ++k) {
            inRange = ReadU32(OffsetPointer(corners, 4 * static_cast<size_t>(k))) < vertexLimit;
        }
        if (!inRange) {
            continue;
        }
        const auto corner = [&](uint32_t k) {
            return static_cast<uint16_t>(
                ReadU32(OffsetPointer(corners, 4 * static_cast<size_t>(k))));
        };
        // Fans out from corner 0, so a quad 0 1 2 3 becomes the triangles 0 1 2 and 0 2 3. This
        // gives n - 2 triangles, matching the room reserved by CountFaceIndices.
        for (uint32_t k = 1; k + 1 < n; ++k) {
            if (NumIndices - p < 3) {
                break;
            }
            Indices[static_cast<int>(p)] = corner(0);
            Indices[static_cast<int>(p + 1)] = corner(k);
            Indices[static_cast<int>(p + 2)] = corner(k + 1);
            p += 3;
            // Grows together with p, so a further call for the same material continues where this
            // one ends.
            material.NumIndices += 3;
        }
    }
    if (p != NumIndices) {
        LogAll(DX, "TCD3DFileObject.AddFace (IndicesCount" + std::to_string(p) + ")");
    }
}

void TCD3DFileObject::StoreMaterial(uint32_t Index, const D3DMATERIAL7& Material,
                                    const std::string& TextureName) {
    if (Index >= kMaxMeshMaterials) {
        return;
    }
    Materials[Index].Material = Material;
    Materials[Index].TextureName = TextureName;
    // Written so that a non-number alpha also counts as translucent.
    if (!(Material.diffuse.a >= 1.0f)) {
        HasAlpha = true;
    }
}

uint32_t TCD3DFileObject::FilledIndices() const {
    uint64_t filled = 0;
    for (uint32_t m = 0; m < NumMaterials && m < kMaxMeshMaterials; ++m) {
        filled += Materials[m].NumIndices;
    }
    // For a quad and a triangle with a bad vertex, NumIndices is 9 but only 6 are filled.
    return static_cast<uint32_t>(std::min<uint64_t>(filled, NumIndices));
}

// Must run after the faces are added, since it reads the filled indices. Each triangle adds a unit
// normal to its three corners, so large and small triangles weigh the same in the average.
HRESULT TCD3DFileObject::BuildVertexNormals() {
    std::vector<TD3DVector> sums(NumVertices, TD3DVector{});
    const uint32_t filled = FilledIndices();
    for (uint32_t t = 0; t + 3 <= filled; t += 3) {
        const uint32_t i0 = Indices[static_cast<int>(t)];
        const uint32_t i1 = Indices[static_cast<int>(t + 1)];
        const uint32_t i2 = Indices[static_cast<int>(t + 2)];
        if (i0 >= NumVertices || i1 >= NumVertices || i2 >= NumVertices) {
            continue;
        }
        const TD3DVertex& a = Vertices[static_cast<int>(i0)];
        const TD3DVertex& b = Vertices[static_cast<int>(i1)];
        const TD3DVertex& c = Vertices[static_cast<int>(i2)];
        const TD3DVector p0 = MakeVector(a.x, a.y, a.z);
        const TD3DVector p1 = MakeVector(b.x, b.y, b.z);
        const TD3DVector p2 = MakeVector(c.x, c.y, c.z);
        const TD3DVector cross = VectorCross(VectorSubtract(p1, p0), VectorSubtract(p2, p1));
        const float length = VectorLength(cross);
        // A zero-area (or non-finite) triangle has no direction to give.
        if (!(length > 0.0f) || !std::isfinite(length)) {
            continue;
        }
        const TD3DVector normal = VectorDivide(cross, length);
        sums[i0] = VectorAdd(sums[i0], normal);
        sums[i1] = VectorAdd(sums[i1], normal);
        sums[i2] = VectorAdd(sums[i2], normal);
    }
    for (uint32_t i = 0; i < NumVertices; ++i) {
        TD3DVector sum = sums[i];
        // Catches vertices that no triangle used and those whose normals cancel out, such as the
        // two sides of a flat sheet. They get a fixed unit normal, because a sum near zero cannot
        // be normalized reliably.
        if (VectorLength(sum) < 0.1f) {
            sum = MakeVector(0, 0, 1);
        }
        const TD3DVector n = VectorNormalize(sum);
        TD3DVertex& v = Vertices[static_cast<int>(i)];
        v.nx = n.x;
        v.ny = n.y;
        v.nz = n.z;
    }
    return 0;
}

// Normals must hold 12 bytes for each of NumVertices vertices. The values are stored as given,
// without normalizing.
void TCD3DFileObject::CopyVertexNormals(const void* Normals) {
    for (uint32_t i = 0; i < NumVertices; ++i) {
        float n[3] = {0, 0, 0};
        std::memcpy(n, OffsetPointer(Normals, 12 * static_cast<size_t>(i)), sizeof n);
        TD3DVertex& v = Vertices[static_cast<int>(i)];
        v.nx = n[0];
        v.ny = n[1];
        v.nz = n[2];
    }
}

void TCD3DFileObject::CopyVertexUV(const void* UV) {
    for (uint32_t i = 0; i < NumVertices; ++i) {
        float uv[2] = {0, 0};
        std::memcpy(uv, OffsetPointer(UV, 8 * static_cast<size_t>(i)), sizeof uv);
        TD3DVertex& v = Vertices[static_cast<int>(i)];
        v.tu = uv[0];
        v.tv = uv[1];
    }
}

// The last child attached is remembered, so that a frame of many children is
// built in linear time; siblings linked by hand after it are stepped over.
void TCD3DFileObject::AttachChild(TCD3DFileObject* Node) {
    if (FirstChild == nullptr) {
        // FLastChild is still nil if FirstChild was linked by hand, so the search for the end then
        // starts at FirstChild.
        FirstChild = Node;
    } else {
        (FLastChild != nullptr ? FLastChild : FirstChild)->AttachSibling(Node);
    }
    FLastChild = Node;
    // Node may bring siblings of its own; moving to their end keeps the next attach from walking
    // them again.
    while (FLastChild->NextSibling != nullptr) {
        FLastChild = FLastChild->NextSibling;
    }
}

void TCD3DFileObject::AttachSibling(TCD3DFileObject* Node) {
    TCD3DFileObject* last = this;
    while (last->NextSibling != nullptr) {
        last = last->NextSibling;
    }
    last->NextSibling = Node;
}

void TCD3DFileObject::DrawMesh(bool Translucent) {
    IDirect3DDevice7* device = DX->D3DDeviceObject.Get();
    uint32_t offset = 0;
    for (uint32_t m = 0; m < NumMaterials && m < kMaxMeshMaterials; ++m) {
        TMeshMaterialData& material = Materials[m];
        const uint32_t count = material.NumIndices;
        if (count == 0) {
            continue;
        }
        // The offset is compared first so that the subtraction cannot wrap, and a range that would
        // run past the index array is not drawn.
        if (HasAlpha == Translucent && offset <= NumIndices && count <= NumIndices - offset) {
            ComPtr<IDirectDrawSurface7> texture;
            if (!material.TextureName.empty()) {
                DX->GetSurfaceByName(material.TextureName, texture);
            }
            // Set even when the material has no texture, otherwise the previous material's texture
            // would carry over.
            device->SetTexture(0, texture.Get());
            device->SetMaterial(&material.Material);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, Vertices.Data(),
                                         NumVertices, Indices.Data() + offset, count, 0);
        }
        // Advances also for a range that was not drawn, because the next material's indices start
        // after it.
        offset += count;
    }
}

void TCD3DFileObject::DrawPass(bool Translucent) {
    if (DX == nullptr || !DX->D3DDeviceObject) {
        return;
    }
    IDirect3DDevice7* device = DX->D3DDeviceObject.Get();
    for (TCD3DFileObject* node = this; node != nullptr; node = node->NextSibling) {
        if (node->HasMeshData) {
            node->DrawMesh(Translucent);
        } else if (node->FirstChild != nullptr) {
            TD3DMatrix world = IdentityMatrix;
            device->GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
            TD3DMatrix composed = IdentityMatrix;
            MultiplyMatrices(world, node->Matrix, composed);
            device->SetTransform(D3DTRANSFORMSTATE_WORLD, &composed);
            node->FirstChild->DrawPass(Translucent);
            // Puts the parent's transform back, so that the next sibling is not moved by this
            // frame's matrix.
            device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
        }
    }
}

bool TCD3DFileObject::WalkTree(TWalkTreeCallback Callback, TD3DMatrix& M, void* Context) {
    for (TCD3DFileObject* node = this; node != nullptr; node = node->NextSibling) {
        // The callback runs before the node's matrix is used, so a change it makes to that matrix
        // already applies to the subtree in the same walk.
        if (Callback(node, M, Context)) {
            return true;
        }
        if (node->FirstChild != nullptr) {
            const TD3DMatrix saved = M;
            MultiplyMatrices(M, node->Matrix, M);
            if (node->FirstChild->WalkTree(Callback, M, Context)) {
                return true;
            }
            M = saved;
        }
    }
    return false;
}

HRESULT TCD3DFileObject::ShareMeshArrays(paTd3dVertex& OutVertices, uint32_t& OutNumVertices,
                                         paWord& OutIndices, uint32_t& OutNumIndices) {
    OutVertices = Vertices;
    // The index count handed out below is the reserved length, including any unfilled tail;
    // FilledIndices gives the part in use.
    OutNumVertices = NumVertices;
    OutIndices = Indices;
    OutNumIndices = NumIndices;
    return 0;
}
