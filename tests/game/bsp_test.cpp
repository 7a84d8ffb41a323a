// The terrain quadtree over the game's grid layout: its shape, the cache file's
// bytes, read mode against write mode, damaged and unwritable caches, and which
// nodes a draw submits.
#include "game/bsp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "platform/vcl/graphics.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the carriage returns, so the result can be compared byte for byte. A file that
// cannot be opened gives an empty string, which makes a later comparison with ReferenceBytes fail
// instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Truncates, so a shorter text leaves no tail of an earlier cache behind. Binary mode writes each
// \r\n exactly as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    // Taking each byte as unsigned char keeps values above 127 from being sign-extended into the
    // upper bits of h. The product wraps modulo 2^64. A change to either constant here also
    // changes the hash that the cache file test expects.
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// Holds its own vectors instead of pointers into the tree, so a list taken from one tree can still
// be compared after a later Build has put another one in QuadtreeRoot.
struct NodeCopy {
    int depth;
    std::vector<TD3DVertex> vertices;
    std::vector<uint16_t> indices;
    bool leaf;
};
// Pre-order walk: a node comes before its children, and the children keep their array order. With
// the depth stored beside each node, the flat list also fixes the shape of the tree. A null child
// adds nothing.
void Flatten(PKnoten node, int depth, std::vector<NodeCopy>& out) {
    if (node == nullptr) {
        return;
    }
    // A node counts as a leaf by its first child alone.
    out.push_back({depth, node->Vertices, node->Indices, node->Children[0] == nullptr});
    for (PKnoten child : node->Children) {
        Flatten(child, depth + 1, out);
    }
}
// The leaf flag is not compared, because the depths already show it: a node has children exactly
// when the next entry is one level deeper.
bool SameNodes(const std::vector<NodeCopy>& a, const std::vector<NodeCopy>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].depth != b[i].depth || a[i].indices != b[i].indices ||
            a[i].vertices.size() != b[i].vertices.size()) {
            return false;
        }
        for (size_t v = 0; v < a[i].vertices.size(); ++v) {
            // Compares raw bytes, which is stricter than comparing floats: +0 and -0 count as
            // different here.
            if (std::memcmp(&a[i].vertices[v], &b[i].vertices[v], sizeof(TD3DVertex)) != 0) {
                return false;
            }
        }
    }
    return true;
}

class QuadtreeTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The terrain and the reference tree are shared by all its
    // tests, so a test may rebuild QuadtreeRoot but must leave Terrain, Reference and
    // ReferenceBytes alone.
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "bsp_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl, and
        // Dir can be set only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
        // A hilly map, so that read mode cannot pass by matching heights alone.
        std::vector<uint32_t> pixels(256 * 256);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // The modulo keeps the grey in one byte, which is then repeated in all three
                // colour channels. For x = 2, y = 3 the sum is 74 + 273 + 174 = 521, so g is 9 and
                // the pixel is 0x090909.
                const auto g = static_cast<uint32_t>((x * 37 + y * 91 + x * y * 29) % 256);
                pixels[static_cast<size_t>(y) * 256 + x] = (g << 16) | (g << 8) | g;
            }
        }
        TBitmap bitmap;
        bitmap.SetImage(256, 256, 24, std::move(pixels));
        bitmap.SaveToFile((Dir / "height.bmp").string());
        Terrain.FileName = (Dir / "height.bmp").string();
        // Every fourth pixel of 256 gives 64 samples a side, hence 64 * 64 = 4096 vertices and 63
        // * 63 cells of two triangles, 23814 indices.
        Terrain.StepX = Terrain.StepY = 4;
        Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
        Terrain.HeightScale = 5.0f;
        Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
        Terrain.Origin = TD3DVector{-12800, 0, -12800};
        BuildHeightTerrain(Terrain);

        // The folder is new and holds no cache yet, so this build has to find the vertices by
        // search and writes the file. The nodes and bytes are taken at once, before another Build
        // can replace the tree.
        Build(Dir / "reference.dat");
        Reference = Nodes();
        ReferenceBytes = ReadFile(Dir / "reference.dat");
    }
    static void TearDownTestSuite() {
        // Frees whichever tree was built last, since the tests share the one global root.
        FreeNode(QuadtreeRoot);
        fs::remove_all(Dir);
    }

    // Passes the same geometry each time, so two builds can differ only through the cache file
    // they are given.
    static void Build(const fs::path& cache) {
        BuildQuadtree(cache.string(), Terrain.Vertices, Terrain.Indices, Terrain.NumVertices,
                      Terrain.NumIndices);
    }
    static std::vector<NodeCopy> Nodes() {
        std::vector<NodeCopy> nodes;
        Flatten(QuadtreeRoot, 0, nodes);
        return nodes;
    }

    static fs::path Dir;
    static std::vector<NodeCopy> Reference;
    static std::string ReferenceBytes;
};
fs::path QuadtreeTest::Dir;
std::vector<NodeCopy> QuadtreeTest::Reference;
std::string QuadtreeTest::ReferenceBytes;

