// X-file models: the model tree (fan triangulation, material ranges, normals,
// walks), the loading component on the third-party X files and on small
// fixtures (frames, material lists, references, refused texture names, data
// shorter than its counts, broken files), and drawing through the software
// device.
//
// The golden image is rewritten by tools/regenerate_golden.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/xfile_component.h"
#include "dxlayer/WDX/xfile_model.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/forms.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"
#include "tests/support/hostile_files.h"
#include "tests/support/layer_form.h"

namespace fs = std::filesystem;

namespace {

using test_support::TLayerForm;

// The initialiser is here for its side effect: it runs during static initialisation, so the
// headless application is installed before any test body starts.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

std::string TestData(const std::string& Name) {
    return std::string(VELMORA_TESTDATA) + "/x/" + Name;
}
std::string Fixture(const std::string& Name) {
    return std::string(VELMORA_FIXTURES) + "/xmodel/" + Name;
}

// A face list in the file API's packed layout.
std::vector<uint32_t> FaceList(const std::vector<std::vector<uint32_t>>& Faces) {
    // Each face becomes its corner count followed by its indices, so {{0, 1, 2, 3}, {5, 6, 7}}
    // becomes 4 0 1 2 3 3 5 6 7. An empty face still takes one word, a lone 0.
    std::vector<uint32_t> out;
    for (const auto& f : Faces) {
        out.push_back(static_cast<uint32_t>(f.size()));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Flattens the points into x, y, z triples with no padding, the layout TMeshBuilder hands to
// SetMeshGeometry.
std::vector<float> Positions(const std::vector<TD3DVector>& Points) {
    std::vector<float> out;
    for (const TD3DVector& p : Points) {
        out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
}

// Reads up to NumIndices, the size reserved for the mesh, not up to FilledIndices(). Entries that
// no AddFace wrote therefore show up as trailing zeros, and several expected lists spell that tail
// out.
std::vector<uint16_t> IndicesOf(const TCD3DFileObject& Node) {
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < Node.NumIndices; ++i) {
        out.push_back(Node.Indices[static_cast<int>(i)]);
    }
    return out;
}

// Lists direct children in sibling order, without descending further. A null node gives an empty
// list, so callers may pass a Root that was not loaded.
std::vector<const TCD3DFileObject*> Children(const TCD3DFileObject* Node) {
    std::vector<const TCD3DFileObject*> out;
    for (const TCD3DFileObject* c = Node ? Node->FirstChild : nullptr; c; c = c->NextSibling) {
        out.push_back(c);
    }
    return out;
}

void ExpectVector(float X, float Y, float Z, float EX, float EY, float EZ, float Tol = 1e-5f) {
    EXPECT_NEAR(X, EX, Tol);
    EXPECT_NEAR(Y, EY, Tol);
    EXPECT_NEAR(Z, EZ, Tol);
}

// The tolerance is absolute per element; callers pass 0 where a matrix must be untouched. Failures
// use the Direct3D element names, which count from 1, so m(3, 0) is reported as _41.
void ExpectMatrixNear(const TD3DMatrix& A, const TD3DMatrix& B, float Tol = 1e-5f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(A.m(r, c), B.m(r, c), Tol) << "element _" << r + 1 << c + 1;
        }
    }
}

// Two trees alike in shape, names, matrices, vertices, indices and materials.
void ExpectSameTree(const TCD3DFileObject* A, const TCD3DFileObject* B) {
    // Either both nodes exist or neither does; without this check B would be dereferenced when the
    // trees differ in shape. An ASSERT leaves just the current call, so the comparison goes on
    // with the nodes the callers still have to visit.
    ASSERT_EQ(A == nullptr, B == nullptr);
    if (A == nullptr) {
        return;
    }
    // The trace stays active during the recursive calls below, so a failure deep in the tree
    // prints the names of the nodes that led to it.
    SCOPED_TRACE(A->Name);
    EXPECT_EQ(A->Name, B->Name);
    ExpectMatrixNear(A->Matrix, B->Matrix);
    EXPECT_EQ(A->HasMeshData, B->HasMeshData);
    // This has to be an ASSERT: the loop indexes B's vertices with A's count and would run past
    // B's array if the counts differed.
    ASSERT_EQ(A->NumVertices, B->NumVertices);
    for (uint32_t i = 0; i < A->NumVertices; ++i) {
        const TD3DVertex& a = A->Vertices[static_cast<int>(i)];
        const TD3DVertex& b = B->Vertices[static_cast<int>(i)];
        ExpectVector(a.x, a.y, a.z, b.x, b.y, b.z);
        ExpectVector(a.nx, a.ny, a.nz, b.nx, b.ny, b.nz);
        EXPECT_NEAR(a.tu, b.tu, 1e-5f);
        EXPECT_NEAR(a.tv, b.tv, 1e-5f);
    }
    EXPECT_EQ(IndicesOf(*A), IndicesOf(*B));
    ASSERT_EQ(A->NumMaterials, B->NumMaterials);
    for (uint32_t m = 0; m < A->NumMaterials; ++m) {
        EXPECT_EQ(A->Materials[m].NumIndices, B->Materials[m].NumIndices);
        EXPECT_EQ(A->Materials[m].TextureName, B->Materials[m].TextureName);
        // D3DMATERIAL7 is four RGBA colours and a power, all floats, so it can be compared as a
        // flat array of 17 values. Float 16 in a failure message is the power.
        const auto* a = reinterpret_cast<const float*>(&A->Materials[m].Material);
        const auto* b = reinterpret_cast<const float*>(&B->Materials[m].Material);
        for (size_t k = 0; k < sizeof(D3DMATERIAL7) / sizeof(float); ++k) {
            EXPECT_NEAR(a[k], b[k], 1e-5f) << "material " << m << " float " << k;
        }
    }
    ExpectSameTree(A->FirstChild, B->FirstChild);
    // Siblings are handled by recursion too, so the stack depth grows with the length of a sibling
    // chain. That suits the small cube files compared here, not trees with thousands of siblings.
    ExpectSameTree(A->NextSibling, B->NextSibling);
}

// ---- The model tree -------------------------------------------------------------------

// A mesh node made straight from positions and faces, all in material 0
// unless Materials names one per face.
struct TMeshBuilder {
    // The arrays are kept as members because the tests go on using them after construction:
    // AddFace and SkipFaces are called with pointers into F. Both are declared before Node, so
    // they are filled before the constructor body passes them to SetMeshGeometry.
    std::vector<float> P;
    std::vector<uint32_t> F;
    TCD3DFileObject Node{nullptr, "m"};
    TMeshBuilder(const std::vector<TD3DVector>& Points,
                 const std::vector<std::vector<uint32_t>>& Faces)
        : P(Positions(Points)), F(FaceList(Faces)) {
        // This sets the vertices and reserves the index array, but puts no face into a material.
        // Each test calls AddFace itself and so chooses the slots and the order in which they are
        // filled.
        Node.SetMeshGeometry(P.data(), static_cast<uint32_t>(Points.size()),
                             static_cast<uint32_t>(Faces.size()), F.data());
    }
    uint32_t FaceCount() const {
        uint32_t n = 0;
        // F[i] is the corner count at the head of a face, so the step is that count plus the count
        // word itself. For the faces {0, 1, 2, 3}, {} and {5, 6, 7}, i takes the values 0, 5 and
        // 6, which makes three faces.
        for (size_t i = 0; i < F.size(); i += 1 + F[i]) {
            ++n;
        }
        return n;
    }
};

// A face of n corners becomes n - 2 triangles that all share its first listed corner, which takes
// 3 * (n - 2) indices. The pentagon {4, 0, 1, 2, 3} gives (4, 0, 1), (4, 1, 2) and (4, 2, 3), nine
// indices in all. Faces with fewer than three corners give none.
TEST(XModelTree, FanTriangulationIntoSixteenBitIndices) {
    struct Case {
        const char* Name;
        std::vector<std::vector<uint32_t>> Faces;
        std::vector<uint16_t> Expected;
    };
    const std::vector<Case> cases = {
        {"Triangle", {{2, 0, 1}}, {2, 0, 1}},
        {"Quad", {{0, 1, 2, 3}}, {0, 1, 2, 0, 2, 3}},
        {"Pentagon", {{4, 0, 1, 2, 3}}, {4, 0, 1, 4, 1, 2, 4, 2, 3}},
        {"ShortFacesReserveNothing", {{}, {1}, {1, 2}, {0, 1, 2}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Five points are enough for every index used in the cases. A face naming a vertex the
        // mesh lacks would be left out and upset the counts.
        TMeshBuilder mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}}, c.Faces);
        // The count predicted from the face list has to agree with what AddFace then writes, since
        // the first sizes the index array and the second fills it.
        EXPECT_EQ(CountFaceIndices(mesh.F.data(), mesh.FaceCount()), c.Expected.size());
        mesh.Node.AddFace(0, mesh.F.data(), mesh.FaceCount());
        EXPECT_TRUE(mesh.Node.HasMeshData);
        EXPECT_EQ(mesh.Node.NumMaterials, 1u);
        EXPECT_EQ(mesh.Node.Materials[0].NumIndices, c.Expected.size());
        EXPECT_EQ(IndicesOf(mesh.Node), c.Expected);
    }
}

