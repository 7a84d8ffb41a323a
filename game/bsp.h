// Unit bsp: the terrain quadtree over the x/z plane and its cache file
// "quadtree.dat". Every node keeps its own copy of the triangles in its square
// with its own de-duplicated vertices, so a node wholly inside the view is one
// draw call. The cache holds the results of the de-duplicating searches, one
// line per triangle corner, so that a later build reads instead of searching.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"

struct TKnoten;
using PKnoten = TKnoten*;

struct TKnoten {
    std::vector<TD3DVertex> Vertices;
    std::vector<uint16_t> Indices;
    int32_t NumVertices = 0;
    int32_t NumIndices = 0;
    TD3DVector BoxMin;
    TD3DVector BoxMax;
    // The four sub-squares, or all four nil. A node owns its children.
    PKnoten Children[4]{};
};

// A node is split into four exactly when it holds more than this many indices.
constexpr int32_t kQuadtreeSplitIndices = 600;

extern PKnoten QuadtreeRoot;
// The list was loaded from the file (read mode) rather than filled (write mode).
extern bool QuadtreeFromFile;
// Lines of QuadtreeList consumed or produced so far.
extern int32_t QuadtreeListPos;
// The cache's lines while a tree is built; nil otherwise.
extern TStringList* QuadtreeList;

void NewNode(PKnoten& Node);
// Releases Node with its whole subtree; Node becomes nil.
void FreeNode(PKnoten& Node);
// The first index whose position equals V's exactly, or -1.
int32_t FindVertex(const std::vector<TD3DVertex>& Vertices, const TD3DVertex& V);

// Raised inside a read-mode build when the cache does not fit the tree being
// built; BuildQuadtree catches it and searches instead.
class EQuadtreeCache : public Exception {
  public:
    using Exception::Exception;
};

// Builds Node for XMin <= x <= XMax, ZMin <= z <= ZMax from the first
// IndexCount indices, then its children (VertexCount is not used). A triangle
// belongs to the square holding its largest x and largest z. In read mode a
// cache line that is not -1 or a vertex of the node with the corner's exact
// position, or a missing line, raises EQuadtreeCache.
void BuildNode(PKnoten& Node, PKnoten& Parent, int32_t XMin, int32_t XMax, int32_t ZMax,
               int32_t ZMin, int32_t Depth, const TD3DVertex* Vertices, const uint16_t* Indices,
               int32_t VertexCount, int32_t IndexCount);

// The whole build over a triangle list, root square +-25600, with the cache at
// CacheFile: read when it exists and fits, else searched and (re)written under
// a temporary name renamed into place. A cache that cannot be written leaves
// the tree built and no file. Releases the previous tree first.
void BuildQuadtree(const std::string& CacheFile, const TD3DVertex* Vertices,
                   const uint16_t* Indices, int32_t VertexCount, int32_t IndexCount);

// Draws Node or its visible parts on the engine's device (triangle list,
// format 0x112); the caller has set the world transform, texture and material.
void DrawNode(PKnoten Node);
// The same walk with the box test and the draw given: Box answers 0 outside,
// 1 partly inside, 2 wholly inside.
using TNodeBoxTest = std::function<int32_t(const TD3DVector& Min, const TD3DVector& Max)>;
using TNodeDraw = std::function<void(const TKnoten& Node)>;
void DrawNode(PKnoten Node, const TNodeBoxTest& Box, const TNodeDraw& Draw);
