// Draws the game's five models from three sides through the layer's own
// software device, headless, into PPM files: a way to look at what the data
// generator made. The render states are the game's for each model (culling,
// lighting, alpha test, blending, the textures the game sets), so what shows
// here is what a player would see.
//
//   velmora_modelsheet OUTDIR [DATADIR]
//
// DATADIR holds images/ and 3dobjects/; it defaults to the folder of the game
// program, where the build writes the data files (this tool's own folder when
// that holds them). Writes OUTDIR/<model>_<view>.ppm, 320 x 240 each.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/surface_components.h"
#include "dxlayer/WDX/xfile_component.h"
#include "platform/vcl/forms.h"

namespace fs = std::filesystem;

namespace {

// Begin uses this size for the viewport and the aspect ratio, and Save for the part of the surface
// it copies, so the picture always sits in the top left corner of the render surface.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr float kPi = 3.14159265358979f;

// A bare form whose only job is to carry the TWDirectX component that TSheet works with.
class TSheetForm : public TForm {
  public:
    TSheetForm() : TForm(nullptr) {
        BeginLoading();
        SetBounds(0, 0, 646, 509);
        DX = new TWDirectX(this);
        EndLoading();
    }
    TWDirectX* DX = nullptr;
};

// One camera position. Name becomes the last part of the output file name; it is a plain pointer,
// so it has to refer to text that outlives the view, such as a literal.
struct TView {
    const char* Name;
    TD3DVector Eye;
    TD3DVector Target;
};

// Cuts one colour channel out of a packed pixel and stretches it to 0..255. With mask 0x07E0 the
// shift is 5 and the largest value 63, so a field of 32 gives 32 * 255 / 63 = 129. The bits of the
// mask must be contiguous for max to be right.
int Channel(uint32_t Pixel, uint32_t Mask) {
    // An empty mask has no lowest set bit, so the search loop below would never find its end.
    if (Mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((Mask >> shift) & 1) == 0) {
        ++shift;
    }
    const uint32_t max = Mask >> shift;
    return static_cast<int>(((Pixel & Mask) >> shift) * 255 / max);
}

// Holds the device and everything loaded into it for the whole run. Models and textures are loaded
// first; then each picture is one Begin, the caller's own render states and draws, and one End,
// which writes the file.
class TSheet {
  public:
    TSheet(const std::string& DataDir, const std::string& OutDir) : FOut(OutDir) {
        FForm = std::make_unique<TSheetForm>();
        FDX = FForm->DX;
        FDX->UseZBuffer = true;
        FDX->PathImages = DataDir + "/images/";
        FDX->Path3DxFiles = DataDir + "/3dobjects/";
        FDX->StartAll();
        if (!FDX->Active() || !FDX->D3DDeviceObject) {
            throw std::runtime_error("the 3D device did not start");
        }
        // Borrowed without a reference: the pointer is good only until StopAll in the destructor.
        FDevice = FDX->D3DDeviceObject.Get();
    }
    // Textures and models were started against FDX, so they go before it is stopped. Left to the
    // normal member destruction they would go only after this body, when the device is already
    // down.
    ~TSheet() {
        FTextures.clear();
        FModels.clear();
        FDX->StopAll();
    }

    // The sheet keeps ownership. The returned pointer stays good when more models are loaded,
    // because the vector moves only the unique_ptrs and not the models themselves. The file name
    // and the resource flag are set before Start.
    TWDirect3DxFile* Load(const std::string& Name, bool AutoLoad) {
        FModels.push_back(std::make_unique<TWDirect3DxFile>(nullptr));
        TWDirect3DxFile* model = FModels.back().get();
        model->AutoLoadResources = AutoLoad;
        model->WriteXFile(Name);
        model->Start(FDX);
        return model;
    }
    IDirectDrawSurface7* Texture(const std::string& Name, Td3dTextr Flags) {
        FTextures.push_back(std::make_unique<TWDirect3DTexture>(nullptr));
        TWDirect3DTexture* texture = FTextures.back().get();
        texture->Image = Name;
        texture->Flags = Flags;
        texture->Start(FDX);
        // This local reference is dropped on return, so the caller gets a borrowed pointer that
        // relies on the texture object kept in FTextures. It must not be released by the caller.
        ComPtr<IDirectDrawSurface7> surface;
        texture->GetSurface(surface);
        return surface.Get();
    }