TEST(XModelTree, FaceListHelpersAndMeasuring) {
    const std::vector<uint32_t> list = FaceList({{0, 1, 2, 3}, {}, {5, 6, 7}});
    // The list is 4 0 1 2 3 0 3 5 6 7. Skipping the quad passes five words and skipping the empty
    // face one more, which lands on word 6, the count of the last triangle.
    EXPECT_EQ(SkipFaces(list.data(), 2), list.data() + 6);
    // The offset is in bytes, not elements: 8 bytes are two uint32_t values.
    EXPECT_EQ(OffsetPointer(list.data(), 8), list.data() + 2);
    size_t bytes = 0;
    EXPECT_TRUE(MeasureFaceList(list.data(), 3, list.size() * 4, bytes));
    EXPECT_EQ(bytes, list.size() * 4);
    // One byte short, and a count that claims more faces than the bytes hold.
    EXPECT_FALSE(MeasureFaceList(list.data(), 3, list.size() * 4 - 1, bytes));
    // Three faces use up all 40 bytes, so a fourth has not even a count word left to read.
    EXPECT_FALSE(MeasureFaceList(list.data(), 4, list.size() * 4, bytes));
    // A count of 0x40000000 corners times 4 bytes is 2^32, which wraps to 0 in 32-bit arithmetic.
    // A size check that wrapped would take this face for an empty one and accept it.
    const uint32_t huge[] = {0x40000000u, 1, 2};
    EXPECT_FALSE(MeasureFaceList(huge, 1, sizeof huge, bytes));
}

TEST(XModelTree, MaterialRangesFollowEachOtherAndStayInTheArray) {
    TMeshBuilder mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                      {{0, 1, 2}, {0, 1, 2, 3}, {1, 2, 3}, {3, 2, 1}});
    TCD3DFileObject& n = mesh.Node;
    // The room is reserved from the face list before any AddFace: 3 + 6 + 3 + 3 = 15 indices for a
    // triangle, a quad and two more triangles.
    ASSERT_EQ(n.NumIndices, 15u);
    const void* f = mesh.F.data();
    // Each range starts where the filled part ends, so the order of these calls fixes the layout:
    // entries 0 to 2 for material 0, 3 to 8 for material 1 and 9 to 11 for material 2. Entries 12
    // to 14 stay zero because their face was sent to a slot that does not exist.
    n.AddFace(0, f, 1);
    n.AddFace(1, SkipFaces(f, 1), 1);
    n.AddFace(2, SkipFaces(f, 2), 1);
    // Material 16 is past the last slot: nothing, and NumMaterials stays.
    n.AddFace(16, SkipFaces(f, 3), 1);
    EXPECT_EQ(n.NumMaterials, 3u);
    EXPECT_EQ(n.Materials[0].NumIndices, 3u);
    EXPECT_EQ(n.Materials[1].NumIndices, 6u);
    EXPECT_EQ(n.Materials[2].NumIndices, 3u);
    EXPECT_EQ(n.FilledIndices(), 12u);
    EXPECT_EQ(IndicesOf(n), (std::vector<uint16_t>{0, 1, 2, 0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 0, 0}));

    // Adding every face again finds only the three free entries.
    n.AddFace(2, f, 4);
    // The four faces would need 15 entries again, but the array does not grow. One triangle still
    // fits, which takes material 2 from 3 to 6 indices and the array to exactly full.
    EXPECT_EQ(n.Materials[2].NumIndices, 6u);
    EXPECT_EQ(n.FilledIndices(), 15u);
}

TEST(XModelTree, FacesNamingVerticesTheMeshLacksAreLeftOut) {
    // 70000 vertices: index 65536 exists but a 16-bit index cannot reach it.
    std::vector<TD3DVector> points(70000, TD3DVector{});
    points[1] = {1, 0, 0};
    points[2] = {0, 1, 0};
    // The first face names vertex 70000, one past the last vertex 69999. The second names 65536,
    // which would turn into vertex 0 if it were cut to 16 bits. Just the third face can be stored,
    // although all three had room reserved.
    TMeshBuilder mesh(points, {{0, 1, 70000}, {0, 65536, 1}, {0, 1, 2}});
    mesh.Node.AddFace(0, mesh.F.data(), 3);
    EXPECT_EQ(mesh.Node.Materials[0].NumIndices, 3u);
    EXPECT_EQ(mesh.Node.FilledIndices(), 3u);
    // The surviving triangle is written at the front, not at the place its face has in the list,
    // so the filled part has no gaps and the six unused entries are at the end.
    EXPECT_EQ(IndicesOf(mesh.Node), (std::vector<uint16_t>{0, 1, 2, 0, 0, 0, 0, 0, 0}));
    mesh.Node.BuildVertexNormals();
    const TD3DVertex& v0 = mesh.Node.Vertices[0];
    // The triangle lies in the x-y plane and its edges (1, 0, 0) and (0, 1, 0) have the cross
    // product +z. Were the zero tail counted as triangles, they would be degenerate ones on this
    // very vertex.
    ExpectVector(v0.nx, v0.ny, v0.nz, 0, 0, 1);
}

TEST(XModelTree, ComputedNormalsStayFiniteAndDefaultToPlusZ) {
    // Vertex 0..2 one triangle facing -z; 3..5 two triangles facing opposite
    // ways; 6..8 a zero-area triangle; vertex 9 only in the unfilled tail.
    TMeshBuilder mesh({{0, 0, 0},
                       {0, 1, 0},
                       {1, 0, 0},
                       {0, 0, 5},
                       {1, 0, 5},
                       {0, 1, 5},
                       {0, 0, 9},
                       {1, 0, 9},
                       {2, 0, 9},
                       {7, 7, 7}},
                      {{0, 1, 2}, {3, 4, 5}, {3, 5, 4}, {6, 7, 8}, {9, 9, 9}, {9, 0, 1}});
    TCD3DFileObject& n = mesh.Node;
    // The last two faces go to a material that does not exist: reserved but
    // never filled, so their (0, 0, 0) tail must not reach vertex 0.
    n.AddFace(0, mesh.F.data(), 4);
    n.AddFace(20, SkipFaces(mesh.F.data(), 4), 2);
    ASSERT_EQ(n.FilledIndices(), 12u);
    // Normals are built from the filled indices, so this has to come after the AddFace calls.
    ASSERT_EQ(n.BuildVertexNormals(), 0);
    for (uint32_t i = 0; i < n.NumVertices; ++i) {
        const TD3DVertex& v = n.Vertices[static_cast<int>(i)];
        // A vertex whose face normals sum to zero has no direction, and dividing by that zero
        // length would give NaN. The finite check catches this for every vertex, whatever value is
        // expected of it below.
        EXPECT_TRUE(std::isfinite(v.nx) && std::isfinite(v.ny) && std::isfinite(v.nz)) << i;
    }
    for (int i : {0, 1, 2}) {
        const TD3DVertex& v = n.Vertices[i];
        // The winding decides the side: edges (0, 1, 0) and (1, 0, 0) have the cross product (0,
        // 0, -1).
        ExpectVector(v.nx, v.ny, v.nz, 0, 0, -1);
    }
    // Opposite faces cancel; the zero-area and unused vertices have no faces.
    for (int i : {3, 4, 5, 6, 7, 8, 9}) {
        const TD3DVertex& v = n.Vertices[i];
        // Triangle (3, 4, 5) faces +z and (3, 5, 4) faces -z, so their sum is zero. Vertices 6 to
        // 8 lie on one line and vertex 9 was not filled in. All of them fall back to +z.
        ExpectVector(v.nx, v.ny, v.nz, 0, 0, 1);
    }
}

TEST(XModelTree, StoreMaterialAndTheTranslucentFlag) {
    TCD3DFileObject n(nullptr, "m");
    // A new node has opaque white in slot 0 and zeros in slot 1. This is what lets a mesh without
    // a material list come out white while unused slots stay empty.
    EXPECT_EQ(n.Materials[0].Material.diffuse.r, 1.0f);
    EXPECT_EQ(n.Materials[0].Material.ambient.a, 1.0f);
    EXPECT_EQ(n.Materials[0].Material.specular.r, 0.0f);
    EXPECT_EQ(n.Materials[1].Material.diffuse.a, 0.0f);
    ExpectMatrixNear(n.Matrix, IdentityMatrix, 0);

    D3DMATERIAL7 opaque{};
    opaque.diffuse = {1, 0, 0, 1};
    // Slot 16 is one past the last, so this call must be dropped without writing anywhere.
    n.StoreMaterial(16, opaque, "ignored.bmp");
    n.StoreMaterial(1, opaque, "red.bmp");
    EXPECT_FALSE(n.HasAlpha);
    EXPECT_EQ(n.Materials[1].TextureName, "red.bmp");

    D3DMATERIAL7 glass = opaque;
    // NaN fails every ordered comparison, so a plain "alpha < 1" test would take this material for
    // opaque. It has to set the flag all the same.
    glass.diffuse.a = NAN;
    n.StoreMaterial(2, glass, "");
    EXPECT_TRUE(n.HasAlpha);
    // The flag is sticky: overwriting the only translucent material with an opaque one does not
    // clear it, so HasAlpha means that a translucent material was stored at some time.
    n.StoreMaterial(2, opaque, "");
    EXPECT_TRUE(n.HasAlpha);
}

// Records the walk's visits: the node's name and the matrix handed in.
struct TVisits {
    std::vector<std::string> Names;
    std::vector<TD3DMatrix> Matrices;
    // The walk ends at the first node with this name. An empty value matches a node whose name is
    // empty, so a walk over unnamed nodes needs some other text here.
    std::string StopAt;
};
bool RecordVisit(TCD3DFileObject* Node, const TD3DMatrix& M, void* Context) {
    auto& v = *static_cast<TVisits*>(Context);
    v.Names.push_back(Node->Name);
    v.Matrices.push_back(M);
    // Returning true ends the walk and becomes the result of WalkTree; false lets it go on.
    return Node->Name == v.StopAt;
}

