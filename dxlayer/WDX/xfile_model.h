// TCD3DFileObject: one node of a loaded X-file model, a frame (transform and
// children) or a mesh (vertices, material-grouped triangle list, up to 16
// materials). Part of unit WDX: included by "dxlayer/WDX.h".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "platform/d3d/d3dtypes.h"
#include "platform/vcl/classes.h"

class TWDirectX;
class TCD3DFileObject;

// A mesh has at most this many materials; faces and materials past it are
// dropped.
constexpr uint32_t kMaxMeshMaterials = 16;

struct TMeshMaterialData {
    D3DMATERIAL7 Material{};
    // Empty for none.
    std::string TextureName;
    // How many entries of the mesh's Indices this material draws.
    uint32_t NumIndices = 0;
};

// The kMaxMeshMaterials materials of a node, made on first use with material
// 0 white and the others zero: a frame never touches them, which keeps the
// node of a model with many frames small.
class TMeshMaterialTable {
  public:
    TMeshMaterialTable() = default;
    TMeshMaterialTable(const TMeshMaterialTable& Other);
    TMeshMaterialTable& operator=(const TMeshMaterialTable& Other);
    TMeshMaterialData& operator[](size_t Index) { return Table()[Index]; }
    const TMeshMaterialData& operator[](size_t Index) const { return Table()[Index]; }
    static constexpr size_t size() { return kMaxMeshMaterials; }

  private:
    std::array<TMeshMaterialData, kMaxMeshMaterials>& Table() const;
    mutable std::unique_ptr<std::array<TMeshMaterialData, kMaxMeshMaterials>> FTable;
};

// Matrix: what was accumulated down to Node's parent (Node's own Matrix not
// yet included). True stops the walk.
using TWalkTreeCallback = bool (*)(TCD3DFileObject* Node, const TD3DMatrix& Matrix, void* Context);

// ---- Face lists ---------------------------------------------------------------------
// A face list is the file's MeshFace array as the file API packs it: per face
// a 32-bit count n, then n 32-bit vertex indices, faces back to back, read in
// place (no alignment assumed). The helpers below trust the list to hold the
// faces they are asked about; outside data is measured with MeasureFaceList
// first.

const void* OffsetPointer(const void* P, size_t Offset);
// The address of face K.
const void* SkipFaces(const void* List, uint32_t K);
// The triangle-list indices the first Count faces yield: 3 * (n - 2) for each
// face of n >= 3 vertices.
uint32_t CountFaceIndices(const void* List, uint32_t Count);
// Whether Count faces fit in the Available bytes at List; Bytes gets their
// size. Never reads past Available.
bool MeasureFaceList(const void* List, uint32_t Count, size_t Available, size_t& Bytes);

// ---- The node -----------------------------------------------------------------------

class TCD3DFileObject : public TObject {
  public:
    // A frame with the identity matrix and material 0 white.
    TCD3DFileObject(TWDirectX* ADX, const std::string& AName = std::string());
    // Destroys the children and the following siblings (iteratively, so long
    // chains do not recurse), then gives back the registry surfaces this node
    // holds. DX must still exist when a node holding surfaces is destroyed.
    ~TCD3DFileObject() override;

    // Makes the node a mesh with a copy of VertexCount positions (3 floats
    // each, read in place) and room for the triangles of FaceCount faces.
    // Result 0.
    HRESULT SetMeshGeometry(const void* Positions, uint32_t VertexCount, uint32_t FaceCount,
                            const void* Faces);
    // Fan-triangulates FaceCount faces into the end of material
    // MaterialIndex's range. A face naming a vertex the mesh does not have, or
    // one a 16-bit index cannot reach, is left out; its reserved indices stay
    // unused. Writes never pass NumIndices (a second list of the same faces
    // adds nothing once the array is full).
    void AddFace(uint32_t MaterialIndex, const void* Faces, uint32_t FaceCount);
    void StoreMaterial(uint32_t Index, const D3DMATERIAL7& Material,
                       const std::string& TextureName);
    // Vertex normals from the filled triangles (the unfilled tail of Indices is
    // not walked). Zero-area triangles add nothing, so no vertex gets a
    // non-number. Result 0.
    HRESULT BuildVertexNormals();
    // NumVertices vectors (3 floats each), read in place.
    void CopyVertexNormals(const void* Normals);
    // NumVertices (tu, tv) pairs, read in place.
    void CopyVertexUV(const void* UV);
    // The node is owned from now on. Children are only ever added, never
    // unlinked, while the node lives.
    void AttachChild(TCD3DFileObject* Node);
    void AttachSibling(TCD3DFileObject* Node);
    // This node, its subtree and its following siblings, for one pass. Does
    // nothing without a device. Leaves texture, material and world transform
    // as the last draw set them.
    void DrawPass(bool Translucent);
    // Pre-order walk of this node, its subtree and its following siblings. M
    // is left as it was, unless the callback stopped the walk inside a
    // subtree. True when the callback stopped it.
    bool WalkTree(TWalkTreeCallback Callback, TD3DMatrix& M, void* Context);
    // Counted references to the arrays; result 0.
    HRESULT ShareMeshArrays(paTd3dVertex& OutVertices, uint32_t& OutNumVertices, paWord& OutIndices,
                            uint32_t& OutNumIndices);
    void AssignMatrix(const TD3DMatrix& M) { Matrix = M; }
    std::string NodeName() const { return Name; }
    // Changes through it reach the next draw and walk.
    TD3DMatrix* MatrixPtr() { return &Matrix; }

    // Records one holder of registry entry Index, taken by the loader for a
    // material texture in the registry's current run; the destructor gives it
    // back.
    void HoldSurface(int32_t Index);
    // The filled part of Indices: the materials' ranges, which start at 0 and
    // follow each other.
    uint32_t FilledIndices() const;

    // Not owned.
    TWDirectX* DX = nullptr;
    // Owned.
    TCD3DFileObject* NextSibling = nullptr;
    TCD3DFileObject* FirstChild = nullptr;
    std::string Name;
    TD3DMatrix Matrix{};
    bool HasMeshData = false;
    uint32_t NumVertices = 0;
    paTd3dVertex Vertices;
    uint32_t NumIndices = 0;
    paWord Indices;
    uint32_t NumMaterials = 0;
    TMeshMaterialTable Materials;
    bool HasAlpha = false;

  private:
    struct THeldSurface {
        int32_t Index = -1;
        uint32_t Run = 0;
    };
    void ReleaseSurfaces();
    void DrawMesh(bool Translucent);

    std::vector<THeldSurface> FHeldSurfaces;
    // The end of the children's sibling chain as AttachChild left it.
    TCD3DFileObject* FLastChild = nullptr;
};
