// The state the game's units share: the game state, the race globals and
// clocks, the terrain and its lookup, the race world, the six cars, the chase
// camera, and what the start form lends the race. The units' headers include
// this one instead of each other, so that their mutual references stay out of
// the include graph; each unit's own operations live in its own header.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDirectHeader.h"
#include "game/u_heightmap.h"
#include "platform/dxinput/dxinput.h"

class TWDirectX;
class TWDirect3DTexture;
class TWDirect3DxFile;
class TWDirectDrawFlexibleSurface;
class TControl;

// ---- Game state --------------------------------------------------------------------------

enum TGameState : uint8_t {
    gsMenu = 0,       // menu, lobby or results page; no race
    gsCountdown = 1,  // the host pressed start; the countdown runs
    gsWaiting = 2,    // DirectX started and the world built; waiting for "los jetzt"
    gsRejected = 3,   // joined a session whose race had already begun
    gsRacing = 4
};
extern TGameState GameState;

// The program's directory with a trailing backslash; the start form sets it
// when it is created, and the game builds its file paths from it.
extern std::string ExeDir;

// ---- What the start form lends the race ------------------------------------------------------
//
// The form fills these in when it is created; tests fill them in themselves, so
// that the world can be built and drawn without the form. None is owned.
struct TRaceLinks {
    // The form's TWDirectX component.
    TWDirectX* DirectX = nullptr;
    // The form's mip-mapped water and ground textures (t_wasser, t_karte).
    TWDirectDrawFlexibleSurface* WaterTexture = nullptr;
    TWDirectDrawFlexibleSurface* MapTexture = nullptr;

    // The form itself: its client size places the head-up display (640 x 480
    // without a form).
    TControl* Form = nullptr;
    // The session: the local player's id, whether this machine hosts, the name
    // of a player id ("" for an unknown one). Unset: id 0, not hosting, "".
    std::function<uint32_t()> OwnPlayerID;
    std::function<bool()> Hosting;
    std::function<std::string(uint32_t)> PlayerName;
    // The form's PlayerCount: cars 2 up to it are drawn. Unset: 1.
    std::function<int32_t()> PlayerCount;
    // The music player's level, 0..100 (its SetOutputVolume(-1, Level, -1)).
    std::function<void(int32_t Level)> SetMusicLevel;
    // The form's input component, read once a frame: DXInput1.ReadStates,
    // then its CurrentStates. Unset: nothing held.
    std::function<TDXInputStates()> ReadInput;
};
extern TRaceLinks RaceLinks;

uint32_t LinkedOwnPlayerID();
bool LinkedHosting();
std::string LinkedPlayerName(uint32_t ID);
int32_t LinkedPlayerCount();
int32_t LinkedClientWidth();
int32_t LinkedClientHeight();
void LinkedSetMusicLevel(int32_t Level);
TDXInputStates LinkedReadInput();

// ---- The game's message senders, as the race calls them ------------------------------------
//
// Unit u_multiplayer fills these with its senders; tests record through them.
// A send to the local player's own id is handled inside the call, so it may
// change Cars[1] before it returns. Unset: nothing is sent.
struct TRaceSenders {
    // Kind 1 (chat) or 2 (command) to ToID (0 = every other player); with
    // AlsoToSelf the same text is then delivered to this machine.
    std::function<void(const std::string& Text, int32_t Kind, uint32_t ToID, bool AlsoToSelf)>
        SendText;
    // The receiver puts its car at Pos, and stops it with StopCar.
    std::function<void(const TD3DVector& Pos, bool StopCar, uint32_t ToID)> SendPositionFix;
    // The local car's state to every other player; the sender throttles it.
    std::function<void()> SendCarState;
};
extern TRaceSenders RaceSenders;

void LinkedSendText(const std::string& Text, int32_t Kind, uint32_t ToID, bool AlsoToSelf);
void LinkedSendPositionFix(const TD3DVector& Pos, bool StopCar, uint32_t ToID);
void LinkedSendCarState();

// ---- Race globals ----------------------------------------------------------------------------

// Seconds of the last frame.
extern double FrameDelta;
// -2 waiting for "losfahren", -1 the host is sending it, 0..6 running, above 6 stopped.
extern float StartClock;
// Cars held and race time frozen.
extern bool StartLock;
extern bool ReadySent;
extern int32_t ReadyCount;
extern bool CollisionActive;
extern uint32_t WinnerID;
// -1 until the first finish, then seconds since it.
extern float EndClock;
// Finishers in order, with one spare element: the highest index is the count.
extern std::vector<uint32_t> FinishOrder;
extern std::vector<float> FinishTimes;
extern float GameTime;
extern float OwnFinishTime;
// GateOrder[i]: the index into Gates of the i-th gate of a lap.
extern int32_t GateOrder[5];

// ---- Terrain and height lookup ---------------------------------------------------------------
//
// Rebuilt at every race start: BuildHeightTerrain(Terrain), then
// FillTerrainGrid(); only then may HeightAt be called.