TEST(XModelTree, WalkIsPreOrderAndAccumulatesParentMatrices) {
    auto* root = new TCD3DFileObject(nullptr, "root");
    std::unique_ptr<TCD3DFileObject> owner(root);
    auto* a = new TCD3DFileObject(nullptr, "a");
    auto* a1 = new TCD3DFileObject(nullptr, "a1");
    auto* b = new TCD3DFileObject(nullptr, "b");
    MakeTranslation(MakeVector(1, 0, 0), *root->MatrixPtr());
    TD3DMatrix turn;
    MakeRotationY(turn, 0.25f);
    a->AssignMatrix(turn);
    a->AttachChild(a1);
    root->AttachChild(a);
    root->AttachChild(b);
    // AttachChild appends: the child attached second is the next sibling of the first. The
    // visiting order below depends on it.
    EXPECT_EQ(a->NextSibling, b);

    TVisits visits;
    TD3DMatrix m = IdentityMatrix;
    EXPECT_FALSE(root->WalkTree(RecordVisit, m, &visits));
    EXPECT_EQ(visits.Names, (std::vector<std::string>{"root", "a", "a1", "b"}));
    // The walk multiplies matrices on its way down, but the caller's starting matrix must be the
    // same afterwards.
    ExpectMatrixNear(m, IdentityMatrix, 0);
    // The visitor is handed the product of the matrices above the node, without the node's own:
    // "a" gets root's matrix and nothing of its quarter-radian turn.
    ExpectMatrixNear(visits.Matrices[1], root->Matrix);
    TD3DMatrix expected;
    // The outer matrix is the left factor. A translation and a rotation do not commute, so swapped
    // factors would give another translation row and fail the test.
    MultiplyMatrices(root->Matrix, a->Matrix, expected);
    ExpectMatrixNear(visits.Matrices[2], expected);
    // Node "b" comes after the subtree of "a" but must see root's matrix alone, so the product
    // built for a1 may not leak into the next sibling.
    ExpectMatrixNear(visits.Matrices[3], root->Matrix);

    TVisits first;
    first.StopAt = "root";
    // Stopping at the root skips everything below it as well, and the true result tells the caller
    // that the walk was ended early.
    EXPECT_TRUE(root->WalkTree(RecordVisit, m, &first));
    EXPECT_EQ(first.Names, std::vector<std::string>{"root"});
}

TEST(XModelTree, LongSiblingChainsAreFreedWithoutDeepRecursion) {
    auto root = std::make_unique<TCD3DFileObject>(nullptr, "root");
    TCD3DFileObject* last = nullptr;
    for (int i = 0; i < 200000; ++i) {
        auto* n = new TCD3DFileObject(nullptr);
        if (last == nullptr) {
            // Only the first node goes through AttachChild. The rest are linked straight to the
            // node before, so building the chain takes no search along it.
            root->AttachChild(n);
        } else {
            last->NextSibling = n;
        }
        last = n;
    }
    TVisits visits;
    // The nodes below the root are created without a name, so StopAt gets a text that none of them
    // has.
    visits.StopAt = "never";
    TD3DMatrix m = IdentityMatrix;
    root->WalkTree(RecordVisit, m, &visits);
    EXPECT_EQ(visits.Names.size(), 200001u);
    // Freeing the tree here keeps it inside the test. A destructor that called itself once per
    // sibling would need 200000 nested calls and could exhaust the stack.
    root.reset();
}

// ---- Loading ------------------------------------------------------------------------

class XFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // The device state is reset before the form is made and again after it is gone, so nothing
        // carries over between tests. dx_ is borrowed from the form and is valid as long as form_
        // is.
        ddraw_testing::Reset();
        form_ = std::make_unique<TLayerForm>();
        dx_ = form_->DX;
        dx_->ExceptionIgnore = true;
    }
    void TearDown() override {
        models_.clear();
        form_.reset();
        ddraw_testing::Reset();
    }
    // A started model without an owner, as the game makes them. Models go
    // before the engine whose registry their textures are in.
    TWDirect3DxFile* Load(const std::string& Path, bool AutoLoad = false) {
        // The vector owns the model and the returned pointer is borrowed. It stays valid while
        // more models are added, because the vector moves unique_ptrs and not the models
        // themselves.
        models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
        TWDirect3DxFile* model = models_.back().get();
        // Both properties have to be set before Start, which does the loading. Load switches
        // texture loading off by default, whereas a new component has it on, because the engine is
        // not started in this fixture and has no texture registry.
        model->AutoLoadResources = AutoLoad;
        model->WriteXFile(Path);
        model->Start(dx_);
        return model;
    }
    // The message of a Start that must raise.
    std::string StartFailure(const std::string& Path, TWDirect3DxFile** Model = nullptr,
                             bool AutoLoad = false) {
        // The model is kept and handed out before Start is tried, so the caller can look at the
        // state that a failed start leaves behind. The exception is expected even though SetUp
        // sets ExceptionIgnore on the engine.
        models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
        TWDirect3DxFile* model = models_.back().get();
        if (Model != nullptr) {
            *Model = model;
        }
        model->AutoLoadResources = AutoLoad;
        model->WriteXFile(Path);
        try {
            model->Start(dx_);
        } catch (const Exception& e) {
            return e.Message;
        }
        // ADD_FAILURE is used because the fatal FAIL() returns without a value, which a function
        // with a std::string result does not allow.
        ADD_FAILURE() << "Start did not raise for " << Path;
        return "";
    }

    std::unique_ptr<TLayerForm> form_;
    TWDirectX* dx_ = nullptr;
    // Declared last and so destroyed first, which repeats the order of TearDown: models before the
    // form and its engine.
    std::vector<std::unique_ptr<TWDirect3DxFile>> models_;
};

TEST_F(XFileTest, EveryThirdPartyFileLoads) {
    for (const char* name :
         {"test.x", "test_cube_text.x", "test_cube_binary.x", "kwxport_test_cubewithvcolors.x"}) {
        SCOPED_TRACE(name);
        TWDirect3DxFile* model = Load(TestData(name));
        ASSERT_TRUE(model->Active());
        ASSERT_NE(model->Root, nullptr);
        // The root is a node made by the loader. The file's own top-level objects hang below it,
        // which is why it has a name of its own and no mesh data.
        EXPECT_EQ(model->Root->Name, "D3DFile_Root");
        EXPECT_FALSE(model->Root->HasMeshData);
        // Somewhere below the root there is a mesh with its triangles.
        struct TFound {
            int Meshes = 0;
        } found;
        TD3DMatrix m = IdentityMatrix;
        model->WalkTree(
            [](TCD3DFileObject* Node, const TD3DMatrix&, void* Context) {
                // The lambda captures nothing and reaches its counter through Context, the same
                // way RecordVisit does. It returns false so that the whole tree is counted.
                if (Node->HasMeshData && Node->NumIndices > 0) {
                    ++static_cast<TFound*>(Context)->Meshes;
                }
                return false;
            },
            m, &found);
        EXPECT_EQ(found.Meshes, 1);
    }
}

TEST_F(XFileTest, TextBinaryAndCompressedCubesGiveTheSameTree) {
    TWDirect3DxFile* text = Load(TestData("test_cube_text.x"));
    TWDirect3DxFile* binary = Load(TestData("test_cube_binary.x"));
    TWDirect3DxFile* zipped = Load(Fixture("cube_tzip.x"));
    ASSERT_TRUE(text->Active() && binary->Active() && zipped->Active());
    // The text file serves as the reference for both other encodings, so the exact values checked
    // below on the text tree hold for them too, within the tolerance of ExpectSameTree.
    ExpectSameTree(text->Root, binary->Root);
    ExpectSameTree(text->Root, zipped->Root);

    // Root > Root > Cube > Cube (mesh); the top-level material is no node.
    TCD3DFileObject* mesh = text->FindNode("Cube");
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->HasMeshData);
    mesh = mesh->FirstChild;
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->HasMeshData);
    EXPECT_EQ(mesh->NumVertices, 24u);
    // A cube of six quads with their own corners has 6 * 4 = 24 vertices, and each quad gives two
    // triangles: 6 * 2 * 3 = 36 indices.
    EXPECT_EQ(mesh->NumIndices, 36u);
    const TD3DVertex& v0 = mesh->Vertices[0];
    ExpectVector(v0.x, v0.y, v0.z, -1, -1, 1);
    // The material list names a top-level material by reference.
    EXPECT_EQ(mesh->NumMaterials, 1u);
    EXPECT_NEAR(mesh->Materials[0].Material.diffuse.r, 0.639216f, 1e-6f);
    EXPECT_NEAR(mesh->Materials[0].Material.power, 96.07843f, 1e-4f);
    EXPECT_NEAR(mesh->Materials[0].Material.specular.g, 0.498039f, 1e-6f);
    // An X-file material stores its specular colour as RGB without alpha, so the fourth component
    // stays 0.
    EXPECT_EQ(mesh->Materials[0].Material.specular.a, 0.0f);
}

