/*
 * Holds the state that the race's movement, drawing and rules share as plain globals: clocks and
 * finish lists, car slots, and the meshes, textures and matrices of the scene. Calls that leave
 * the race go through the Linked functions, which test a hook or the form first and, when it is
 * unset, answer with a fallback or do nothing. Race code can therefore run with no session or
 * window attached.
 */
#include "game/race_state.h"
#include "platform/vcl/controls.h"

TGameState GameState = gsMenu;
std::string ExeDir;
TRaceLinks RaceLinks;

uint32_t LinkedOwnPlayerID() {
    return RaceLinks.OwnPlayerID ? RaceLinks.OwnPlayerID() : 0;
}
bool LinkedHosting() {
    return RaceLinks.Hosting ? RaceLinks.Hosting() : false;
}
std::string LinkedPlayerName(uint32_t ID) {
    return RaceLinks.PlayerName ? RaceLinks.PlayerName(ID) : std::string();
}
int32_t LinkedPlayerCount() {
    return RaceLinks.PlayerCount ? RaceLinks.PlayerCount() : 1;
}
int32_t LinkedClientWidth() {
    return RaceLinks.Form != nullptr ? RaceLinks.Form->ClientWidth() : 640;
}
int32_t LinkedClientHeight() {
    return RaceLinks.Form != nullptr ? RaceLinks.Form->ClientHeight() : 480;
}
void LinkedSetMusicLevel(int32_t Level) {
    if (RaceLinks.SetMusicLevel) {
        RaceLinks.SetMusicLevel(Level);
    }
}
TDXInputStates LinkedReadInput() {
    return RaceLinks.ReadInput ? RaceLinks.ReadInput() : 0;
}

TRaceSenders RaceSenders;
void LinkedSendText(const std::string& Text, int32_t Kind, uint32_t ToID, bool AlsoToSelf) {
    if (RaceSenders.SendText) {
        RaceSenders.SendText(Text, Kind, ToID, AlsoToSelf);
    }
}
void LinkedSendPositionFix(const TD3DVector& Pos, bool StopCar, uint32_t ToID) {
    if (RaceSenders.SendPositionFix) {
        RaceSenders.SendPositionFix(Pos, StopCar, ToID);
    }
}
void LinkedSendCarState() {
    if (RaceSenders.SendCarState) {
        RaceSenders.SendCarState();
    }
}

double FrameDelta = 0;
// Below -1 the host still waits for the players, -1 means the start message is out, and from 0 on
// RaceFrameRules counts seconds until just past 6.
float StartClock = 0;
bool StartLock = false;
bool ReadySent = false;
int32_t ReadyCount = 0;
bool CollisionActive = false;
uint32_t WinnerID = 0;
float EndClock = 0;
// Ends in a placeholder 0 that the next finisher overwrites, as FinishTimes does; both need that
// one entry before the first finish.
std::vector<uint32_t> FinishOrder;
std::vector<float> FinishTimes;
float GameTime = 0;
float OwnFinishTime = 0;
int32_t GateOrder[5]{};

TD3DHeightSurfaceTerrain Terrain;
float TerrainWidthX = 0;
float TerrainWidthZ = 0;
int32_t GridCellsX = 0;
int32_t GridCellsZ = 0;
int32_t TerrainGrid[64][64]{};
TD3DVector TerrainNormal;

TD3DMatrix ProjectionMatrix{};
TEngineXObject XObjectHolder;
TGeometry ShadowMesh;
TWDirect3DTexture* TreeTextures[3]{};
TD3DLVertex TreeQuadVertices[8];
uint16_t TreeQuadIndices[12]{};
TTree Trees[kMaxTrees];
TD3DVector TreeBox[12];
TGeometry ArrowMesh;
TD3DVector ArrowTarget;
TGate Gates[kGateCount];
TGeometry GateMeshLeft;
TGeometry GateMeshRight;
TGeometry GateMeshTop;
TWDirect3DTexture* GateTexGrid = nullptr;
TWDirect3DTexture* GateTexTop = nullptr;
TD3DVector GatePlanes[6];
TD3DVector GateMidPlane[3];
TD3DVector GatePostBoxLeft[12];
TD3DVector GatePostBoxRight[12];
TGeometry SkyMesh;
TWDirect3DTexture* SkyTexture = nullptr;
TD3DLVertex WaterQuad[4];
TOverlayImage SpeedOverlay;
TOverlayImage TimeOverlay;
TOverlayImage EmptyOverlay;
uint32_t WorldRegistryRun = 0;
void* WorldDevice = nullptr;
int32_t HudOffsetX = 0;
int32_t HudOffsetY = 0;

TCar Cars[7];
// Slot 1 is the local car and counts even without a PlayerID; the range test runs before Cars is
// indexed.
bool CarActive(int32_t Slot) {
    return Slot == 1 || (Slot >= 1 && Slot <= 6 && Cars[Slot].PlayerID != 0);
}
TD3DVector TiltTarget;
float MaxSpeed = 100.0f;

TD3DVector CamTarget;
TD3DVector CamEye;
TD3DMatrix ViewMatrix{};
