// Unit bsp: building, caching, releasing and drawing the terrain quadtree.
#include <cstdio>
#include <memory>
#include <random>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/wdirectx.h"
#include "game/bsp.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/files.h"

// Sorts the terrain's triangles into a tree of ever smaller squares, each node holding its own
// vertices and indices, and draws the nodes the camera sees. BuildQuadtree either searches for
// shared vertices and records each answer in QuadtreeList, or replays the answers from a cache
// file. The list holds bare numbers, so both modes must visit nodes, triangles and corners in the
// same order, with QuadtreeListPos counting the corners. A replay that does not fit the mesh is
// dropped and the tree is built again by searching. DrawNode later walks the finished tree from
// the top and stops early where it can.
PKnoten QuadtreeRoot = nullptr;
bool QuadtreeFromFile = false;
int32_t QuadtreeListPos = 0;
// Borrowed from the list that BuildQuadtree owns. BuildNode uses it without a null check, so it
// has to run inside BuildQuadtree.
TStringList* QuadtreeList = nullptr;

namespace {

constexpr int32_t kRootHalfSide = 25600;

// Only the position counts. Corners that differ just in normal or texture coordinates become one
// vertex, and the first one stored stands for all of them.
bool SamePosition(const TD3DVertex& a, const TD3DVertex& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A decimal integer, optionally negative, nothing else on the line.
bool ParseCacheLine(const std::string& line, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < line.size() && line[i] == '-') {
        negative = true;
        ++i;
    }
    // Rejects an empty line and a lone minus sign. Nine digits give at most 999999999, which fits
    // an int32_t, so the sum below cannot overflow.
    if (i == line.size() || line.size() - i > 9) {
        return false;
    }
    int32_t v = 0;
    for (; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        v = v * 10 + (line[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The cached answer for the corner V of Node, checked against the node: -1, or
// a vertex already in the node at exactly V's position.
int32_t ReadCachedIndex(const TKnoten& Node, const TD3DVertex& V) {
    if (QuadtreeListPos >= QuadtreeList->Count()) {
        throw EQuadtreeCache("quadtree cache too short");
    }
    int32_t idx = 0;
    if (!ParseCacheLine(QuadtreeList->Get(QuadtreeListPos), idx)) {
        throw EQuadtreeCache("quadtree cache line is not a number");
    }
    // Needs no position check: BuildNode answers -1 by storing the corner itself, so the geometry
    // stays right.
    if (idx == -1) {
        return idx;
    }
    if (idx < 0 || idx >= static_cast<int32_t>(Node.Vertices.size()) ||
        !SamePosition(Node.Vertices[static_cast<size_t>(idx)], V)) {
        throw EQuadtreeCache("quadtree cache names another vertex");
    }
    return idx;
}

// Along each axis the triangle's largest coordinate decides: it must lie within the bounds, while
// the other corners may reach below the minimum. With a split at x = 0, a triangle from -200 to
// 200 goes to the right half only; one from -400 to 0 ends on the split and goes to both halves.
bool Accepted(const TD3DVertex& a, const TD3DVertex& b, const TD3DVertex& c, int32_t XMin,
              int32_t XMax, int32_t ZMax, int32_t ZMin) {
    const float xmin = static_cast<float>(XMin), xmax = static_cast<float>(XMax);
    const float zmin = static_cast<float>(ZMin), zmax = static_cast<float>(ZMax);
    return a.x <= xmax && b.x <= xmax && c.x <= xmax &&
           (a.x >= xmin || b.x >= xmin || c.x >= xmin) && a.z <= zmax && b.z <= zmax &&
           c.z <= zmax && (a.z >= zmin || b.z >= zmin || c.z >= zmin);
}

void BuildTree(const TD3DVertex* Vertices, const uint16_t* Indices, int32_t VertexCount,
               int32_t IndexCount) {
    QuadtreeListPos = 0;
    // Also removes the partial tree left behind when a replay throws midway. The root serves as
    // its own parent below, which works because BuildNode does not read Parent at depth 0.
    FreeNode(QuadtreeRoot);
    BuildNode(QuadtreeRoot, QuadtreeRoot, -kRootHalfSide, kRootHalfSide, kRootHalfSide,
              -kRootHalfSide, 0, Vertices, Indices, VertexCount, IndexCount);
}

// Written beside the cache and renamed over it, so that a crash never leaves
// half a file; the temporary name is this build's own, as two programs started
// from one folder may write at once. An unwritable folder leaves no cache, and
// the race goes on.
void SaveCache(const std::string& CacheFile) {
    static std::random_device entropy;
    const std::string temporary = CacheFile + "." + std::to_string(entropy()) + ".tmp";
    try {
        QuadtreeList->SaveToFile(temporary);
        if (std::rename(ResolvePath(temporary).c_str(), ResolvePath(CacheFile).c_str()) != 0) {
            DeleteFile(temporary);
        }
    } catch (const Exception&) {
        DeleteFile(temporary);
    }
}

}  // namespace

// Overwrites the pointer without freeing it, so Node must not own anything at this point.
void NewNode(PKnoten& Node) {
    Node = new TKnoten();
}

// Children go first, since their pointers live in the node. Node ends up null, so a second call
// does nothing.
void FreeNode(PKnoten& Node) {
    if (Node == nullptr) {
        return;
    }
    for (PKnoten& child : Node->Children) {
        FreeNode(child);
    }
    delete Node;
    Node = nullptr;
}

// A linear search that returns the first match. Run for every corner of every node, it is the work
// that the cache saves.
int32_t FindVertex(const std::vector<TD3DVertex>& Vertices, const TD3DVertex& V) {
    for (size_t i = 0; i < Vertices.size(); ++i) {
        if (SamePosition(Vertices[i], V)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void BuildNode(PKnoten& Node, PKnoten& Parent, int32_t XMin, int32_t XMax, int32_t ZMax,
               int32_t ZMin, int32_t Depth, const TD3DVertex* Vertices, const uint16_t* Indices,
               int32_t /*VertexCount*/, int32_t IndexCount) {
    // The parent's size decides, so a node gets either all four children or none. DrawNode relies
    // on this when it tests only Children[0]. An empty node has no indices and therefore stays a
    // leaf.
    if (Depth > 0 && Parent->NumIndices <= kQuadtreeSplitIndices) {
        return;
    }
    NewNode(Node);
    TKnoten& node = *Node;
    for (int32_t t = 0; t < IndexCount / 3; ++t) {
        const uint16_t* corner = Indices + 3 * t;
        if (!Accepted(Vertices[corner[0]], Vertices[corner[1]], Vertices[corner[2]], XMin, XMax,
                      ZMax, ZMin)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const TD3DVertex& v = Vertices[corner[k]];
            const int32_t idx =
                QuadtreeFromFile ? ReadCachedIndex(node, v) : FindVertex(node.Vertices, v);
            // Example: triangles ABC and ACD give the answers -1 -1 -1 0 2 -1, so the node stores
            // the vertices A B C D and the indices 0 1 2 0 2 3.
            if (idx == -1) {
                node.Vertices.push_back(v);
                node.Indices.push_back(static_cast<uint16_t>(node.Vertices.size() - 1));
            } else {
                node.Indices.push_back(static_cast<uint16_t>(idx));
            }
            if (!QuadtreeFromFile) {
                QuadtreeList->Add(std::to_string(idx));
            }
            ++QuadtreeListPos;
        }
    }
    node.NumIndices = static_cast<int32_t>(node.Indices.size());
    node.NumVertices = static_cast<int32_t>(node.Vertices.size());
    // The box encloses the vertices rather than the square, because accepted triangles may stick
    // out past the lower edges. An empty node has no first vertex to start from and keeps the box
    // it was created with.
    if (node.NumIndices >= 1 && node.NumVertices >= 1) {
        const TD3DVertex& first = node.Vertices[0];
        node.BoxMin = node.BoxMax = MakeVector(first.x, first.y, first.z);
        for (const TD3DVertex& v : node.Vertices) {
            node.BoxMin = MakeVector(std::min(node.BoxMin.x, v.x), std::min(node.BoxMin.y, v.y),
                                     std::min(node.BoxMin.z, v.z));
            node.BoxMax = MakeVector(std::max(node.BoxMax.x, v.x), std::max(node.BoxMax.y, v.y),
                                     std::max(node.BoxMax.z, v.z));
        }
    }
    // The root's middle is 0, so its children span -25600 to 0 and 0 to 25600 on each axis.
    const int32_t xmid = (XMin + XMax) / 2;
    const int32_t zmid = (ZMin + ZMax) / 2;
    // The children select from this node's triangles, not from the whole mesh. The pointers stay
    // valid because both vectors are complete by now and each child fills its own.
    const TD3DVertex* ownVertices = node.Vertices.data();
    const uint16_t* ownIndices = node.Indices.data();
    BuildNode(node.Children[0], Node, XMin, xmid, ZMax, zmid, Depth + 1, ownVertices, ownIndices,
              node.NumVertices, node.NumIndices);
    BuildNode(node.Children[1], Node, xmid, XMax, ZMax, zmid, Depth + 1, ownVertices, ownIndices,
              node.NumVertices, node.NumIndices);
    BuildNode(node.Children[2], Node, XMin, xmid, zmid, ZMin, Depth + 1, ownVertices, ownIndices,
              node.NumVertices, node.NumIndices);
    BuildNode(node.Children[3], Node, xmid, XMax, zmid, ZMin, Depth + 1, ownVertices, ownIndices,
              node.NumVertices, node.NumIndices);
}

void BuildQuadtree(const std::string& CacheFile, const TD3DVertex* Vertices,
                   const uint16_t* Indices, int32_t VertexCount, int32_t IndexCount) {
    QuadtreeListPos = 0;
    QuadtreeFromFile = false;
    auto list = std::make_unique<TStringList>();
    QuadtreeList = list.get();
    bool readFailed = false;
    try {
        if (FileExists(CacheFile)) {
            try {
                QuadtreeList->LoadFromFile(CacheFile);
                QuadtreeFromFile = true;
            } catch (const Exception&) {
                // A failed load may leave some lines behind, and the recording build must start
                // with an empty list.
                QuadtreeList->Clear();
            }
        }
        if (QuadtreeFromFile) {
            try {
                BuildTree(Vertices, Indices, VertexCount, IndexCount);
            } catch (const EQuadtreeCache&) {
                // Only a cache mismatch leads to a rebuild; other exceptions leave through the
                // outer handler.
                readFailed = true;
            }
        }
        if (!QuadtreeFromFile || readFailed) {
            // Must be cleared before BuildTree, or BuildNode would read from the emptied list
            // instead of adding to it.
            QuadtreeFromFile = false;
            QuadtreeList->Clear();
            BuildTree(Vertices, Indices, VertexCount, IndexCount);
            SaveCache(CacheFile);
        }
    } catch (...) {
        // The list is destroyed on leaving the function, so the global pointer must not outlive it
        // on either way out.
        QuadtreeList = nullptr;
        throw;
    }
    QuadtreeList = nullptr;
}

void DrawNode(PKnoten Node, const TNodeBoxTest& Box, const TNodeDraw& Draw) {
    if (Node == nullptr) {
        return;
    }
    const int32_t r = Box(Node->BoxMin, Node->BoxMax);
    // A node holds all the triangles of its subtree, so at 2 one draw call covers it and the
    // children are skipped. At 1 the children are tested one by one, or a leaf is drawn whole. Any
    // other answer draws nothing.
    if (r == 2) {
        if (Node->NumIndices > 0) {
            Draw(*Node);
        }
    } else if (r == 1) {
        if (Node->Children[0] == nullptr) {
            if (Node->NumIndices > 0) {
                Draw(*Node);
            }
        } else {
            DrawNode(Node->Children[0], Box, Draw);
        }
        for (int i = 1; i < 4; ++i) {
            if (Node->Children[i] != nullptr) {
                DrawNode(Node->Children[i], Box, Draw);
            }
        }
    }
}

// Draws with the world transform, texture and material already set on the device. The box test
// gets only the view and projection, so the vertices must already be in world space for it to
// match what is drawn.
void DrawNode(PKnoten Node) {
    IDirect3DDevice7* device = Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
    if (device == nullptr) {
        return;
    }
    // The frustum planes come from the device's transforms, which do not
    // change during the walk: read them once.
    TD3DMatrix view{}, projection{};
    device->GetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    device->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    DrawNode(
        Node,
        [&](const TD3DVector& Min, const TD3DVector& Max) {
            return BoxInFrustum(Min, Max, view, projection);
        },
        [&](const TKnoten& N) {
            device->DrawIndexedPrimitive(
                D3DPT_TRIANGLELIST, D3DFVF_VERTEX, const_cast<TD3DVertex*>(N.Vertices.data()),
                static_cast<DWORD>(N.NumVertices), const_cast<uint16_t*>(N.Indices.data()),
                static_cast<DWORD>(N.NumIndices), 0);
        });
}