TEST_F(XFileTest, TestXFrameNormalsTextureCoordinatesAndMaterial) {
    TWDirect3DxFile* model = Load(TestData("test.x"));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* frame = model->FindNode("pCube1");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(model->Root->FirstChild, frame);
    // The file's matrix has -0 exactly at _13, _23, _31, _32 and _43, the
    // five mirrored elements: none keeps its sign.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The sign bit is tested because -0.0 equals 0.0 in every comparison, so the identity
            // check below would pass with negative zeros as well.
            EXPECT_FALSE(std::signbit(frame->Matrix.m(r, c))) << "_" << r + 1 << c + 1;
        }
    }
    ExpectMatrixNear(frame->Matrix, IdentityMatrix, 0);

    TCD3DFileObject* mesh = model->FindNode("pCubeShape1");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(frame->FirstChild, mesh);
    ASSERT_EQ(mesh->NumVertices, 24u);
    ASSERT_EQ(mesh->NumIndices, 36u);
    const TD3DVertex& v0 = mesh->Vertices[0];
    ExpectVector(v0.x, v0.y, v0.z, -0.820374f, -0.680440f, -0.820374f);
    ExpectVector(v0.nx, v0.ny, v0.nz, 0, 0, -1);
    EXPECT_NEAR(v0.tu, 0.047652f, 1e-6f);
    // Texture coordinates are taken as they are in the file; a value outside 0 to 1 is not clamped
    // or wrapped.
    EXPECT_NEAR(v0.tv, -0.358017f, 1e-6f);
    const TD3DVertex& v4 = mesh->Vertices[4];
    ExpectVector(v4.nx, v4.ny, v4.nz, 0, 1, 0);
    EXPECT_EQ(IndicesOf(*mesh).at(0), 0);
    EXPECT_EQ(IndicesOf(*mesh).at(1), 3);
    EXPECT_EQ(IndicesOf(*mesh).at(2), 1);

    EXPECT_EQ(mesh->NumMaterials, 1u);
    const TMeshMaterialData& material = mesh->Materials[0];
    EXPECT_EQ(material.NumIndices, 36u);
    // The name as the file API delivers the string (with its backslashes
    // doubled or not).
    EXPECT_TRUE(std::regex_match(material.TextureName, std::regex(R"(\.\\+test\.png)")))
        << material.TextureName;
    EXPECT_FLOAT_EQ(material.Material.diffuse.r, 0.8f);
    EXPECT_FLOAT_EQ(material.Material.diffuse.a, 1.0f);
    // An X-file material has a face colour, power, specular and emissive colour, but no ambient
    // one. This value is therefore filled in by the loader.
    EXPECT_FLOAT_EQ(material.Material.ambient.b, 0.8f);
    EXPECT_FALSE(mesh->HasAlpha);
}

TEST_F(XFileTest, KwxportFileWithItsOwnTemplatesAndAbsoluteTextureNames) {
    std::vector<std::string> announced;
    // The model is built by hand because the handler must be in place before Start, and because
    // AutoLoadResources has to keep its default of true for this test.
    models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
    TWDirect3DxFile* model = models_.back().get();
    model->OnTextureFilename = [&](TObject*, const std::string& Name) {
        announced.push_back(Name);
    };
    // Loading textures is asked for, but the names are absolute paths of the
    // exporter's machine: refused, so nothing is looked up.
    model->WriteXFile(TestData("kwxport_test_cubewithvcolors.x"));
    model->Start(dx_);
    ASSERT_TRUE(model->Active());
    EXPECT_TRUE(announced.empty());

    TCD3DFileObject* frame = model->FindNode("Box01");
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(frame->Matrix._42, -0.492126f, 1e-6f);
    EXPECT_EQ(frame->Matrix._43, 0.0f);
    TCD3DFileObject* mesh = model->FindNode("mesh_Box01");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->NumMaterials, 3u);
    EXPECT_EQ(mesh->Materials[0].NumIndices, 6u);
    EXPECT_EQ(mesh->Materials[1].NumIndices, 6u);
    // The three ranges add up to 6 + 6 + 24 = 36 indices. The mesh keeps its grouping by material
    // even though all of its texture names were refused.
    EXPECT_EQ(mesh->Materials[2].NumIndices, 24u);
    EXPECT_FLOAT_EQ(mesh->Materials[0].Material.power, 31.0f);
    EXPECT_NEAR(mesh->Materials[1].Material.power, 53.0f, 1e-4f);
    EXPECT_FLOAT_EQ(mesh->Materials[2].Material.specular.r, 0.7f);
    for (uint32_t m = 0; m < 3; ++m) {
        EXPECT_EQ(mesh->Materials[m].TextureName, "") << m;
    }
    for (uint32_t i = 0; i < mesh->NumVertices; ++i) {
        const TD3DVertex& v = mesh->Vertices[static_cast<int>(i)];
        EXPECT_NEAR(std::sqrt(v.nx * v.nx + v.ny * v.ny + v.nz * v.nz), 1.0f, 1e-4f) << i;
    }
}

TEST_F(XFileTest, FrameMatricesAreMirroredInZ) {
    TWDirect3DxFile* model = Load(Fixture("transform.x"));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* body = model->FindNode("Body");
    ASSERT_NE(body, nullptr);
    // Rotation by 0.5 about y becomes the rotation by -0.5; z of the
    // translation changes sign.
    TD3DMatrix expected;
    // Mirroring negates the elements that have exactly one index equal to 3. For a turn about y
    // these are the sines in _13 and _31, which is the same as turning by the opposite angle. The
    // cosine in _33 is negated twice and stays.
    MakeRotationY(expected, -0.5f);
    expected._41 = 10;
    expected._42 = 20;
    expected._43 = -30;
    ExpectMatrixNear(body->Matrix, expected);
    // Mesh vertices are not mirrored.
    TCD3DFileObject* hull = model->FindNode("Hull");
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->Vertices[1].x, 1.0f);
    ExpectMatrixNear(hull->Matrix, IdentityMatrix, 0);

    // The walk hands the mesh below Wheel the product of both frames.
    TVisits visits;
    TD3DMatrix m = IdentityMatrix;
    model->WalkTree(RecordVisit, m, &visits);
    // The order shows the tree: Hull and the first Wheel are children of Body, WheelMesh is below
    // that Wheel, and "wheel" and the second "Wheel" follow at the top level. Entry 4 is therefore
    // WheelMesh.
    EXPECT_EQ(visits.Names, (std::vector<std::string>{"D3DFile_Root", "Body", "Hull", "Wheel",
                                                      "WheelMesh", "wheel", "Wheel"}));
    TD3DMatrix both;
    MultiplyMatrices(body->Matrix, model->FindNode("Wheel")->Matrix, both);
    ExpectMatrixNear(visits.Matrices[4], both);
}

TEST_F(XFileTest, FindNodeByExactName) {
    TWDirect3DxFile* model = Load(Fixture("transform.x"));
    ASSERT_TRUE(model->Active());
    // An empty name is a request for the root, not a search for an unnamed node.
    EXPECT_EQ(model->FindNode(""), model->Root);
    EXPECT_EQ(model->FindNode("D3DFile_Root"), model->Root);
    // The first in pre-order: the frame inside Body, not the later top-level one.
    TCD3DFileObject* wheel = model->FindNode("Wheel");
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel, model->FindNode("Body")->FirstChild->NextSibling);
    TCD3DFileObject* lower = model->FindNode("wheel");
    ASSERT_NE(lower, nullptr);
    // Matching respects case and needs the whole name: "wheel" is another node than "Wheel", while
    // "WHEEL" and the prefix "Whee" find nothing.
    EXPECT_NE(lower, wheel);
    EXPECT_EQ(model->FindNode("WHEEL"), nullptr);
    EXPECT_EQ(model->FindNode("Whee"), nullptr);
    // Frames and meshes alike; the node's matrix is changed in place.
    TCD3DFileObject* mesh = model->FindNode("WheelMesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->HasMeshData);
    EXPECT_EQ(mesh->NodeName(), "WheelMesh");
    EXPECT_EQ(wheel->MatrixPtr(), &wheel->Matrix);
    // The pointer leads to the node's own matrix and not to a copy, so a write through it is there
    // the next time the node is looked up.
    wheel->MatrixPtr()->_41 = 99;
    EXPECT_EQ(model->FindNode("Wheel")->Matrix._41, 99.0f);
}

TEST_F(XFileTest, ScaleMeshesScalesVerticesButNotFramesOrNormals) {
    TWDirect3DxFile* model = Load(Fixture("transform.x"));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* wheelMesh = model->FindNode("WheelMesh");
    const TD3DMatrix bodyBefore = model->FindNode("Body")->Matrix;
    const TD3DMatrix wheelBefore = model->FindNode("Wheel")->Matrix;
    // A holder of the arrays (as a TGeometry is) sees the change too.
    paTd3dVertex held;
    paWord heldIndices;
    uint32_t nv = 0;
    uint32_t ni = 0;
    // The arrays are handed out as shared handles before the scaling. ScaleMeshes must then write
    // in place: had it given the mesh a fresh copy, the holder would keep the old positions.
    wheelMesh->ShareMeshArrays(held, nv, heldIndices, ni);
    EXPECT_EQ(nv, 3u);
    EXPECT_EQ(ni, 3u);
    EXPECT_TRUE(held.SharesWith(wheelMesh->Vertices));

    model->ScaleMeshes(MakeVector(2, 3, 4));
    const TD3DVertex& v = wheelMesh->Vertices[2];
    // The expected (4, 6, 0) with the factors (2, 3, 4) means the vertex was (2, 2, 0) before. The
    // normal stays (0, 0, 1) although the factors differ per axis.
    ExpectVector(v.x, v.y, v.z, 4, 6, 0);
    ExpectVector(v.nx, v.ny, v.nz, 0, 0, 1);
    EXPECT_EQ(held[1].x, 8.0f);
    // Scaling reaches every mesh of the model, so the y of this vertex in another mesh is tripled
    // as well.
    EXPECT_EQ(model->FindNode("Hull")->Vertices[2].y, 3.0f);
    ExpectMatrixNear(model->FindNode("Body")->Matrix, bodyBefore, 0);
    ExpectMatrixNear(model->FindNode("Wheel")->Matrix, wheelBefore, 0);
}

