// Unit spiel: the race world set-up, its device-free steps as plain functions,
// and the restore after a DirectX restart during a race.
#include <cmath>
#include <memory>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/surface_components.h"
#include "dxlayer/WDX/wdirectx.h"
#include "dxlayer/WDX/xfile_component.h"
#include "game/bsp.h"
#include "game/cars.h"
#include "game/spiel.h"
#include "platform/vcl/graphics.h"

namespace {

// Sets up the race world, notices when its DirectX device has changed, and reloads or frees what
// it made. BuildWorld fixes the order: engine and projection, removal of the earlier objects,
// cars, terrain with its lookup grid, and only then trees and gates, which take their ground
// height from HeightAt. The results lie in globals such as Trees, Gates and the textures, while
// NoteWorldDevice records the registry run and device they belong to. WorldDeviceLost compares
// that record with the engine, and RestoreWorldDevice reloads the device-bound objects without
// placing anything again.
constexpr float kQuarterPi = 0.7853982f;

// A gate's site: sink is subtracted from the ground height at (x, z), and angle turns the gate
// about y, in radians.
struct TGatePlace {
    float x, z, sink, angle;
};
// Row i becomes Gates[i]. The coordinates stay below 12400 in size, because HeightAt answers 0
// from there outwards. The angles are 45, -30, -30, -45 and 100 degrees.
constexpr TGatePlace kGatePlaces[kGateCount] = {
    {400, 900, 0, 0.7853982f},      {-6000, 8000, 0, -0.5235988f},  {8000, 8000, 0, -0.5235988f},
    {6000, -8000, 15, -0.7853982f}, {-9000, -7000, 25, 1.7453293f},
};

// Tree-map colours as TColor ($00BBGGRR).
constexpr uint32_t kUnmarked = 0xFFFFFF;
constexpr uint32_t kRedTree = 0x0000FF;
constexpr uint32_t kGreenTree = 0x008000;
constexpr uint32_t kBlueTree = 0xFF0000;

// Fills twelve points: 0 to 3 run round the bottom, 4 to 7 lie above them in the same order, and 8
// to 11 halve the box along x. For x from -600 to -500 the middle points lie at -550.
void SetBox(TD3DVector (&Box)[12], float x0, float x1, float y0, float y1, float z0, float z1) {
    const float xm = (x0 + x1) / 2;
    Box[0] = MakeVector(x0, y0, z0);
    Box[1] = MakeVector(x1, y0, z0);
    Box[2] = MakeVector(x1, y0, z1);
    Box[3] = MakeVector(x0, y0, z1);
    for (int i = 0; i < 4; ++i) {
        Box[4 + i] = MakeVector(Box[i].x, y1, Box[i].z);
    }
    Box[8] = MakeVector(xm, y0, z0);
    Box[9] = MakeVector(xm, y0, z1);
    Box[10] = MakeVector(xm, y1, z0);
    Box[11] = MakeVector(xm, y1, z1);
}

// The caller owns the result and gives it back through DropTexture, as no component owner is
// passed. Until Start has returned the unique_ptr holds the object, so an exception there does not
// leak it.
TWDirect3DTexture* NewTexture(const std::string& Image, Td3dTextr Flags) {
    auto texture = std::make_unique<TWDirect3DTexture>(nullptr);
    texture->Image = Image;
    texture->Flags |= Flags;
    texture->Start(Engine);
    return texture.release();
}

// A texture of an earlier set-up: its surface went with that run's registry,
// so deleting it can no longer touch a surface of the new one.
void DropTexture(TWDirect3DTexture*& Texture) {
    delete Texture;
    // Null marks the slot as empty: a second DropWorldObjects then deletes nothing, and
    // RestartTexture skips it.
    Texture = nullptr;
}

void DropWorldObjects() {
    for (int32_t k = 1; k <= 6; ++k) {
        delete Cars[k].Model;
        Cars[k].Model = nullptr;
    }
    for (TWDirect3DTexture*& t : TreeTextures) {
        DropTexture(t);
    }
    DropTexture(GateTexGrid);
    DropTexture(GateTexTop);
    DropTexture(SkyTexture);
}

// Keeps the object itself, so its image name, its flags and the pointers to it stay valid across
// the reload.
void RestartTexture(TWDirect3DTexture* Texture) {
    if (Texture != nullptr) {
        Texture->Stop();
        Texture->Start(Engine);
    }
}

struct TFrameMesh {
    const char* Frame;
    TGeometry* Mesh;
};
// All models pass through the one XObjectHolder, so each is freed before the next is loaded.
// Scaling has to come before the geometry is taken, or the meshes would keep the file's size.
void LoadModel(const char* File, float SX, float SY, float SZ,
               std::initializer_list<TFrameMesh> Frames) {
    XObjectHolder.FileLoaded = false;
    LoadXObject(XObjectHolder, File);
    ScaleXObject(XObjectHolder, SX, SY, SZ);
    for (const TFrameMesh& f : Frames) {
        GetXObjectGeometry(XObjectHolder, f.Frame, *f.Mesh);
    }
    FreeXObject(XObjectHolder);
}

// Without an engine this stores 0 and null, the same state FreeWorld leaves behind.
void NoteWorldDevice() {
    WorldRegistryRun = Engine != nullptr ? Engine->RegistryRun() : 0;
    WorldDevice = Engine != nullptr ? static_cast<void*>(Engine->D3DDeviceObject.Get()) : nullptr;
}

void SetProjection() {
    IDirect3DDevice7* device = Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
    if (device != nullptr) {
        device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &ProjectionMatrix);
    }
}

}  // namespace