// The race's height field.
extern TD3DHeightSurfaceTerrain Terrain;
// Nominal extent of the terrain along x and z in world units (25600 each).
extern float TerrainWidthX;
extern float TerrainWidthZ;
// Lookup cells per axis: 256 div Terrain.StepX for both (64 with the game's step 4).
extern int32_t GridCellsX;
extern int32_t GridCellsZ;
// For lookup cell [a][b], the position in Terrain.Indices of that grid cell's
// six entries; z is stored mirrored (b = 63 - grid row). Cells no grid cell
// fills hold 0.
extern int32_t TerrainGrid[64][64];
// The normal (not normalised) of the triangle the latest HeightAt used; (0, 1, 0)
// when it answered from outside the terrain.
extern TD3DVector TerrainNormal;

// ---- Race world ------------------------------------------------------------------------------

constexpr int32_t kMaxTrees = 100;
constexpr int32_t kGateCount = 5;
// The shadow buffer's room; a longer shadow mesh is cut to it.
constexpr int32_t kShadowMaxVertices = 82;

struct TGate {
    TD3DVector Position;
    float Angle = 0;
    // RotY(Angle), then the move to Position.
    TD3DMatrix World{};
};

struct TTree {
    // Kind 0..2, the index into TreeTextures.
    int32_t TextureIndex = 0;
    TD3DVector Position;
    // Written by the scene each time the tree is drawn.
    TD3DMatrix World{};
};

extern TD3DMatrix ProjectionMatrix;
extern TEngineXObject XObjectHolder;
extern TGeometry ShadowMesh;
extern TWDirect3DTexture* TreeTextures[3];
extern TD3DLVertex TreeQuadVertices[8];
extern uint16_t TreeQuadIndices[12];
// Records past the trees a set-up placed keep their earlier contents and
// are drawn and collided with like the others.
extern TTree Trees[kMaxTrees];
extern TD3DVector TreeBox[12];
extern TGeometry ArrowMesh;
// The local car's next gate, 100 units up.
extern TD3DVector ArrowTarget;
extern TGate Gates[kGateCount];
extern TGeometry GateMeshLeft;
extern TGeometry GateMeshRight;
extern TGeometry GateMeshTop;
extern TWDirect3DTexture* GateTexGrid;
extern TWDirect3DTexture* GateTexTop;
// Two side planes of a gate, three points each, gate space.
extern TD3DVector GatePlanes[6];
// The crossing plane, three points, gate space.
extern TD3DVector GateMidPlane[3];
extern TD3DVector GatePostBoxLeft[12];
extern TD3DVector GatePostBoxRight[12];
extern TGeometry SkyMesh;
extern TWDirect3DTexture* SkyTexture;
extern TD3DLVertex WaterQuad[4];
extern TOverlayImage SpeedOverlay;
extern TOverlayImage TimeOverlay;
extern TOverlayImage EmptyOverlay;
// The surface registry's run and the device the world's textures and models
// were made on; a DirectX restart changes them (see RestoreWorldDevice).
extern uint32_t WorldRegistryRun;
extern void* WorldDevice;
// Form client size - 640 x 480, for the head-up display's placement.
extern int32_t HudOffsetX;
extern int32_t HudOffsetY;

// ---- Cars ------------------------------------------------------------------------------------

struct TCar {
    // Owner of the slot; 0 = free.
    uint32_t PlayerID = 0;
    // "auto1.x"; a reference, made by InitCar.
    TWDirect3DxFile* Model = nullptr;
    // Tenths of world units per second along the heading; negative reverses.
    float Speed = 0;
    TD3DVector LastGoodPosition;
    // Centre of the car's underside, on the terrain.
    TD3DVector Position;
    float Reserved1 = 0;
    // Front-wheel angle, -pi/6..pi/6; positive turns right.
    float Steer = 0;
    // Rolling angle of the wheels, [0, 2 pi).
    float WheelSpin = 0;
    float Pitch = 0;
    // About world y; 0 faces +z; not wrapped.
    float Heading = 0;
    float Roll = 0;
    TD3DVector Push;
    // Displacement of the last frame.
    TD3DVector Velocity;
    uint32_t Reserved2 = 0;
    // Car space: x right, y up, z forward; the box order of every collision box.
    TD3DVector CollisionPoints[12];
    float GateSide[kGateCount]{};
    // Position 0..4 in GateOrder of the gate to pass next.
    int32_t NextGate = 0;
    int32_t GatesPassed = 0;
    bool Finished = false;
    bool FramesDirty = false;
    TD3DMatrix World{};
    // A remote car-state message has claimed the slot.
    bool InUse = false;
};

// Slots 1..6; slot 1 is the car driven on this machine, element 0 is unused.
extern TCar Cars[7];
// True for slot 1 and for a slot with a player.
bool CarActive(int32_t Slot);

// x = pitch target, z = roll target of the local car.
extern TD3DVector TiltTarget;
// The local car's speed limit (100 at start-up).
extern float MaxSpeed;

// ---- Chase camera ----------------------------------------------------------------------------

extern TD3DVector CamTarget;
extern TD3DVector CamEye;
extern TD3DMatrix ViewMatrix;