TEST_F(XFileTest, MaterialListGroupsFacesResolvesReferencesAndReadsOnlyTheFirstList) {
    std::vector<std::string> announced;
    models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
    TWDirect3DxFile* model = models_.back().get();
    model->AutoLoadResources = false;
    model->OnTextureFilename = [&](TObject* Sender, const std::string& Name) {
        EXPECT_EQ(Sender, model);
        announced.push_back(Name);
    };
    model->WriteXFile(Fixture("groups.x"));
    model->Start(dx_);
    ASSERT_TRUE(model->Active());
    // Only the mesh is a node; the top-level material is not.
    ASSERT_EQ(Children(model->Root).size(), 1u);
    TCD3DFileObject* mesh = model->FindNode("Groups");
    ASSERT_NE(mesh, nullptr);
    // Room is reserved for all faces: 9 for the pentagon, 6 for the quad and 3 for each of three
    // triangles make 24. The triangle of material 5 is not filled in, so the ranges below add up
    // to 21.
    EXPECT_EQ(mesh->NumIndices, 24u);
    EXPECT_EQ(mesh->NumMaterials, 3u);
    EXPECT_EQ(mesh->Materials[0].NumIndices, 12u);
    EXPECT_EQ(mesh->Materials[1].NumIndices, 3u);
    EXPECT_EQ(mesh->Materials[2].NumIndices, 6u);
    // Pentagon and last triangle (material 0), the triangle (1), the quad
    // (2); the face of material 5 is never drawn, and the second list added
    // nothing.
    EXPECT_EQ(IndicesOf(*mesh), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 5, 6, 2,
                                                       1, 5, 6, 0, 1, 2, 0, 2, 3, 0, 0, 0}));

    const D3DMATERIAL7& red = mesh->Materials[0].Material;
    EXPECT_EQ(red.diffuse.r, 1.0f);
    EXPECT_EQ(red.ambient.r, 1.0f);
    EXPECT_EQ(red.power, 10.0f);
    EXPECT_EQ(red.specular.r, 0.5f);
    EXPECT_EQ(red.specular.a, 0.0f);
    EXPECT_FLOAT_EQ(red.emissive.b, 0.3f);
    EXPECT_EQ(red.emissive.a, 0.0f);
    EXPECT_EQ(mesh->Materials[0].TextureName, "red.bmp");
    // The reference to the top-level material is numbered like an inline one.
    EXPECT_EQ(mesh->Materials[1].Material.diffuse.b, 1.0f);
    EXPECT_EQ(mesh->Materials[1].Material.power, 5.0f);
    // A texture name that is not the first child is not seen.
    EXPECT_EQ(mesh->Materials[2].Material.diffuse.g, 1.0f);
    // The name is missing on this material although its colour was read, and the handler was
    // called for "red.bmp" alone.
    EXPECT_EQ(mesh->Materials[2].TextureName, "");
    EXPECT_EQ(announced, std::vector<std::string>{"red.bmp"});
    // The second list's material went nowhere.
    EXPECT_EQ(mesh->Materials[3].Material.diffuse.r, 0.0f);
    for (uint32_t i = 0; i < mesh->NumVertices; ++i) {
        const TD3DVertex& v = mesh->Vertices[static_cast<int>(i)];
        ExpectVector(v.nx, v.ny, v.nz, 0, 0, 1);
    }
}

TEST_F(XFileTest, MeshWithoutMaterialListOrUsableNormalsIsWhiteWithComputedNormals) {
    TWDirect3DxFile* model = Load(Fixture("plain.x"));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* mesh = model->FindNode("Plain");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->NumMaterials, 1u);
    // The nine indices of three triangles all go to material 0, the slot that is white from the
    // start.
    EXPECT_EQ(mesh->Materials[0].NumIndices, 9u);
    EXPECT_EQ(mesh->Materials[0].Material.diffuse.g, 1.0f);
    EXPECT_EQ(mesh->Materials[0].TextureName, "");
    // Vertex 0 is in three faces facing -z, -y and -x (as wound here).
    const TD3DVertex& v0 = mesh->Vertices[0];
    const float k = 1.0f / std::sqrt(3.0f);
    // The three unit normals add up to (-1, -1, -1), whose length is the square root of 3, so each
    // component becomes about -0.577.
    ExpectVector(v0.nx, v0.ny, v0.nz, -k, -k, -k);
    const TD3DVertex& v3 = mesh->Vertices[3];
    // Vertex 3 belongs to the faces towards -x and -y, so the sum (-1, -1, 0) is divided by the
    // square root of 2. Both faces count with equal weight.
    ExpectVector(v3.nx, v3.ny, v3.nz, -std::sqrt(0.5f), -std::sqrt(0.5f), 0);
    EXPECT_EQ(v3.tu, 0.0f);
    // The frame's mesh is a reference: not loaded.
    TCD3DFileObject* holder = model->FindNode("Holder");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->FirstChild, nullptr);
}

TEST_F(XFileTest, DataShorterThanItsCountsIsNotWalked) {
    // A mesh claiming 1000 vertices in 4 bytes is left out; a frame matrix
    // that is not 64 bytes leaves the identity.
    TWDirect3DxFile* model = Load(Fixture("short_data.x"));
    ASSERT_TRUE(model->Active());
    const auto top = Children(model->Root);
    // The unreadable mesh is left out without failing the load, so "Keeps" is the one node below
    // the root.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->Name, "Keeps");
    ExpectMatrixNear(top[0]->Matrix, IdentityMatrix, 0);

    // Short normals, coordinates and texture name: the mesh loads with
    // computed normals, and the material whose texture name cannot be read
    // keeps its defaults.
    model = Load(Fixture("short_children.x"), true);
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* mesh = model->FindNode("Shortened");
    ASSERT_NE(mesh, nullptr);
    const TD3DVertex& v = mesh->Vertices[1];
    ExpectVector(v.nx, v.ny, v.nz, 0, 0, 1);
    EXPECT_EQ(v.tu, 0.0f);
    EXPECT_EQ(mesh->NumMaterials, 2u);
    EXPECT_EQ(mesh->Materials[1].NumIndices, 3u);
    EXPECT_EQ(mesh->Materials[0].Material.diffuse.r, 1.0f);
    EXPECT_EQ(mesh->Materials[0].TextureName, "");
    // The second material of the list is read normally after the first was given up, and its alpha
    // of 0.5 sets the translucent flag.
    EXPECT_EQ(mesh->Materials[1].Material.diffuse.a, 0.5f);
    EXPECT_TRUE(mesh->HasAlpha);

    // A material shorter than its members: material 0 stays white.
    model = Load(Fixture("short_material.x"));
    ASSERT_TRUE(model->Active());
    mesh = model->FindNode("OneShortMaterial");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Materials[0].NumIndices, 3u);
    EXPECT_EQ(mesh->Materials[0].Material.diffuse.r, 1.0f);
    // A material that cannot be read in full is not stored at all, so nothing of it can turn the
    // mesh translucent.
    EXPECT_FALSE(mesh->HasAlpha);
}

TEST_F(XFileTest, LongNameIsCutNotDropped) {
    TWDirect3DxFile* model = Load(Fixture("long_name.x"));
    ASSERT_TRUE(model->Active());
    const auto top = Children(model->Root);
    ASSERT_EQ(top.size(), 1u);
    // The name is shortened to 79 characters, and the shortened text is the node's real name:
    // FindNode finds the node by it.
    ASSERT_EQ(top[0]->Name.size(), 79u);
    // The alphabet starts again at the 27th letter. The prefix shows that the beginning of the
    // name is kept and the end is cut.
    EXPECT_EQ(top[0]->Name.substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
    ASSERT_NE(top[0]->FirstChild, nullptr);
    EXPECT_EQ(top[0]->FirstChild->Name, "Inside");
    EXPECT_EQ(model->FindNode(top[0]->Name), top[0]);
}

TEST(XFileTextureNames, AbsoluteAndClimbingNamesAreRefused) {
    // A component that is exactly ".." is refused wherever it stands, with either separator, even
    // in "a/../b.bmp", which would end up in the same folder. A leading separator and a drive
    // letter are refused too, including "c:x.bmp", which has no separator at all.
    for (const char* refused :
         {"..\\secret.bmp", "../secret.bmp", "images\\..\\..\\x.bmp", "a/../b.bmp", "..",
          "\\windows\\x.bmp", "/etc/passwd", "C:\\x.bmp", "c:x.bmp"}) {
        EXPECT_TRUE(TWDirect3DxFile::TextureNameRefused(refused)) << refused;
    }
    // Dots inside a longer component are ordinary characters, so "a..b.bmp" and "..." pass. So do
    // a leading ".\\" and subfolders. The empty name passes because it means no texture.
    for (const char* accepted :
         {"tex.bmp", ".\\test.png", "sub\\t.bmp", "sub/t.tga", "a..b.bmp", "...", ""}) {
        EXPECT_FALSE(TWDirect3DxFile::TextureNameRefused(accepted)) << accepted;
    }
}

TEST_F(XFileTest, RefusedTextureNamesLeaveTheMaterialUntexturedAndAreLogged) {
    // Logging is set up before Start because the refusals are written while the file is being
    // read.
    dx_->LogType = dxlogError;
    dx_->LogFile = "xfile_test_refused.log";
    const std::string log = ExtractFilePath(Application->ExeName()) + dx_->LogFile;
    // A log left by an earlier run could contain the expected lines already, so it is removed
    // first.
    fs::remove(log);
    int announced = 0;
    models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
    TWDirect3DxFile* model = models_.back().get();
    model->OnTextureFilename = [&](TObject*, const std::string&) { ++announced; };
    // No registry exists: a texture that were looked up would raise.
    model->WriteXFile(Fixture("refused_textures.x"));
    model->Start(dx_);
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* mesh = model->FindNode("Escapes");
    ASSERT_NE(mesh, nullptr);
    // Four materials with one triangle each: a refusal takes away the name and leaves the faces
    // and their material in place.
    ASSERT_EQ(mesh->NumMaterials, 4u);
    for (uint32_t m = 0; m < 4; ++m) {
        EXPECT_EQ(mesh->Materials[m].TextureName, "") << m;
        EXPECT_EQ(mesh->Materials[m].NumIndices, 3u) << m;
    }
    EXPECT_EQ(announced, 0);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TWDirect3DxFile.ReadMaterial - Texture name refused: ..\\"),
              std::string::npos);
    EXPECT_NE(text.str().find("refused: /etc/passwd"), std::string::npos);
    fs::remove(log);
}

