// Unit render: the scene passes. Each pass sets back the states it changes, so
// every pass and the next frame find lighting on, culling counter-clockwise,
// alpha test and blending off and the linear magnification filter.
#include <cmath>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/surface_components.h"
#include "dxlayer/WDX/wdirectx.h"
#include "game/bsp.h"
#include "game/cars.h"
#include "game/render.h"
#include "game/spiel.h"
#include "platform/win/timing.h"

namespace {

constexpr float kPi = 3.14159265358979f;

IDirect3DDevice7* Device() {
    return Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
}

// The Direct3D 7 call takes a non-const pointer but only reads the matrix, hence the cast.
void SetWorld(IDirect3DDevice7* device, const TD3DMatrix& m) {
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, const_cast<TD3DMatrix*>(&m));
}

// A null texture binds no texture at all, so the previous pass's image cannot carry over into this
// one.
void SetTexture(IDirect3DDevice7* device, TWDirect3DTexture* texture) {
    ComPtr<IDirectDrawSurface7> surface;
    if (texture != nullptr) {
        texture->GetSurface(surface);
    }
    device->SetTexture(0, surface.Get());
}

void SetTexture(IDirect3DDevice7* device, TWDirectDrawFlexibleSurface* texture) {
    TWDirectDrawBasicSurface* top = texture != nullptr ? texture->BasicSurface(0) : nullptr;
    device->SetTexture(0, top != nullptr ? top->DDSurface() : nullptr);
}

void DrawMesh(IDirect3DDevice7* device, TGeometry& mesh) {
    if (mesh.NumIndices == 0 || mesh.NumVertices == 0) {
        return;
    }
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, mesh.Vertices.Data(),
                                 mesh.NumVertices, mesh.Indices.Data(), mesh.NumIndices, 0);
}

// Pixels with alpha below 8 of 255 fail the test and write neither colour nor depth, so the empty
// parts of an image do not hide what is drawn behind them later. Culling is off so that flat
// shapes show from both sides.
void TranslucentStates(IDirect3DDevice7* device) {
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
    device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
}
void OpaqueStates(IDirect3DDevice7* device) {
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
}

}  // namespace

// The rows of M are the images of the mesh's axes: -r, world up and -d, then From as the position.
// Example: From (0, 0, 0), To (0, 0, 10) gives d (0, 0, 1) and r (1, 0, 0), so x and z are both
// negated; the half turn in RenderScene cancels that and the mesh's +z ends up facing the target.
// From and To must differ horizontally, since u shrinks to zero for a target straight above.
void BuildArrowMatrix(const TD3DVector& From, const TD3DVector& To, TD3DMatrix& M) {
    const TD3DVector d = VectorNormalize(VectorSubtract(To, From));
    const TD3DVector up = MakeVector(0, 1, 0);
    const TD3DVector u = VectorNormalize(VectorSubtract(up, VectorScale(d, VectorDot(up, d))));
    const TD3DVector r = VectorCross(u, d);
    M = TD3DMatrix{};
    M._11 = -r.x;
    M._12 = -r.y;
    M._13 = -r.z;
    M._22 = 1;
    M._31 = -d.x;
    M._32 = -d.y;
    M._33 = -d.z;
    M._41 = From.x;
    M._42 = From.y;
    M._43 = From.z;
    M._44 = 1;
}

void DrawTrees() {
    IDirect3DDevice7* device = Device();
    if (device == nullptr) {
        return;
    }
    // The tree vertices carry their own colours (D3DFVF_LVERTEX) and no normals, so lighting has
    // to be off. OpaqueStates does not touch it, which is why it is switched back on separately at
    // the end.
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
    TranslucentStates(device);
    for (TTree& tree : Trees) {
        // The box stands on the tree's position, 640 wide and 800 high. A tree outside the view is
        // skipped before its World matrix is rebuilt.
        const TD3DVector boxMin = VectorAdd(tree.Position, MakeVector(-320, 0, -320));
        const TD3DVector boxMax = VectorAdd(tree.Position, MakeVector(320, 800, 320));
        if (BoxInFrustum(boxMin, boxMax) == 0) {
            continue;
        }
        MakeTranslation(tree.Position, tree.World);
        // An index outside 0 to 2 falls back to the first texture, so 3 or -1 cannot read past
        // TreeTextures.
        const int32_t kind =
            tree.TextureIndex >= 0 && tree.TextureIndex < 3 ? tree.TextureIndex : 0;
        SetTexture(device, TreeTextures[kind]);
        SetWorld(device, tree.World);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, TreeQuadVertices, 8,
                                     TreeQuadIndices, 12, 0);
    }
    OpaqueStates(device);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
}