TEST_F(QuadtreeTest, TreeOfTheGameGridHasItsFigures) {
    // One root, 4 quadrants, 16 grandchildren of which 4 hold triangles, 16 nodes at depth 3 and
    // 64 leaves at depth 4: 1 + 4 + 16 + 16 + 64 = 101.
    ASSERT_EQ(Reference.size(), 101u);
    EXPECT_EQ(Reference[0].vertices.size(), 4096u);
    EXPECT_EQ(Reference[0].indices.size(), 23814u);
    ASSERT_NE(QuadtreeRoot, nullptr);
    for (PKnoten child : QuadtreeRoot->Children) {
        ASSERT_NE(child, nullptr);
        // One quadrant of 32 x 32 cells: the split lines' cells are in both halves.
        EXPECT_EQ(child->NumVertices, 1089);
        EXPECT_EQ(child->NumIndices, 6144);
        int nonEmpty = 0;
        for (PKnoten grandchild : child->Children) {
            ASSERT_NE(grandchild, nullptr);
            // Each quadrant hands all its 6144 indices to a single child; the other three nodes
            // exist but stay empty.
            if (grandchild->NumIndices > 0) {
                ++nonEmpty;
                EXPECT_EQ(grandchild->NumIndices, 6144);
            }
        }
        EXPECT_EQ(nonEmpty, 1);
    }
    int leavesWithTriangles = 0;
    for (const NodeCopy& n : Reference) {
        // Split exactly above 600 indices.
        EXPECT_EQ(n.leaf, n.indices.size() <= 600) << "depth " << n.depth;
        if (n.leaf && !n.indices.empty()) {
            ++leavesWithTriangles;
            EXPECT_EQ(n.depth, 4);
            // 486 indices are 81 cells, a block of 9 by 9, which lies under the limit of 600 and
            // so is not split again.
            EXPECT_LE(n.indices.size(), 486u);
        }
        EXPECT_LE(n.depth, 4);
    }
    EXPECT_EQ(leavesWithTriangles, 64);
}

