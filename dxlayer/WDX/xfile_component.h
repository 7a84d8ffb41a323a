// TWDirect3DxFile: the component that holds one X-file model, loaded from a
// file or an "XFILE" resource through the DirectX file API into a tree of
// TCD3DFileObject nodes. Part of unit WDX: included by "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dxlayer/WDX/common.h"
#include "dxlayer/WDX/xfile_model.h"
#include "platform/dxfile/dxfile.h"
#include "platform/vcl/classes.h"

class TWDirectX;

using TTextureFilenameEvent = std::function<void(TObject* Sender, const std::string& Filename)>;

// The context of FindNode's walk.
struct TFINDMESHRECORD {
    std::string Name;
    TCD3DFileObject* FoundNode = nullptr;
};

// The text-format template block the loader registers before it opens a file:
// the templates it reads and the member types they are made of.
extern const char kXFileLoaderTemplates[];

class TWDirect3DxFile : public TComponent, public TWDXStartable {
  public:
    explicit TWDirect3DxFile(TComponent* AOwner);
    // Drops the tree; does not call Stop. The engine must outlive a tree whose
    // materials hold registry textures.
    ~TWDirect3DxFile() override;

    // Loads XFile. On an active component only DX is replaced. A missing file
    // or a failed parse raises through DX->RaiseError; the component then
    // stays inactive. A texture load that raises ends Start with its
    // exception, and the nodes built before it stay in Root until Stop.
    void Start(TWDirectX* ADX);
    void Stop();
    // Stores the name; an active component with an engine reloads at once.
    void WriteXFile(const std::string& Value);

    // Builds Root; 0 or E_FAIL.
    HRESULT OpenAndParse(const std::string& FileName, bool IsResource);
    HRESULT ParseFrame(TWDirectX* ADX, IDirectXFileData* Data, TCD3DFileObject* Parent);
    HRESULT ParseMesh(TWDirectX* ADX, IDirectXFileData* Data, TCD3DFileObject* Parent);
    HRESULT ReadMaterialList(TWDirectX* ADX, IDirectXFileData* List, TCD3DFileObject* Mesh);
    HRESULT ReadMaterial(TWDirectX* ADX, IDirectXFileData* Material, uint32_t Number,
                         TCD3DFileObject* Mesh);

    // The walk of TCD3DFileObject from Root; false without a tree.
    bool WalkTree(TWalkTreeCallback Callback, TD3DMatrix& M, void* Context);
    // Scales every mesh vertex's position component-wise; frame matrices and
    // normals stay.
    void ScaleMeshes(const TD3DVector& S);
    // Root for an empty name, else the first node in pre-order whose name
    // equals Name exactly; nil when none or without a tree.
    TCD3DFileObject* FindNode(const std::string& Name);
    // Opaque pass, then translucent pass with source-alpha blending, under the
    // device's current world transform. Material, stage-0 texture, world
    // transform and the three blend states are as they were afterwards.
    // Nothing is drawn while inactive or without a device. Result 0.
    HRESULT DrawModel();

    static bool ScaleVisitor(TCD3DFileObject* Node, const TD3DMatrix& Matrix, void* Context);
    static bool NameVisitor(TCD3DFileObject* Node, const TD3DMatrix& Matrix, void* Context);

    // Texture names from X files that are absolute (a leading separator or a
    // drive) or climb with a ".." element are refused: the material keeps no
    // texture.
    static bool TextureNameRefused(const std::string& Name);

    bool Active() const { return FActive; }
    const std::string& XFile() const { return FXFile; }

    // Owned; nil while nothing is loaded.
    TCD3DFileObject* Root = nullptr;
    // The engine given to the last Start; not owned.
    TWDirectX* DX = nullptr;
    bool AutoLoadResources = true;
    TSomeEvent OnFileLoaded;
    TTextureFilenameEvent OnTextureFilename;

    TdxPart StartPart() const override { return TdxPart::Direct3D; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    bool FActive = false;
    std::string FXFile;
};