void DrawGates() {
    IDirect3DDevice7* device = Device();
    if (device == nullptr) {
        return;
    }
    TranslucentStates(device);
    for (TGate& gate : Gates) {
        const TD3DVector boxMin = VectorAdd(gate.Position, MakeVector(-600, 0, -600));
        const TD3DVector boxMax = VectorAdd(gate.Position, MakeVector(600, 700, 600));
        if (BoxInFrustum(boxMin, boxMax) == 0) {
            continue;
        }
        TD3DMatrix rotation, translation;
        MakeRotationY(rotation, gate.Angle);
        MakeTranslation(gate.Position, translation);
        // The rotation has to act on the mesh before the translation, so that the gate turns on
        // its own spot and does not swing around the world's origin.
        MultiplyMatrices(translation, rotation, gate.World);
        SetTexture(device, GateTexGrid);
        // Set again for each gate, because the top part of the gate before left its own material
        // in force.
        Engine->ApplyMaterial(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        SetWorld(device, gate.World);
        DrawMesh(device, GateMeshLeft);
        DrawMesh(device, GateMeshRight);
        SetTexture(device, GateTexTop);
        Engine->ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0.3f, 0.3f, 0.3f, 40);
        DrawMesh(device, GateMeshTop);
    }
    OpaqueStates(device);
}

void RenderScene() {
    if (Engine == nullptr || !Engine->Active()) {
        return;
    }
    // This comes before the device is fetched: after a DirectX restart a pointer taken earlier
    // could belong to the old device.
    if (WorldDeviceLost()) {
        RestoreWorldDevice();
    }
    IDirect3DDevice7* device = Device();
    if (device == nullptr) {
        return;
    }
    Engine->ClearViewPort(0xB8B8B8);
    device->BeginScene();

    // Sky, turning slowly about the camera.
    TD3DMatrix rotation, translation, world;
    // The tick count is large: the products are taken in double precision.
    MakeRotationY(rotation, static_cast<float>(GetTickCount() * 0.00003));
    // The sky follows the camera in x and z only, so driving never brings its edge nearer. At
    // 0.00003 radians per millisecond one turn takes about 209 seconds.
    MakeTranslation(MakeVector(CamEye.x, 0, CamEye.z), translation);
    MultiplyMatrices(translation, rotation, world);
    SetWorld(device, world);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
    SetTexture(device, SkyTexture);
    DrawMesh(device, SkyMesh);

    // Water, circling with radius 100.
    const float s = static_cast<float>(std::sin(GetTickCount() * 0.002) * 100);
    // One circle takes about 3.1 seconds (2 pi / 0.002 milliseconds).
    const float c = static_cast<float>(std::cos(GetTickCount() * 0.002) * 100);
    const float xs[4] = {-30000 + s, -30000 + s, 30000 + s, 30000 + s};
    // Corner order of a triangle strip: z alternates while x changes after two corners, so the two
    // triangles share the diagonal and fill the square.
    const float zs[4] = {-30000 + c, 30000 + c, -30000 + c, 30000 + c};
    // Only x and z are rewritten; height, colour and texture coordinates stay as they were set up,
    // so the image moves along with the corners.
    for (int i = 0; i < 4; ++i) {
        WaterQuad[i].x = xs[i];
        WaterQuad[i].z = zs[i];
    }
    SetWorld(device, IdentityMatrix);
    SetTexture(device, RaceLinks.WaterTexture);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, WaterQuad, 4, 0);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);

    // Terrain.
    SetWorld(device, IdentityMatrix);
    SetTexture(device, RaceLinks.MapTexture);
    Engine->ApplyMaterial(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0);
    DrawNode(QuadtreeRoot);

    DrawCar(Cars[1]);
    // The local car is drawn in any case, the others by player count: a count of 3 draws slots 2
    // and 3. The second bound keeps k inside Cars.
    for (int32_t k = 2; k <= LinkedPlayerCount() && k <= 6; ++k) {
        DrawCar(Cars[k]);
    }
    // Trees and gates blend with what is already in the frame, so they come after sky, water,
    // terrain and cars.
    DrawTrees();
    DrawGates();

    // The direction arrow above and behind the local car.
    TD3DVector from;
    // The offset is in the car's own space, so the arrow's place turns with the car.
    TransformPoint(MakeVector(0, 100, -70), Cars[1].World, from);
    TD3DMatrix arrow, halfTurn;
    BuildArrowMatrix(from, ArrowTarget, arrow);
    MakeRotationY(halfTurn, kPi);
    MultiplyMatrices(arrow, halfTurn, world);
    SetWorld(device, world);
    device->SetTexture(0, nullptr);
    Engine->ApplyMaterial(1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    DrawMesh(device, ArrowMesh);

    // The head-up display's images.
    HudOffsetX = LinkedClientWidth() - 640;
    // The offsets are what the client area has beyond 640 x 480. At 800 x 600 they are 160 and
    // 120, which puts the speed image at (579, 571) and its far corner exactly at (800, 600).
    // ComposeHud reads the same values, so they must be set before DrawHud runs.
    HudOffsetY = LinkedClientHeight() - 480;
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
    device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    DrawOverlayImage(SpeedOverlay, HudOffsetX + 419, HudOffsetY + 451, 221, 29, 255);
    DrawOverlayImage(TimeOverlay, 0, HudOffsetY + 451, 221, 29, 255);
    device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
    // Lies behind the player list of ComposeHud: it spans y 30 to 165, and the sixth name starts
    // at 128.
    DrawOverlayImage(EmptyOverlay, HudOffsetX + 455, 30, 153, 135, 30);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);

    device->EndScene();
}