    // The game's start-form light: warm white from the upper left, plus its
    // grey ambient part.
    void GameLight() {
        D3DLIGHT7 light{};
        light.dltType = D3DLIGHT_DIRECTIONAL;
        light.dcvDiffuse = {158 / 255.0f, 139 / 255.0f, 128 / 255.0f, 0};
        light.dcvSpecular = {0, 128 / 255.0f, 173 / 255.0f, 0};
        light.dcvAmbient = {79 / 255.0f, 79 / 255.0f, 79 / 255.0f, 0};
        // The direction is the way the light travels: toward +x and down, so faces turned to -x
        // and upward are the bright ones.
        light.dvDirection = VectorNormalize(MakeVector(1, -1, 0));
        light.dvRange = 1.8439089e18f;
        FDevice->SetLight(0, &light);
        FDevice->LightEnable(0, 1);
    }

    // Sets up the camera, resets the states, clears the surface and opens the scene. Callers set
    // culling, blending and textures after this call, since states set earlier could be
    // overwritten by the defaults. Each Begin needs its End before the next one.
    void Begin(const TView& View, float Fov, float Near, float Far, D3DCOLOR Clear) {
        D3DVIEWPORT7 viewport{};
        viewport.dwWidth = kWidth;
        viewport.dwHeight = kHeight;
        viewport.dvMaxZ = 1;
        FDevice->SetViewport(&viewport);
        TD3DVector up = MakeVector(0, 1, 0);
        const TD3DVector d = MakeVector(View.Target.x - View.Eye.x, View.Target.y - View.Eye.y,
                                        View.Target.z - View.Eye.z);
        // A view straight up or down runs parallel to the usual up vector, which leaves the
        // sideways axis undefined, so z serves as up instead. The top view of the shadow has d =
        // (0, -600, 0), and 0 < 0.6 selects z; its front view has |d.z| = 420 against about 0.05
        // and keeps y.
        if (std::fabs(d.x) + std::fabs(d.z) < 1e-3f * std::fabs(d.y)) {
            up = MakeVector(0, 0, 1);
        }
        TD3DMatrix view;
        MakeLookAtMatrix(view, View.Eye, View.Target, up);
        TD3DMatrix projection;
        MakePerspectiveMatrix(projection, Fov, static_cast<float>(kHeight) / kWidth, Near, Far);
        FDevice->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        FDevice->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        // Vertices are taken as world coordinates unless a draw sets another matrix.
        TD3DMatrix world = IdentityMatrix;
        FDevice->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
        FDX->SetDefaultRenderStates();
        FDevice->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
        GameLight();
        // Depth is cleared to 1, the far end, so nothing from the previous view can hide this one.
        FDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Clear, 1.0f, 0);
        FDevice->BeginScene();
    }
    void End(const std::string& Name) {
        // The scene is closed before Save locks the surface, so that drawing is finished when the
        // pixels are read.
        FDevice->EndScene();
        Save(FOut + "/" + Name + ".ppm");
    }