void MakeRaceProjection(TD3DMatrix& M) {
    MakePerspectiveMatrix(M, kQuarterPi, kQuarterPi, 50, 25000);
}

// Needs neither device nor files: all shapes are constants around their own origin.
void DefineWorldShapes() {
    const struct {
        float x, y, z, tu, tv;
    } billboard[8] = {{-320, 0, 0, 1, 1},  {-320, 800, 0, 1, 0}, {320, 0, 0, 0, 1},
                      {320, 800, 0, 0, 0}, {0, 0, 320, 1, 1},    {0, 800, 320, 1, 0},
                      {0, 0, -320, 0, 1},  {0, 800, -320, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        const auto& b = billboard[i];
        TreeQuadVertices[i] = MakeLitVertex(b.x, b.y, b.z, 0xFFFFFFFF, 0, b.tu, b.tv);
    }
    // Two upright quads crossing at the trunk, 0 to 3 along x and 4 to 7 along z. The two
    // triangles of a quad wind in opposite directions, so both show from one side only with
    // culling off.
    const uint16_t indices[12] = {0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
    std::copy(std::begin(indices), std::end(indices), TreeQuadIndices);
    SetBox(TreeBox, -15, 15, 0, 50, -15, 15);

    // Three points span each plane: 0 to 2 lie on x = -500 and 3 to 5 on x = 500, the inner faces
    // of the posts boxed below. Their order makes both normals, (p1 - p0) x (p2 - p0), point into
    // the opening.
    GatePlanes[0] = MakeVector(-500, 0, -50);
    GatePlanes[1] = MakeVector(-500, 600, -50);
    GatePlanes[2] = MakeVector(-500, 0, 50);
    GatePlanes[3] = MakeVector(500, 0, 50);
    GatePlanes[4] = MakeVector(500, 600, 50);
    GatePlanes[5] = MakeVector(500, 0, -50);
    GateMidPlane[0] = MakeVector(-500, 0, 0);
    GateMidPlane[1] = MakeVector(-500, 600, 0);
    GateMidPlane[2] = MakeVector(500, 0, 0);
    SetBox(GatePostBoxLeft, -600, -500, 0, 600, -50, 50);
    SetBox(GatePostBoxRight, 500, 600, 0, 600, -50, 50);

    // Reaches far beyond the terrain's edge at 12800. The texture repeats 30 times over 60000
    // units, once every 2000.
    WaterQuad[0] = MakeLitVertex(-30000, 0, -30000, 0x00FFFFFF, 0, 0, 0);
    WaterQuad[1] = MakeLitVertex(-30000, 0, 30000, 0x00FFFFFF, 0, 0, 30);
    WaterQuad[2] = MakeLitVertex(30000, 0, -30000, 0x00FFFFFF, 0, 30, 0);
    WaterQuad[3] = MakeLitVertex(30000, 0, 30000, 0x00FFFFFF, 0, 30, 30);
}

// Plants a tree for each pixel that is not white, until kMaxTrees is reached. FillTerrainGrid must
// have run before, since HeightAt reads its grid.
void PlaceTrees(const TBitmap& Map) {
    int32_t j = 0;
    const int width = Map.Width(), height = Map.Height();
    const std::vector<uint32_t>& pixels = Map.Pixels();
    for (int X = 0; X < 256 && X < width && j < kMaxTrees; ++X) {
        for (int Y = 0; Y < 256 && Y < height && j < kMaxTrees; ++Y) {
            const uint32_t rgb = pixels[static_cast<size_t>(Y) * width + X];
            // Swaps red and blue to match the TColor constants and drops the top byte: a red pixel
            // 0xFF0000 becomes 0x0000FF, which is kRedTree.
            const uint32_t p = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
            if (p == kUnmarked) {
                continue;
            }
            if (p == kRedTree) {
                Trees[j].TextureIndex = 0;
            } else if (p == kGreenTree) {
                Trees[j].TextureIndex = 1;
            } else if (p == kBlueTree) {
                Trees[j].TextureIndex = 2;
            }
            // The map's rows run along world x and its columns along z: pixel X = 10, Y = 20 gives
            // x = -10800 and z = -11800. The factor and offset must agree with the terrain's scale
            // and origin.
            const float x = static_cast<float>(Y * 100 - 12800);
            const float z = static_cast<float>(X * 100 - 12800);
            Trees[j].Position = MakeVector(x, HeightAt(x, z) - 15, z);
            ++j;
        }
    }
}

void PlaceGates() {
    for (int32_t i = 0; i < kGateCount; ++i) {
        const TGatePlace& g = kGatePlaces[i];
        Gates[i].Position = MakeVector(g.x, HeightAt(g.x, g.z) - g.sink, g.z);
        Gates[i].Angle = g.angle;
    }
    Cars[1].NextGate = 0;
    // The arrow aims 100 units above the first gate's position; the modulo keeps an order entry of
    // kGateCount or more inside Gates.
    ArrowTarget = VectorAdd(Gates[GateOrder[0] % kGateCount].Position, MakeVector(0, 100, 0));
    for (TGate& gate : Gates) {
        TD3DMatrix rotation, translation;
        MakeRotationY(rotation, gate.Angle);
        MakeTranslation(gate.Position, translation);
        MultiplyMatrices(translation, rotation, gate.World);
    }
}

// Moves the vertices in place, so it may run only once per loaded mesh; a second call would shift
// the shadow twice.
void OffsetShadowMesh(TGeometry& Mesh) {
    for (uint32_t i = 0; i < Mesh.NumVertices; ++i) {
        TD3DVertex& v = Mesh.Vertices[static_cast<int>(i)];
        v.x -= 5;
        v.y += 5;
        v.z += 10;
    }
}

// Returns true if the mesh already fits, false if it was cut. The first kShadowMaxVertices
// vertices keep their numbers, so the surviving indices need no renumbering; a triangle with even
// one vertex beyond them is dropped whole.
bool BoundShadowMesh(TGeometry& Mesh) {
    if (Mesh.NumVertices <= static_cast<uint32_t>(kShadowMaxVertices)) {
        return true;
    }
    paWord kept;
    int n = 0;
    kept.SetLength(static_cast<int>(Mesh.NumIndices));
    for (uint32_t t = 0; t + 2 < Mesh.NumIndices; t += 3) {
        const uint16_t a = Mesh.Indices[static_cast<int>(t)];
        const uint16_t b = Mesh.Indices[static_cast<int>(t + 1)];
        const uint16_t c = Mesh.Indices[static_cast<int>(t + 2)];
        if (a < kShadowMaxVertices && b < kShadowMaxVertices && c < kShadowMaxVertices) {
            kept[n++] = a;
            kept[n++] = b;
            kept[n++] = c;
        }
    }
    kept.SetLength(n);
    Mesh.Indices = kept;
    Mesh.NumIndices = static_cast<uint32_t>(n);
    Mesh.NumVertices = kShadowMaxVertices;
    return false;
}

void BuildWorld() {
    EngineInit(RaceLinks.DirectX);
    SetEngineRenderStates();
    MakeRaceProjection(ProjectionMatrix);
    SetProjection();

    // The previous set-up's objects: their surfaces are gone with its registry.
    DropWorldObjects();

    for (int32_t k = 1; k <= 6; ++k) {
        InitCar(Cars[k]);
    }
    Cars[1].PlayerID = LinkedOwnPlayerID();
    CamTarget = MakeVector(0, 0, 0);
    CamEye = MakeVector(0, 1000, -1000);

    Terrain.FileName = ExeDir + "images\\height.bmp";
    Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
    // 256 / 4 gives 64 cells a side, exactly what the lookup grid holds; each is 400 units wide.
    // With the scale of 100 the terrain spans 25600, which the origin centres on zero.
    Terrain.StepX = Terrain.StepY = 4;
    Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
    Terrain.HeightScale = 5.0f;
    Terrain.Origin = MakeVector(-12800, 0, -12800);
    BuildHeightTerrain(Terrain);
    FillTerrainGrid();
    BuildQuadtree(ExeDir + "quadtree.dat", Terrain.Vertices, Terrain.Indices, Terrain.NumVertices,
                  Terrain.NumIndices);

    LoadModel("schatten.x", 130, 1, 170, {{"Rechteck01", &ShadowMesh}});
    // Cut first, so that the offset walks only the vertices that remain.
    BoundShadowMesh(ShadowMesh);
    OffsetShadowMesh(ShadowMesh);

    for (int i = 0; i < 3; ++i) {
        TreeTextures[i] = NewTexture("tree" + std::to_string(i + 1) + ".bmp", d3dTRANSPARENTWHITE);
    }
    DefineWorldShapes();
    {
        TBitmap map;
        map.LoadFromFile(ExeDir + "images\\treemap.bmp");
        PlaceTrees(map);
    }
    LoadModel("pfeil.x", 1, 1, 1, {{"pfeil", &ArrowMesh}});
    LoadModel("tor.x", 4, 4, 4,
              {{"torl", &GateMeshLeft}, {"torr", &GateMeshRight}, {"toro", &GateMeshTop}});
    GateTexGrid = NewTexture("torgitter.bmp", d3dTRANSPARENTBLACK);
    GateTexTop = NewTexture("toroben.bmp", d3dTRANSPARENTBLACK);
    PlaceGates();
    LoadModel("himmel.x", 3000, 1000, 3000, {{"himmel", &SkyMesh}});
    SkyTexture = NewTexture("himmel.bmp", 0);
    CreateOverlayImage(SpeedOverlay, "speed.bmp");
    CreateOverlayImage(TimeOverlay, "time.bmp");
    CreateOverlayImage(EmptyOverlay, "leer.bmp");
    // Noted last, so the record stands only once the whole set-up has succeeded.
    NoteWorldDevice();
}

bool WorldDeviceLost() {
    return Engine != nullptr && (Engine->RegistryRun() != WorldRegistryRun ||
                                 static_cast<void*>(Engine->D3DDeviceObject.Get()) != WorldDevice);
}

void RestoreWorldDevice() {
    // Leaving before NoteWorldDevice keeps WorldDeviceLost true for an inactive engine, so the
    // restore can be tried again later.
    if (Engine == nullptr || !Engine->Active()) {
        return;
    }
    // Not EngineInit: the frame timer keeps running through the restart.
    SetEngineRenderStates();
    SetProjection();
    // Every model first gives back what it held, then all load again, so that
    // no model releases a texture another has just made.
    for (int32_t k = 1; k <= 6; ++k) {
        if (Cars[k].Model != nullptr) {
            Cars[k].Model->Stop();
        }
    }
    for (int32_t k = 1; k <= 6; ++k) {
        if (Cars[k].Model != nullptr) {
            Cars[k].Model->Start(Engine);
            Cars[k].FramesDirty = true;
        }
    }
    for (TWDirect3DTexture* t : TreeTextures) {
        RestartTexture(t);
    }
    RestartTexture(GateTexGrid);
    RestartTexture(GateTexTop);
    RestartTexture(SkyTexture);
    for (TOverlayImage* overlay : {&SpeedOverlay, &TimeOverlay, &EmptyOverlay}) {
        if (overlay->Texture != nullptr) {
            // A copy, because the name belongs to the texture of the very overlay being created
            // anew.
            const std::string image = overlay->Texture->Image;
            CreateOverlayImage(*overlay, image);
        }
    }
    NoteWorldDevice();
}

void FreeWorld() {
    DropWorldObjects();
    FreeOverlayImage(SpeedOverlay);
    FreeOverlayImage(TimeOverlay);
    FreeOverlayImage(EmptyOverlay);
    FreeNode(QuadtreeRoot);
    WorldRegistryRun = 0;
    WorldDevice = nullptr;
}