TEST_F(XFileTest, BrokenFilesFailWithNoTree) {
    for (const char* name : {"broken/truncated_text.x", "broken/truncated_binary.x",
                             "broken/counts_larger.x", "broken/face_index_past.x",
                             "broken/compressed_past_end.x", "broken/syntax_after_objects.x"}) {
        SCOPED_TRACE(name);
        TWDirect3DxFile* model = nullptr;
        const std::string message = StartFailure(Fixture(name), &model);
        // rfind with position 0 can match at the start of the text only, which makes it a "starts
        // with" test. The rest of the message differs from file to file.
        EXPECT_EQ(message.rfind("TWDirect3DxFile.Start - Failure", 0), 0u) << message;
        EXPECT_FALSE(model->Active());
        // A file that fails to parse leaves no partial tree, so code that finds Root set after
        // such a failure is not looking at half a model.
        EXPECT_EQ(model->Root, nullptr);
        EXPECT_EQ(dx_->LastError.rfind("TWDirect3DxFile.Start - Failure", 0), 0u);
    }
    TWDirect3DxFile* missing = nullptr;
    // A missing file is reported with a message of its own, apart from the parse failures above,
    // and leaves the same state: inactive and without a tree.
    EXPECT_EQ(StartFailure(Fixture("nowhere.x"), &missing)
                  .rfind("TWDirect3DxFile.Start - Cant find xfile", 0),
              0u);
    EXPECT_FALSE(missing->Active());
    EXPECT_EQ(missing->Root, nullptr);
}

TEST_F(XFileTest, StartStopAndReloadThroughXFile) {
    // The model is a local without an owner, so it is destroyed at the end of the test body,
    // before TearDown frees the form and its engine.
    TWDirect3DxFile model(nullptr);
    model.AutoLoadResources = false;
    int loaded = 0;
    model.OnFileLoaded = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &model);
        ++loaded;
    };
    // Writing the name while inactive loads nothing.
    model.WriteXFile(Fixture("transform.x"));
    EXPECT_EQ(model.XFile(), Fixture("transform.x"));
    EXPECT_EQ(model.Root, nullptr);
    EXPECT_EQ(loaded, 0);

    model.Start(dx_);
    ASSERT_TRUE(model.Active());
    EXPECT_EQ(model.DX, dx_);
    EXPECT_EQ(loaded, 1);
    // Start on an active model only takes the engine.
    TCD3DFileObject* root = model.Root;
    model.Start(dx_);
    EXPECT_EQ(model.Root, root);
    EXPECT_EQ(loaded, 1);

    // Active: writing the name reloads at once.
    model.WriteXFile(Fixture("plain.x"));
    // A reload replaces the whole tree. Node pointers taken before it, such as root above, must
    // not be used from here on.
    EXPECT_TRUE(model.Active());
    EXPECT_EQ(loaded, 2);
    EXPECT_NE(model.FindNode("Plain"), nullptr);
    EXPECT_EQ(model.FindNode("Body"), nullptr);

    model.Stop();
    EXPECT_FALSE(model.Active());
    EXPECT_EQ(model.Root, nullptr);
}

TEST_F(XFileTest, ProgressLinesAtFullLogging) {
    // Full logging has to be on before Load, since the parse and geometry lines are written while
    // the file is read. Stop is called below because it writes the last line looked for.
    dx_->LogType = dxlogAll;
    dx_->LogFile = "xfile_test_all.log";
    const std::string log = ExtractFilePath(Application->ExeName()) + dx_->LogFile;
    fs::remove(log);
    TWDirect3DxFile* model = Load(Fixture("transform.x"));
    ASSERT_TRUE(model->Active());
    model->Stop();
    // Binary mode keeps the carriage returns, so that the search strings can end in \r\n.
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* line :
         {"TWDirect3DxFile.ParseFrame: Body\r\n", "TWDirect3DxFile.ParseMesh: Hull\r\n",
          "TCD3DFileObject.SetMeshGeometry( Vertices:3,Faces:1)\r\n",
          "TCD3DFileObject.SetMeshGeometry( Indices:3)\r\n",
          "TCD3DFileObject.AddFace (Material:0, NumFaces:1)\r\n", "TWDirect3DxFile.Stopped\r\n"}) {
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    }
    // The range that fills the index array leaves no "IndicesCount" line.
    EXPECT_EQ(text.str().find("IndicesCount"), std::string::npos);
    fs::remove(log);
}

TEST_F(XFileTest, AModelWithoutATreeAnswersEveryCall) {
    TWDirect3DxFile model(nullptr);
    EXPECT_TRUE(model.AutoLoadResources);
    EXPECT_EQ(model.FindNode("Body"), nullptr);
    // The empty name stands for the root, so without a tree it gives null as well. Callers have to
    // check the result even for this request.
    EXPECT_EQ(model.FindNode(""), nullptr);
    TVisits visits;
    TD3DMatrix m = IdentityMatrix;
    EXPECT_FALSE(model.WalkTree(RecordVisit, m, &visits));
    EXPECT_TRUE(visits.Names.empty());
    model.ScaleMeshes(MakeVector(2, 2, 2));
    // This model was not given an engine. DrawModel still returns 0, the same result as for a
    // successful draw, so the return value does not tell whether anything was drawn.
    EXPECT_EQ(model.DrawModel(), 0);
    model.Stop();
    EXPECT_FALSE(model.Active());
}

// ---- Drawing and the registry, on a started engine with the 3D device ---------------------

// A temporary image folder; removed with the fixture.
class TImageDir {
  public:
    TImageDir() {
        // The process id keeps test processes that run at the same time apart, and the counter
        // separates several folders within one process.
        Path = fs::temp_directory_path() /
               ("velmora_xfile_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
        fs::create_directories(Path);
    }
    ~TImageDir() {
        // With an error code remove_all reports a failure instead of throwing, which matters in a
        // destructor, where an exception would end the program.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    void WriteBmp(const std::string& Name, uint32_t Argb) const {
        TBitmap bitmap;
        bitmap.SetSize(8, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                bitmap.PutPixel(x, y, Argb);
            }
        }
        // The pixels are set first and the bitmap is converted afterwards. A 24-bit format has no
        // alpha, so the top byte of Argb does not reach the file.
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SaveToFile((Path / Name).string());
    }
    // The slash at the end is needed because file names are simply appended to this text.
    std::string Folder() const { return Path.string() + "/"; }

    fs::path Path;
    static inline int Counter = 0;
};

// 8-bit channels of a pixel in a surface's format.
struct TRGB {
    int R = 0, G = 0, B = 0;
};

int Channel(uint32_t Pixel, uint32_t Mask) {
    // A format may lack a channel. Without this check the loop below would find no set bit to stop
    // at and shift past the width of the type.
    if (Mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((Mask >> shift) & 1) == 0) {
        ++shift;
    }
    // The mask moved down to bit 0 is also the largest value the channel can hold, provided its
    // bits are contiguous. For a green mask of 0x07E0 the shift is 5 and the maximum 63, so a
    // stored 32 reads as 32 * 255 / 63 = 129.
    const uint32_t max = Mask >> shift;
    return static_cast<int>(((Pixel & Mask) >> shift) * 255 / max);
}

uint32_t Encode(const TRGB& C, const DDPIXELFORMAT& F) {
    const auto put = [](int V, uint32_t Mask) -> uint32_t {
        if (Mask == 0) {
            return 0;
        }
        int shift = 0;
        while (((Mask >> shift) & 1) == 0) {
            ++shift;
        }
        const uint32_t max = Mask >> shift;
        // Adding 127 before the division rounds to the nearest step. A value of 30 in a 5-bit
        // channel gives (30 * 31 + 127) / 255 = 4, while plain division would give 3.
        return ((static_cast<uint32_t>(V) * max + 127) / 255) << shift;
    };
    // The alpha mask is added whole, which makes the pixel fully opaque in a format that has alpha
    // bits.
    return put(C.R, F.dwRBitMask) | put(C.G, F.dwGBitMask) | put(C.B, F.dwBBitMask) |
           F.dwRGBAlphaBitMask;
}