    // An indexed triangle list of a node's own arrays, as the game draws its
    // world meshes.
    void DrawNode(TCD3DFileObject* Node) {
        // Callers pass the result of FindNode straight in. A missing or empty mesh is reported and
        // skipped, and the picture is still written without it.
        if (Node == nullptr || Node->NumVertices == 0) {
            std::fprintf(stderr, "missing mesh\n");
            return;
        }
        // D3DFVF_VERTEX means position, normal and one pair of texture coordinates, so the node's
        // vertices must have that layout. The node's own matrix is not applied here.
        FDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, Node->Vertices.Data(),
                                      Node->NumVertices, Node->Indices.Data(),
                                      Node->FilledIndices(), 0);
    }

    IDirect3DDevice7* Device() const { return FDevice; }
    TWDirectX* DX() const { return FDX; }

  private:
    // Copies the surface into a binary PPM: a short text header, then three bytes per pixel, rows
    // from the top. The channel masks come from the surface description, so the pixel format is
    // not fixed here.
    void Save(const std::string& Path) {
        IDirectDrawSurface7* surface = FDX->RenderSurface->DDSurface();
        DDSURFACEDESC2 d;
        ClearSurfaceDesc(d, 0, 0);
        if (surface->Lock(nullptr, &d, 0, nullptr) != DD_OK || d.lpSurface == nullptr) {
            throw std::runtime_error("cannot lock the render surface");
        }
        const int bytes = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount / 8);
        std::string out =
            "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        for (int y = 0; y < kHeight && y < static_cast<int>(d.dwHeight); ++y) {
            for (int x = 0; x < kWidth && x < static_cast<int>(d.dwWidth); ++x) {
                // Zeroed first because a 16 or 24 bit pixel fills only the low bytes. Rows are
                // stepped by lPitch, which can be larger than width times bytes.
                uint32_t p = 0;
                std::memcpy(&p, static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes,
                            static_cast<size_t>(bytes));
                out += static_cast<char>(Channel(p, d.ddpfPixelFormat.dwRBitMask));
                out += static_cast<char>(Channel(p, d.ddpfPixelFormat.dwGBitMask));
                out += static_cast<char>(Channel(p, d.ddpfPixelFormat.dwBBitMask));
            }
        }
        surface->Unlock(nullptr);
        // Binary mode matters: a newline translation would corrupt pixel bytes that happen to
        // equal 10.
        std::ofstream f(Path, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f) {
            throw std::runtime_error("cannot write " + Path);
        }
        std::printf("%s\n", Path.c_str());
    }

    std::string FOut;
    std::unique_ptr<TSheetForm> FForm;
    TWDirectX* FDX = nullptr;
    IDirect3DDevice7* FDevice = nullptr;
    std::vector<std::unique_ptr<TWDirect3DxFile>> FModels;
    std::vector<std::unique_ptr<TWDirect3DTexture>> FTextures;
};

// Front, side and three-quarter above around a point, at a distance.
std::vector<TView> AroundViews(TD3DVector Centre, float Distance) {
    // For a centre at y 55 and a distance of 320 the front eye is (0, 93.4, 320) and the
    // three-quarter eye (192, 231, 192). The factors 0.6, 0.55 and 0.6 keep that last one about as
    // far away as the others, so the model appears at a similar size.
    const float c = Centre.y;
    return {
        {"front", MakeVector(Centre.x, c + Distance * 0.12f, Centre.z + Distance), Centre},
        {"side", MakeVector(Centre.x + Distance, c + Distance * 0.12f, Centre.z), Centre},
        {"threequarter",
         MakeVector(Centre.x + Distance * 0.6f, c + Distance * 0.55f, Centre.z + Distance * 0.6f),
         Centre}};
}

constexpr D3DCOLOR kGameClear = 0xFFB8B8B8;

// What the car code does to the wheel frames before every draw: the frame
// keeps its translation, its axle (local z) is turned onto car x, the front
// pair steered by Steer.
void SetWheelFrames(TWDirect3DxFile* Car, float Steer) {
    for (int w = 1; w <= 4; ++w) {
        for (const char* part : {"", "kap1", "kap2"}) {
            // Each wheel has three frames, for instance x3ds_rad1, x3ds_rad1kap1 and
            // x3ds_rad1kap2. All three get the same turn so that they stay together; a missing one
            // is reported and the rest are still set.
            TCD3DFileObject* node = Car->FindNode("x3ds_rad" + std::to_string(w) + part);
            if (node == nullptr) {
                std::fprintf(stderr, "auto1.x: no frame x3ds_rad%d%s\n", w, part);
                continue;
            }
            TD3DMatrix* m = node->MatrixPtr();
            // The translation is copied out before the product overwrites the matrix. The old
            // rotation is discarded, not added to.
            const TD3DVector t = MakeVector(m->_41, m->_42, m->_43);
            TD3DMatrix turn;
            // With Steer 0.3, wheels 1 and 2 turn by about 1.87 radians and wheels 3 and 4 by
            // about 1.57.
            MakeRotationY(turn, (w <= 2 ? Steer : 0) + kPi / 2);
            TD3DMatrix move;
            MakeTranslation(t, move);
            MultiplyMatrices(move, turn, *m);
        }
    }
}

