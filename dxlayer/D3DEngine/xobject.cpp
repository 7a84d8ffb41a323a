// Unit D3DEngine: X objects, models loaded only to take plain meshes out of.
#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/xfile_component.h"

void FreeXObject(TEngineXObject& Holder) {
    if (Holder.XFileObject != nullptr) {
        Holder.XFileObject->Stop();
        delete Holder.XFileObject;
    }
    Holder.XFileObject = nullptr;
    Holder.FileLoaded = false;
}

void LoadXObject(TEngineXObject& Holder, const std::string& Name) {
    // FileLoaded stays as it is until the new model has started, so that a
    // failing start leaves the holder's old flag.
    if (Holder.FileLoaded && Holder.XFileObject != nullptr) {
        Holder.XFileObject->Stop();
        delete Holder.XFileObject;
        Holder.XFileObject = nullptr;
    }
    Holder.XFileObject = new TWDirect3DxFile(nullptr);
    Holder.XFileObject->WriteXFile(Name);
    Holder.XFileObject->Start(Engine);
    Holder.FileLoaded = true;
}

void ScaleXObject(TEngineXObject& Holder, float SX, float SY, float SZ) {
    if (Holder.XFileObject == nullptr || Holder.XFileObject->Root == nullptr) {
        return;
    }
    Holder.XFileObject->ScaleMeshes(MakeVector(SX, SY, SZ));
}

void GetXObjectGeometry(TEngineXObject& Holder, const std::string& NodeName, TGeometry& Geometry) {
    Geometry = TGeometry{};
    if (Holder.XFileObject == nullptr || Holder.XFileObject->Root == nullptr) {
        return;
    }
    TCD3DFileObject* node = Holder.XFileObject->FindNode(NodeName);
    if (node == nullptr) {
        return;
    }
    node->ShareMeshArrays(Geometry.Vertices, Geometry.NumVertices, Geometry.Indices,
                          Geometry.NumIndices);
}