// Reads (or, with Fill, writes) a Width x Height block at the surface's top left.
std::vector<TRGB> ReadBlock(IDirectDrawSurface7* Surface, int Width, int Height) {
    std::vector<TRGB> out;
    DDSURFACEDESC2 d;
    ClearSurfaceDesc(d, 0, 0);
    EXPECT_EQ(Surface->Lock(nullptr, &d, 0, nullptr), DD_OK);
    // EXPECT does not end the function, so a failed lock has to be caught here. Callers get an
    // empty list and check its size before they index it.
    if (d.lpSurface == nullptr) {
        return out;
    }
    const int bytes = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount / 8);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            uint32_t p = 0;
            // Rows are lPitch bytes apart, which may be more than the width in pixels needs. The
            // copy takes just the bytes of one pixel, and p starts at 0 so that the upper bytes
            // are defined for narrower formats.
            std::memcpy(&p, static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes,
                        static_cast<size_t>(bytes));
            out.push_back({Channel(p, d.ddpfPixelFormat.dwRBitMask),
                           Channel(p, d.ddpfPixelFormat.dwGBitMask),
                           Channel(p, d.ddpfPixelFormat.dwBBitMask)});
        }
    }
    Surface->Unlock(nullptr);
    return out;
}

// A checkerboard of two colours with a red first row, so that orientation shows.
void FillTexture(IDirectDrawSurface7* Surface) {
    DDSURFACEDESC2 d;
    ClearSurfaceDesc(d, 0, 0);
    ASSERT_EQ(Surface->Lock(nullptr, &d, 0, nullptr), DD_OK);
    const int bytes = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount / 8);
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        for (DWORD x = 0; x < d.dwWidth; ++x) {
            // The cells are 4 by 4 texels. Rows 0 and 1 are then painted over in red, so a texture
            // that is upside down or turned gives a visibly different image.
            TRGB c = ((x / 4 + y / 4) % 2 == 0) ? TRGB{240, 200, 40} : TRGB{30, 90, 200};
            if (y < 2) {
                c = {220, 20, 20};
            }
            const uint32_t p = Encode(c, d.ddpfPixelFormat);
            std::memcpy(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes, &p,
                        static_cast<size_t>(bytes));
        }
    }
    Surface->Unlock(nullptr);
}

class XDrawTest : public XFileTest {
  protected:
    void SetUp() override {
        // The base fixture comes first because it creates dx_. The 3D switch and the image folder
        // are set before StartAll, which creates the device that is borrowed in device_ below.
        // Tests that stop and start the engine again do not use device_ afterwards.
        XFileTest::SetUp();
        ASSERT_TRUE(dx_->Direct3DObject) << "the DirectDraw object hands out no Direct3D object";
        dx_->DisableDirect3D = false;
        dx_->PathImages = images_.Folder();
        dx_->StartAll();
        ASSERT_TRUE(dx_->Active());
        device_ = dx_->D3DDeviceObject.Get();
        ASSERT_NE(device_, nullptr);
    }
    // A kSide x kSide viewport at the target's top left, a camera looking at
    // Target from Eye, white ambient light and no culling.
    void SetCamera(const TD3DVector& Eye, const TD3DVector& Target) {
        D3DVIEWPORT7 viewport;
        viewport.dwWidth = kSide;
        viewport.dwHeight = kSide;
        viewport.dvMaxZ = 1;
        ASSERT_EQ(device_->SetViewport(&viewport), DD_OK);
        TD3DMatrix view;
        ASSERT_EQ(MakeLookAtMatrix(view, Eye, Target, MakeVector(0, 1, 0)), 0);
        TD3DMatrix projection;
        ASSERT_EQ(MakePerspectiveMatrix(projection, 1.0f, 1.0f, 0.5f, 50.0f), 0);
        device_->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        TD3DMatrix world = IdentityMatrix;
        device_->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
        device_->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFFFFFFFF);
        device_->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    }
    std::vector<TRGB> Draw(TWDirect3DxFile* Model) {
        // Clearing to opaque black lets the tests recognise background pixels as 0, 0, 0.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(device_->BeginScene(), DD_OK);
        EXPECT_EQ(Model->DrawModel(), 0);
        EXPECT_EQ(device_->EndScene(), DD_OK);
        // The target is read back after EndScene, when the drawing of the scene is complete. It is
        // the layer's render surface, not the screen.
        return ReadBlock(dx_->RenderSurface->DDSurface(), kSide, kSide);
    }
    // The registry entry named Name, or nil.
    TSurfaceContainer* Entry(const std::string& Name) const {
        return dx_->FindSurfaceContainer(Name);
    }

    static constexpr int kSide = 64;
    TImageDir images_;
    IDirect3DDevice7* device_ = nullptr;
};

TEST_F(XDrawTest, OpaquePassThenTranslucentPassWithBlending) {
    // Glass comes first in the file, but is translucent: it is drawn after the
    // red triangle, blended over it.
    TWDirect3DxFile* model = Load(Fixture("translucent.x"));
    ASSERT_TRUE(model->Active());
    EXPECT_TRUE(model->FindNode("Glass")->HasAlpha);
    EXPECT_FALSE(model->FindNode("Solid")->HasAlpha);
    // The camera stands 2 units in front of the plane z = 0 and looks at (0.5, 0.5), so that point
    // falls in the centre of the viewport.
    SetCamera(MakeVector(0.5f, 0.5f, -2.0f), MakeVector(0.5f, 0.5f, 0));
    const std::vector<TRGB> image = Draw(model);
    ASSERT_EQ(image.size(), static_cast<size_t>(kSide * kSide));
    // World (x, y) in the plane z = 0 to the viewport's pixels.
    const float scale = kSide / 2.0f / (2.0f * std::tan(0.5f));
    const auto at = [&](float X, float Y) {
        const int px = static_cast<int>(kSide / 2.0f + (X - 0.5f) * scale);
        // The sign is turned around because y grows upwards in the world and pixel rows grow
        // downwards.
        const int py = static_cast<int>(kSide / 2.0f - (Y - 0.5f) * scale);
        return image[static_cast<size_t>(py * kSide + px)];
    };
    const auto expect = [](const TRGB& C, int R, int G, int B, const char* Where) {
        EXPECT_NEAR(C.R, R, 12) << Where;
        EXPECT_NEAR(C.G, G, 12) << Where;
        EXPECT_NEAR(C.B, B, 12) << Where;
    };
    // At half opacity the blue and the red under it contribute 0.5 * 255 each, which gives 128, 0,
    // 128. If Glass were drawn in file order, the red triangle would not be under it yet.
    expect(at(0.2f, 0.6f), 128, 0, 128, "translucent blue over the red triangle");
    expect(at(0.6f, 0.2f), 0, 255, 0, "Glass's opaque material over the red triangle");
    expect(at(0.8f, 0.9f), 0, 0, 128, "translucent blue over the background");
    expect(at(1.3f, 0.5f), 0, 0, 0, "background");
}

TEST_F(XDrawTest, DrawModelLeavesTheDeviceStateAsItFoundIt) {
    TWDirect3DxFile* model = Load(TestData("test.x"));
    ASSERT_TRUE(model->Active());
    const std::string textureName = model->FindNode("pCubeShape1")->Materials[0].TextureName;
    // The model was loaded without its textures, so a surface is registered here under the name
    // its material carries. This gives DrawModel a texture to bind and thus a binding to undo.
    dx_->CreateNewSurface(textureName, 0, 16, 16, 0, clBlack, 0, dxmtAuto, sdExact,
                          dxstEmptyTexture, nullptr, 0);
    const int32_t other = dx_->CreateNewSurface("other", 0, 8, 8, 0, clBlack, 0, dxmtAuto, sdExact,
                                                dxstEmptyTexture, nullptr, 0);
    IDirectDrawSurface7* otherSurface = dx_->SurfaceContainer(other)->Surface->DDSurface();

    // The material, texture, world matrix and blend factors are chosen to differ from what the
    // drawing sets, so anything it leaves behind shows up in the comparisons below.
    D3DMATERIAL7 material{};
    material.diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    material.power = 7;
    device_->SetMaterial(&material);
    device_->SetTexture(0, otherSurface);
    TD3DMatrix world;
    MakeTranslation(MakeVector(1, 2, 3), world);
    device_->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);

    ASSERT_EQ(device_->BeginScene(), DD_OK);
    EXPECT_EQ(model->DrawModel(), 0);
    ASSERT_EQ(device_->EndScene(), DD_OK);

    D3DMATERIAL7 after{};
    device_->GetMaterial(&after);
    // The comparison is bit for bit, since the material has to be put back and not computed again.
    EXPECT_EQ(std::memcmp(&after, &material, sizeof material), 0);
    ComPtr<IDirectDrawSurface7> texture;
    device_->GetTexture(0, texture.ReleaseAndGetAddressOf());
    EXPECT_EQ(texture.Get(), otherSurface);
    TD3DMatrix worldAfter;
    device_->GetTransform(D3DTRANSFORMSTATE_WORLD, &worldAfter);
    ExpectMatrixNear(worldAfter, world, 0);
    // The 99 is a marker: if GetRenderState left the variable alone, the check for 0 would fail
    // instead of passing by chance.
    DWORD value = 99;
    device_->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, 0u);
    device_->GetRenderState(D3DRENDERSTATE_SRCBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ONE));
    device_->GetRenderState(D3DRENDERSTATE_DESTBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ZERO));

    // An inactive model draws nothing and touches nothing.
    model->Stop();
    // The binding is cleared first, so a texture set by the stopped model would be seen as a
    // non-null pointer.
    device_->SetTexture(0, nullptr);
    EXPECT_EQ(model->DrawModel(), 0);
    device_->GetTexture(0, texture.ReleaseAndGetAddressOf());
    EXPECT_EQ(texture.Get(), nullptr);
}

