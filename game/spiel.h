// Unit spiel: the race itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "game/race_state.h"
#include "game/u_heightmap.h"

class TBitmap;

// ---- Height lookup ---------------------------------------------------------

// Fills TerrainWidthX/Z, GridCellsX/Z and TerrainGrid from the built Terrain.
// Cells that would land outside TerrainGrid (only with steps other than 4) are
// left out.
void FillTerrainGrid();

// The terrain height under world point (X, Z), in constant time; leaves the
// triangle's normal in TerrainNormal. Outside |X|, |Z| < 12400, for a
// non-finite coordinate, or where the lookup finds no usable cell it answers 0
// with TerrainNormal (0, 1, 0).
float HeightAt(float X, float Z);

// ---- Race world set-up ------------------------------------------------------
//
// BuildWorld runs once per race start, after TWDirectX.StartAll (RaceLinks.DirectX
// started, ExeDir and GateOrder set). The steps that need no device are the
// plain functions after it.

void BuildWorld();

// The race's projection: field of view pi/4, aspect pi/4, near 50, far 25000.
void MakeRaceProjection(TD3DMatrix& M);
// The tree billboard and its indices, TreeBox, GatePlanes, GateMidPlane, the
// post boxes and WaterQuad.
void DefineWorldShapes();
// Trees from the tree map, column by column: at most kMaxTrees (later marks are
// ignored), and only pixels inside the map are read (a smaller map has no
// marks beyond its edges). Records past the placed trees keep their contents.
void PlaceTrees(const TBitmap& Map);
// The five gates on the terrain with their World matrices; Cars[1].NextGate
// and ArrowTarget from GateOrder.
void PlaceGates();
// Moves the shadow mesh's vertices by (-5, +5, +10).
void OffsetShadowMesh(TGeometry& Mesh);
// Cuts a mesh longer than the shadow buffer to kShadowMaxVertices vertices and
// drops the triangles that reach past them. False when it had to cut.
bool BoundShadowMesh(TGeometry& Mesh);

// After a DirectX restart during a race (focus regained in full screen, the
// window resized or restored) the new device lacks the projection and the
// engine's states, and the world's textures, overlays and car models lost
// their surfaces; the geometry and the race state are still valid. This
// repeats exactly those device-bound steps, leaving cars, camera and terrain
// alone. RenderScene calls it itself when it finds the registry run or the
// device changed since the set-up.
void RestoreWorldDevice();
// True when the engine's registry run or device differs from the world's.
bool WorldDeviceLost();
// Releases the world's models, textures, overlays and quadtree while their
// TWDirectX still lives (the next BuildWorld would otherwise release them
// through it); for the program's end and for tests.
void FreeWorld();

// ---- Head-up display --------------------------------------------------------

// Minutes and seconds of the time within the hour, "mm:ss"; the minutes come
// from the rounded total (59.5 s gives 01:00).
std::string FormatGameTime(float Seconds);

// One text of the display: its top-left corner, font height and colour.
struct THudText {
    int32_t X = 0;
    int32_t Y = 0;
    std::string Text;
    int32_t FontHeight = 0;
    uint32_t Color = 0;
};
struct THudFrame {
    std::vector<THudText> Texts;
    // The music levels set in this frame, in order.
    std::vector<int32_t> MusicLevels;
};
// Measures Text in the "verdana" font of the given height.
using THudTextWidth = std::function<int32_t(const std::string& Text, int32_t FontHeight)>;
// What DrawHud writes this frame, from the cars, the race globals, HudOffsetX/Y
// and the session's names. A winner whose name the session no longer knows
// gets no winner line; the end countdown still shows.
THudFrame ComposeHud(const THudTextWidth& TextWidth);
// ComposeHud onto the render surface's canvas (clear brush), the music levels
// to the player, then the canvas's device context given back.
void DrawHud();

// ---- Race frame -------------------------------------------------------------

// One frame of the race while GameState is gsRacing: the local car, the scene,
// the head-up display, the rules below, then the present or the race end.
void GameFrame();
// The handshake ("spielbereit", the host's "losfahren"), the start clock, the
// finish detection and the end clock, for one frame of FrameDelta seconds.
// True when the race is over (EndRace is then due, and nothing is presented).
bool RaceFrameRules();
// Back to the lobby with the results page shown; the host tells everybody,
// the players it turned away included.
void EndRace();