void Car(TSheet& Sheet, TWDirect3DxFile* Car, const std::string& Name) {
    // This changes the model itself, so the wheels are still steered when Shadow draws the same
    // car later.
    SetWheelFrames(Car, 0.3f);
    for (const TView& v : AroundViews(MakeVector(0, 55, 0), 320)) {
        Sheet.Begin(v, 1.0f, 10, 5000, kGameClear);
        Sheet.Device()->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
        Car->DrawModel();
        Sheet.End(Name + "_" + v.Name);
    }
}

// The shadow as DrawCar puts it: stretched, moved, 2 above flat ground, black
// at 0.6 alpha with ONE / SRCALPHA; the car drawn over it to show the fit.
void Shadow(TSheet& Sheet, TWDirect3DxFile* ShadowModel, TWDirect3DxFile* Car) {
    ShadowModel->ScaleMeshes(MakeVector(130, 1, 170));
    TCD3DFileObject* node = ShadowModel->FindNode("Rechteck01");
    if (node == nullptr) {
        std::fprintf(stderr, "schatten.x: no Rechteck01\n");
        return;
    }
    // Done once, outside the view loops, because the x and z offsets add up with every pass. The
    // offsets come after the stretch so that they are not scaled with it, and y is assigned rather
    // than added, which makes the mesh flat.
    for (uint32_t i = 0; i < node->NumVertices; ++i) {
        node->Vertices[i].x += -5;
        node->Vertices[i].z += 10;
        node->Vertices[i].y = 2;
    }
    IDirect3DDevice7* dev = Sheet.Device();
    for (int withCar = 0; withCar < 2; ++withCar) {
        std::vector<TView> views = AroundViews(MakeVector(0, 30, 0), 420);
        views.push_back({"top", MakeVector(0, 600, 0), MakeVector(0, 0, 0)});
        for (const TView& v : views) {
            Sheet.Begin(v, 1.0f, 10, 5000, kGameClear);
            dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
            // The car goes first: the shadow is blended with whatever is already on the surface.
            if (withCar != 0) {
                Car->DrawModel();
            }
            // Drawing the car may leave a texture bound, and the shadow is meant to be plain.
            dev->SetTexture(0, nullptr);
            Sheet.DX()->ApplyMaterialAlpha(0, 0, 0, 0.6f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            // The result is source + destination * source alpha. With a black source at alpha 0.6
            // the background level 184 drops to about 110.
            dev->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
            dev->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
            Sheet.DrawNode(node);
            dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
            Sheet.End(std::string(withCar != 0 ? "schatten_car_" : "schatten_") + v.Name);
        }
    }
}

void Arrow(TSheet& Sheet, TWDirect3DxFile* Model) {
    TCD3DFileObject* node = Model->FindNode("pfeil");
    IDirect3DDevice7* dev = Sheet.Device();
    std::vector<TView> views = AroundViews(MakeVector(0, 0, 0), 220);
    // As the chase camera sees it: from behind and above, the tip away.
    views.push_back({"chase", MakeVector(0, 120, -260), MakeVector(0, 0, 40)});
    for (const TView& v : views) {
        Sheet.Begin(v, 1.0f, 10, 5000, kGameClear);
        dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
        dev->SetTexture(0, nullptr);
        Sheet.DX()->ApplyMaterial(1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        Sheet.DrawNode(node);
        Sheet.End(std::string("pfeil_") + v.Name);
    }
}

void Gate(TSheet& Sheet, TWDirect3DxFile* Model) {
    Model->ScaleMeshes(MakeVector(4, 4, 4));
    IDirectDrawSurface7* grid = Sheet.Texture("torgitter.bmp", d3dTRANSPARENTBLACK);
    IDirectDrawSurface7* top = Sheet.Texture("toroben.bmp", d3dTRANSPARENTBLACK);
    IDirect3DDevice7* dev = Sheet.Device();
    for (const TView& v : AroundViews(MakeVector(0, 330, 0), 1900)) {
        Sheet.Begin(v, 1.0f, 50, 25000, kGameClear);
        dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Pixels with alpha below 8 of 255 are dropped entirely, so the see-through parts of the
        // textures leave no depth behind to hide what is drawn later. The rest is mixed by its
        // alpha.
        dev->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
        dev->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
        dev->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        // Both sides of the gate's faces are drawn, so no view loses a part to its winding.
        dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        dev->SetTexture(0, grid);
        Sheet.DX()->ApplyMaterial(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        Sheet.DrawNode(Model->FindNode("torl"));
        Sheet.DrawNode(Model->FindNode("torr"));
        dev->SetTexture(0, top);
        Sheet.DX()->ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0.3f, 0.3f, 0.3f, 40);
        Sheet.DrawNode(Model->FindNode("toro"));
        Sheet.End(std::string("tor_") + v.Name);
    }
}

// From inside, where the camera stands: up, toward the horizon, and between.
void Sky(TSheet& Sheet, TWDirect3DxFile* Model) {
    Model->ScaleMeshes(MakeVector(3000, 1000, 3000));
    IDirectDrawSurface7* texture = Sheet.Texture("himmel.bmp", 0);
    IDirect3DDevice7* dev = Sheet.Device();
    const TD3DVector eye = MakeVector(0, 1500, 0);
    const TView views[] = {{"up", eye, MakeVector(0, 9000, 0)},
                           {"horizon", eye, MakeVector(10000, 1500, 0)},
                           {"between", eye, MakeVector(0, 6500, 8000)},
                           {"outside", MakeVector(0, 30000, 60000), MakeVector(0, 0, 0)}};
    for (const TView& v : views) {
        const bool outside = std::string(v.Name) == "outside";
        // The outside eye is about 67000 units from the centre, well past the usual far plane of
        // 25000, so that view needs a deeper range.
        Sheet.Begin(v, 1.2f, 50, outside ? 200000.0f : 25000.0f, 0xFF000000);
        // Begin has just switched lighting on; the sky shows its texture without it.
        dev->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
        dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
        dev->SetTexture(0, texture);
        Sheet.DrawNode(Model->FindNode("himmel"));
        Sheet.End(std::string("himmel_") + v.Name);
    }
}

// Prefers the program's own folder if it holds 3dobjects. The error_code form makes a failed
// lookup count as "not there" instead of throwing.
std::string DefaultDataDir(const char* Argv0) {
    const fs::path own = fs::absolute(fs::path(Argv0)).parent_path();
    std::error_code ec;
    if (fs::is_directory(own / "3dobjects", ec)) {
        return own.string();
    }
    return VELMORA_RUN_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [DATADIR]\n", argv[0]);
        return 2;
    }
    // Set before the application and the device start, so it is in place for whatever reads it
    // during start-up; an existing value is replaced.
    setenv("VELMORA_HEADLESS", "1", 1);
    const std::string out = argv[1];
    const std::string data = argc > 2 ? std::string(argv[2]) : DefaultDataDir(argv[0]);
    try {
        std::error_code ec;
        // The error is not examined here: if the folder cannot be made, Save throws on the first
        // picture.
        fs::create_directories(out, ec);
        Application->Initialize();
        // Lives inside the try block, so the device is stopped before a handler prints its
        // message.
        TSheet sheet(data, out);
        // Only the car loads its own resources, since DrawModel draws it whole. For the other
        // models the functions bind the textures and materials by hand.
        TWDirect3DxFile* car = sheet.Load("auto1.x", true);
        Car(sheet, car, "auto1");
        Shadow(sheet, sheet.Load("schatten.x", false), car);
        Arrow(sheet, sheet.Load("pfeil.x", false));
        Gate(sheet, sheet.Load("tor.x", false));
        Sky(sheet, sheet.Load("himmel.x", false));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