TEST_F(QuadtreeTest, CacheFileHasTheExactBytesOfTheGridLayout) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // file has one line per triangle corner: -1 for a vertex new to the node, otherwise the index
    // of the one already there. These six lines therefore give the corners 0, 1, 2 and 0, 3, 1.
    EXPECT_EQ(ReferenceBytes.rfind("-1\r\n-1\r\n-1\r\n0\r\n-1\r\n1\r\n", 0), 0u);
    ASSERT_GE(ReferenceBytes.size(), 2u);
    EXPECT_EQ(ReferenceBytes.substr(ReferenceBytes.size() - 2), "\r\n");
    size_t lines = 0;
    for (char c : ReferenceBytes) {
        lines += c == '\n';
    }
    size_t corners = 0;
    for (const NodeCopy& n : Reference) {
        corners += n.indices.size();
    }
    // The corners are summed over all nodes, not just the root, because every node looks up its
    // vertices afresh. Empty nodes add no line.
    EXPECT_EQ(lines, corners);
    EXPECT_EQ(ReferenceBytes.size(), 600315u);
    EXPECT_EQ(Fnv1a(ReferenceBytes), 0x6d42d34a72e626abull);
    // A finished build must not leave a temporary file beside the cache.
    for (const auto& entry : fs::directory_iterator(Dir)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// The appended lines come after the last corner, so the reader has no use for them, and even text
// that is no number does not make the cache unfit.
TEST_F(QuadtreeTest, ReadModeBuildsTheSameTreeAndIgnoresExtraLines) {
    const fs::path cache = Dir / "extra.dat";
    WriteFile(cache, ReferenceBytes + "7\r\nnot a number\r\n");
    Build(cache);
    EXPECT_TRUE(QuadtreeFromFile);
    EXPECT_TRUE(SameNodes(Nodes(), Reference));
    // A fitting cache is never rewritten.
    EXPECT_EQ(ReadFile(cache), ReferenceBytes + "7\r\nnot a number\r\n");
}

TEST_F(QuadtreeTest, CacheThatDoesNotFitFallsBackToTheSearchAndIsRewritten) {
    // Line 3 (the first "0") names the node's first vertex.
    const size_t third = std::string("-1\r\n-1\r\n-1\r\n").size();
    // At the changed line the node has just the vertices 0 to 2. So 3 is out of range, while 1
    // exists but has a different position from the corner being read; only a check of positions
    // can notice that.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated", ReferenceBytes.substr(0, ReferenceBytes.size() / 2)},
        {"empty", ""},
        {"not a number",
         ReferenceBytes.substr(0, third) + "x\r\n" + ReferenceBytes.substr(third + 3)},
        {"index past the vertices",
         ReferenceBytes.substr(0, third) + "3\r\n" + ReferenceBytes.substr(third + 3)},
        {"index of another vertex",
         ReferenceBytes.substr(0, third) + "1\r\n" + ReferenceBytes.substr(third + 3)},
        {"below -1", ReferenceBytes.substr(0, third) + "-2\r\n" + ReferenceBytes.substr(third + 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cache = Dir / "damaged.dat";
        // Written anew for each case, because the build before it has replaced the damaged file
        // with a good one.
        WriteFile(cache, c.bytes);
        Build(cache);
        EXPECT_FALSE(QuadtreeFromFile);
        EXPECT_TRUE(SameNodes(Nodes(), Reference));
        EXPECT_EQ(ReadFile(cache), ReferenceBytes);
    }
}

TEST_F(QuadtreeTest, MissingCacheIsWrittenAndAnUnwritableFolderLeavesNone) {
    const fs::path cache = Dir / "fresh.dat";
    // Does nothing if the file is absent, and ensures that the build below starts without a cache.
    fs::remove(cache);
    Build(cache);
    EXPECT_FALSE(QuadtreeFromFile);
    EXPECT_EQ(ReadFile(cache), ReferenceBytes);

    // A folder that does not exist cannot be written, not even by root.
    const fs::path nowhere = Dir / "missing" / "quadtree.dat";
    Build(nowhere);
    // Failing to store the cache must not cost the tree: it is complete even though no file was
    // written.
    EXPECT_TRUE(SameNodes(Nodes(), Reference));
    EXPECT_FALSE(fs::exists(nowhere));
    // Root may write despite the permission bits, so the read-only folder proves something only
    // for other users.
    if (geteuid() != 0) {
        const fs::path locked = Dir / "locked";
        fs::create_directory(locked);
        chmod(locked.c_str(), 0555);
        Build(locked / "quadtree.dat");
        EXPECT_TRUE(SameNodes(Nodes(), Reference));
        // Tests the folder and not just the cache name, so a leftover temporary file would fail as
        // well.
        EXPECT_TRUE(fs::is_empty(locked));
        // Deleting an entry needs write permission on its folder, so this lets the suite's
        // clean-up remove whatever might be in there.
        chmod(locked.c_str(), 0755);
    }
}

TEST_F(QuadtreeTest, DrawSubmitsWholeNodesInsideAndLeavesOnTheEdge) {
    Build(Dir / "reference.dat");
    PKnoten root = QuadtreeRoot;
    // Collects the submitted nodes as pointers into the live tree, so the lists are good only
    // until the next Build. The box test answers 0 for outside, 1 for partly inside and 2 for
    // wholly inside.
    const auto count = [&](const TNodeBoxTest& box) {
        std::vector<const TKnoten*> drawn;
        DrawNode(root, box, [&](const TKnoten& n) { drawn.push_back(&n); });
        return drawn;
    };
    EXPECT_TRUE(count([](const TD3DVector&, const TD3DVector&) { return 0; }).empty());

    const auto inside = count([](const TD3DVector&, const TD3DVector&) { return 2; });
    // A node wholly inside is submitted as one piece and its children are not visited; otherwise
    // their triangles would be drawn twice.
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], root);

    // Partly inside everywhere: every leaf with triangles, no empty node.
    const auto edge = count([](const TD3DVector&, const TD3DVector&) { return 1; });
    // The same 64 leaves as in the figures above; the other 37 of the 101 nodes are inner or
    // empty.
    EXPECT_EQ(edge.size(), 64u);
    for (const TKnoten* n : edge) {
        EXPECT_EQ(n->Children[0], nullptr);
        EXPECT_GT(n->NumIndices, 0);
    }

    // The root on the edge, the quadrant x < 0, z > 0 inside, the rest outside.
    PKnoten quadrant = root->Children[0];
    const auto mixed = count([&](const TD3DVector& Min, const TD3DVector& Max) {
        // The root has to be recognised first, by its extent in x and z, because the rule below
        // would call it outside and end the walk there.
        if (Min.x == root->BoxMin.x && Max.x == root->BoxMax.x && Min.z == root->BoxMin.z &&
            Max.z == root->BoxMax.z) {
            return 1;
        }
        return Max.x <= 0 && Max.z > 0 ? 2 : 0;
    });
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0], quadrant);
}

// Entries 1 and 2 share a position and differ in their normal, so the expected 1 also shows that
// the first match wins. The probe's own tu matches neither and must not matter.
TEST(QuadtreeNodes, FindVertexComparesPositionsOnly) {
    std::vector<TD3DVertex> list(3);
    list[1].x = 1;
    list[2].x = 1;
    list[2].nx = 5;
    TD3DVertex probe;
    probe.x = 1;
    probe.tu = 9;
    EXPECT_EQ(FindVertex(list, probe), 1);
    probe.z = -0.0f;  // equal to +0 as a Single
    EXPECT_EQ(FindVertex(list, probe), 1);
    probe.y = 2;
    EXPECT_EQ(FindVertex(list, probe), -1);
    EXPECT_EQ(FindVertex({}, probe), -1);
}

}  // namespace