// The golden image: test.x with a checkerboard texture, lit by one
// directional light, under the layer's default render states.
TEST_F(XDrawTest, TestXWithItsTextureMatchesTheGoldenImage) {
    TWDirect3DxFile* model = Load(TestData("test.x"));
    ASSERT_TRUE(model->Active());
    const std::string textureName = model->FindNode("pCubeShape1")->Materials[0].TextureName;
    // The texture is registered after the model was loaded. The model finds it by name when it is
    // drawn, so it need not exist at Start.
    const int32_t index = dx_->CreateNewSurface(textureName, 0, 16, 16, 0, clBlack, 0, dxmtAuto,
                                                sdExact, dxstEmptyTexture, nullptr, 0);
    FillTexture(dx_->SurfaceContainer(index)->Surface->DDSurface());

    SetCamera(MakeVector(2.2f, 1.8f, -2.6f), MakeVector(0, 0.14f, 0));
    // The defaults are applied after SetCamera and take precedence over the states set there. The
    // ambient light is set after both, since the dim grey is what leaves the directional light
    // visible on the faces.
    dx_->SetDefaultRenderStates();
    device_->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF404040);
    D3DLIGHT7 light{};
    light.dltType = D3DLIGHT_DIRECTIONAL;
    light.dcvDiffuse = {1, 1, 1, 1};
    light.dvDirection = VectorNormalize(MakeVector(-0.4f, -0.7f, 0.6f));
    device_->SetLight(0, &light);
    device_->LightEnable(0, 1);
    // A ring of background pixels stays black, the cube is textured.
    const std::vector<TRGB> image = Draw(model);
    ASSERT_EQ(image.size(), static_cast<size_t>(kSide * kSide));

    std::vector<uint8_t> rgb;
    for (const TRGB& c : image) {
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c.R), static_cast<uint8_t>(c.G),
                               static_cast<uint8_t>(c.B)});
    }
    // The windowed target is 32-bit and the fill rule decides every edge
    // pixel alike on each run: 2 levels only let the lighting round one level
    // the other way, while a light 2% dimmer (up to 3 levels) fails.
    golden_image::ExpectFile("xmodel/test_x_golden.ppm", rgb, kSide, kSide, 3, 2, 0);
}

TEST_F(XDrawTest, ModelTexturesAreCountedHoldersOfTheRegistry) {
    // The picture must be in the image folder before the models start, because both load their
    // textures during Start.
    images_.WriteBmp("red.bmp", 0xFFFF0000);
    TWDirect3DxFile* first = Load(Fixture("groups.x"), true);
    TWDirect3DxFile* second = Load(Fixture("groups.x"), true);
    ASSERT_TRUE(first->Active() && second->Active());
    ASSERT_NE(Entry("red.bmp"), nullptr);
    // Both models name the same file and share a single registry entry, which counts them as two
    // users.
    EXPECT_EQ(Entry("red.bmp")->Users, 2);
    // The texture not seen (not the first child) was never asked for.
    EXPECT_EQ(Entry("green.bmp"), nullptr);

    // Freeing one model leaves the texture to the other.
    first->Stop();
    ASSERT_NE(Entry("red.bmp"), nullptr);
    EXPECT_EQ(Entry("red.bmp")->Users, 1);
    ComPtr<IDirectDrawSurface7> surface;
    dx_->GetSurfaceByName("red.bmp", surface);
    EXPECT_NE(surface.Get(), nullptr);
    second->Stop();
    // The entry goes with its last user, although the ComPtr above still holds a reference to the
    // surface. The registry's count of users is separate from the COM reference count.
    EXPECT_EQ(Entry("red.bmp"), nullptr);

    // A model that loaded no texture gives back no holder of another.
    const int32_t held = dx_->CreateNewSurface("red.bmp", 0, 0, 0, 0, clBlack, 0, dxmtAuto,
                                               sdFromFile, dxstTexture, nullptr, 0);
    TWDirect3DxFile* untextured = Load(Fixture("groups.x"), false);
    ASSERT_TRUE(untextured->Active());
    // This model knows the name "red.bmp" but did not load it, so its Stop may not lower the count
    // of 1 that belongs to the holder made above.
    untextured->Stop();
    ASSERT_NE(dx_->SurfaceContainer(held), nullptr);
    EXPECT_EQ(dx_->SurfaceContainer(held)->Users, 1);
    dx_->DestroySurface(held);

    // A holder from a registry that StopAll cleared names nothing in the next.
    TWDirect3DxFile* old = Load(Fixture("groups.x"), true);
    ASSERT_TRUE(old->Active());
    dx_->StopAll();
    dx_->StartAll();
    const int32_t fresh = dx_->CreateNewSurface("red.bmp", 0, 0, 0, 0, clBlack, 0, dxmtAuto,
                                                sdFromFile, dxstTexture, nullptr, 0);
    // The new entry has the same name as the one the old model used. If Stop released by name
    // alone, the count would fall from 1 to 0 and the entry would disappear as it did above.
    old->Stop();
    ASSERT_NE(dx_->SurfaceContainer(fresh), nullptr);
    EXPECT_EQ(dx_->SurfaceContainer(fresh)->Users, 1);
}

TEST_F(XDrawTest, TextureLoadThatRaisesEndsStartCleanly) {
    // red.bmp does not exist: the registry raises inside the material read.
    TWDirect3DxFile* model = nullptr;
    const std::string message = StartFailure(Fixture("groups.x"), &model, true);
    EXPECT_NE(message.find("red.bmp"), std::string::npos) << message;
    EXPECT_FALSE(model->Active());
    // The mesh being read was dropped with the API objects; the root stays
    // until Stop.
    ASSERT_NE(model->Root, nullptr);
    EXPECT_EQ(model->Root->FirstChild, nullptr);
    model->Stop();
    EXPECT_EQ(model->Root, nullptr);

    // With the image there, the same component loads.
    images_.WriteBmp("red.bmp", 0xFFFF0000);
    // The file name and the texture switch set by StartFailure are still in the component, so
    // Start alone is enough to try again.
    model->Start(dx_);
    EXPECT_TRUE(model->Active());
    EXPECT_NE(model->FindNode("Groups"), nullptr);
}

TEST_F(XDrawTest, StartAllStartsAndStopAllStopsTheOwnersModels) {
    // SetUp has already started the engine. It is stopped first so that the model is created while
    // nothing runs and the StartAll below is what starts it.
    dx_->StopAll();
    // The form is the owner and frees the model, so the raw pointer must not go into models_ as
    // well. The ownership is also how StartAll and StopAll reach it.
    auto* model = new TWDirect3DxFile(form_.get());
    model->AutoLoadResources = false;
    model->WriteXFile(Fixture("transform.x"));
    EXPECT_FALSE(model->Active());
    dx_->StartAll();
    EXPECT_TRUE(model->Active());
    EXPECT_EQ(model->DX, dx_);
    EXPECT_NE(model->FindNode("Body"), nullptr);
    dx_->StopAll();
    EXPECT_FALSE(model->Active());
    EXPECT_EQ(model->Root, nullptr);
}

// ---- Hostile files ------------------------------------------------------------------------

std::string WriteModel(const TImageDir& Dir, const std::string& Name,
                       const hostile_files::Bytes& Bytes) {
    const std::string path = Dir.Folder() + Name;
    // The stream is a temporary and is destroyed at the end of this statement, which flushes and
    // closes the file before its path is returned for loading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    return path;
}

TEST_F(XFileTest, ForgedTextureNameTemplateIsNotReadAsAPointer) {
    // The file's TextureFilename holds two DWORDs that would make a pointer:
    // the material is read as one whose texture name cannot be read.
    TImageDir dir;
    std::vector<std::string> names;
    models_.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
    TWDirect3DxFile* model = models_.back().get();
    model->AutoLoadResources = false;
    model->OnTextureFilename = [&](TObject*, const std::string& Name) { names.push_back(Name); };
    model->WriteXFile(WriteModel(dir, "forged.x", hostile_files::ForgedTextureFilename()));
    model->Start(dx_);
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* mesh = model->FindNode("Forged");
    ASSERT_NE(mesh, nullptr);
    // The rest of the mesh loads as usual. Slot 0 keeps its default white, no texture name is
    // stored and the handler is not called.
    EXPECT_EQ(mesh->Materials[0].NumIndices, 3u);
    EXPECT_EQ(mesh->Materials[0].Material.diffuse.r, 1.0f);
    EXPECT_EQ(mesh->Materials[0].TextureName, "");
    EXPECT_TRUE(names.empty());
}

TEST_F(XFileTest, TensOfThousandsOfSiblingFramesAndMaterialReferencesLoad) {
    TImageDir dir;
    constexpr size_t kCount = 40000;
    TWDirect3DxFile* model =
        Load(WriteModel(dir, "frames.x", hostile_files::SiblingFrames(kCount)));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* parent = model->FindNode("Parent");
    ASSERT_NE(parent, nullptr);
    // Every frame is a direct child of one parent, so a loader that went one call deeper per
    // sibling would need 40000 nested calls for this file.
    EXPECT_EQ(Children(parent).size(), kCount);

    model = Load(WriteModel(dir, "references.x", hostile_files::MaterialReferences(kCount)));
    ASSERT_TRUE(model->Active());
    TCD3DFileObject* mesh = model->FindNode("Referring");
    ASSERT_NE(mesh, nullptr);
    // The count follows the materials that received faces, not the length of the list: the single
    // triangle uses material 0.
    EXPECT_EQ(mesh->NumMaterials, 1u);
    EXPECT_EQ(mesh->Materials[0].NumIndices, 3u);
    // The list has far more references than there are slots. The last slot is still filled from
    // its own reference, and those after it have no slot to go to.
    EXPECT_EQ(mesh->Materials[kMaxMeshMaterials - 1].Material.diffuse.r, 1.0f);
}

}  // namespace
