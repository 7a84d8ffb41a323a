// Feeds arbitrary bytes to the model loader: TWDirect3DxFile reads them from
// memory (an "XFILE" resource whose bytes change with every input) through the
// file API into its tree, with texture loading off. The tree is then checked
// the way drawing relies on it (every filled index names a vertex, the
// material ranges stay inside the index array), scaled and searched.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dxlayer/WDX.h"
#include "platform/win/resources.h"

namespace {

EmbeddedResource gModel = {"XFILE", "FUZZMODEL", nullptr, 0};
const ResourceRegistrar gRegistrar(&gModel, 1);

volatile uint32_t gSink = 0;

bool CheckNode(TCD3DFileObject* Node, const TD3DMatrix&, void*) {
    if (!Node->HasMeshData) {
        return false;
    }
    uint64_t ranges = 0;
    for (uint32_t m = 0; m < Node->NumMaterials && m < kMaxMeshMaterials; ++m) {
        ranges += Node->Materials[m].NumIndices;
        gSink = gSink + static_cast<uint32_t>(Node->Materials[m].TextureName.size());
    }
    if (Node->NumMaterials > kMaxMeshMaterials || ranges > Node->NumIndices ||
        Node->FilledIndices() != ranges) {
        std::abort();
    }
    for (uint32_t i = 0; i < Node->FilledIndices(); ++i) {
        if (Node->Indices[static_cast<int>(i)] >= Node->NumVertices) {
            std::abort();
        }
    }
    for (uint32_t i = 0; i < Node->NumVertices; ++i) {
        const TD3DVertex& v = Node->Vertices[static_cast<int>(i)];
        gSink = gSink + static_cast<uint32_t>(v.x + v.nx + v.tu);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gModel.Data = data;
    gModel.Size = size;
    TWDirect3DxFile model(nullptr);
    model.AutoLoadResources = false;
    model.OnTextureFilename = [](TObject*, const std::string& Name) {
        gSink = gSink + static_cast<uint32_t>(Name.size());
    };
    if (model.OpenAndParse("fuzzmodel.x", true) == 0) {
        TD3DMatrix m = IdentityMatrix;
        model.WalkTree(CheckNode, m, nullptr);
        model.ScaleMeshes(MakeVector(2, 2, 2));
        model.FindNode("Frame");
    }
    return 0;
}
