// The generated data files, read the way the game reads them: bitmaps through
// TBitmap and its canvas, the height map through the terrain builder and
// HeightAt, the models through the platform's X-file reader, the music
// through libmpg123.
#include "tools/datagen/datagen.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "platform/dxfile/dxfile.h"
#include "platform/vcl/graphics.h"

namespace {

// Root of the generated data tree that the tests examine. Pictures are loaded and checked pixel by
// pixel, the height map is built into the game's terrain globals and probed through its lookup,
// and models are parsed once into plain structs that shared checks then walk. The music is decoded
// whole before it is measured. The last test runs the generator again into a temporary directory
// and compares that output with this tree byte for byte.
const std::string kRun = VELMORA_RUN_DIR;

std::string Image(const std::string& name) {
    return kRun + "/images/" + name;
}
std::string Model(const std::string& name) {
    return kRun + "/3dobjects/" + name;
}

// The mask drops the top byte, so whatever a 32-bit pixel carries above its three colour channels
// cannot affect the comparison.
bool IsWhite(uint32_t p) {
    return (p & 0xFFFFFF) == 0xFFFFFF;
}
// Turns into the key colour in a 16-bit texture format (5 or 6 bits a channel).
bool NearWhite(uint32_t p) {
    // 248 is the lowest value whose upper five bits are all set: 248 >> 3 is 31, while 247 >> 3 is
    // 30. All three channels must reach it, so a bright yellow such as 255, 255, 0 does not count.
    return ((p >> 16) & 0xFF) >= 248 && ((p >> 8) & 0xFF) >= 248 && (p & 0xFF) >= 248;
}
// The counterpart at the dark end: values 0 to 7 become 0 when the lower three bits are dropped,
// and 8 becomes 1. One channel of 8 or more is enough to keep a pixel out.
bool NearBlack(uint32_t p) {
    return ((p >> 16) & 0xFF) < 8 && ((p >> 8) & 0xFF) < 8 && (p & 0xFF) < 8;
}

TEST(DataImages, SizesAndDepths) {
    struct Expected {
        const char* Name;
        int Width, Height, Bits;
    };
    // The height map is the one 8-bit picture. The boden and wasser sizes halve from one name to
    // the next, which the mip test below depends on when it compares neighbours.
    const Expected table[] = {{"boden1.bmp", 256, 256, 24},    {"boden2.bmp", 128, 128, 24},
                              {"boden3.bmp", 64, 64, 24},      {"cboden.bmp", 128, 128, 24},
                              {"cfenster.bmp", 128, 128, 24},  {"chaube.bmp", 256, 256, 24},
                              {"crad.bmp", 128, 64, 24},       {"cseite.bmp", 256, 128, 24},
                              {"height.bmp", 256, 256, 8},     {"himmel.bmp", 512, 256, 24},
                              {"leer.bmp", 153, 135, 24},      {"lobby.bmp", 640, 480, 24},
                              {"mainmenu.bmp", 640, 480, 24},  {"rad.bmp", 128, 128, 24},
                              {"speed.bmp", 221, 29, 24},      {"time.bmp", 221, 29, 24},
                              {"torgitter.bmp", 128, 128, 24}, {"toroben.bmp", 512, 64, 24},
                              {"tree1.bmp", 256, 256, 24},     {"tree2.bmp", 256, 256, 24},
                              {"tree3.bmp", 256, 256, 24},     {"treemap.bmp", 256, 256, 24},
                              {"wasser.bmp", 256, 256, 24},    {"wasser2.bmp", 128, 128, 24},
                              {"wasser3.bmp", 64, 64, 24},     {"wasser4.bmp", 32, 32, 24},
                              {"wasser5.bmp", 16, 16, 24}};
    for (const Expected& e : table) {
        SCOPED_TRACE(e.Name);
        TBitmap bmp;
        // A picture that cannot be loaded ends the test here, since its size would mean nothing.
        // The size checks below only record a failure, so one run can report several wrong
        // pictures.
        ASSERT_NO_THROW(bmp.LoadFromFile(Image(e.Name)));
        EXPECT_EQ(bmp.Width(), e.Width);
        EXPECT_EQ(bmp.Height(), e.Height);
        EXPECT_EQ(bmp.BitsPerPixel(), e.Bits);
    }
    // The height map is grey: its palette holds only grey entries.
    TBitmap height;
    height.LoadFromFile(Image("height.bmp"));
    // With red, green and blue equal in an entry, it makes no difference which channel is taken as
    // the height.
    for (const RGBQUAD& q : height.ColorTable()) {
        EXPECT_TRUE(q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue);
    }
}

// Each mip level is the level above at half size: the same picture.
TEST(DataImages, MipLevelsAreTheSamePictureHalved) {
    for (const std::vector<std::string>& chain :
         {std::vector<std::string>{"boden1.bmp", "boden2.bmp", "boden3.bmp"},
          std::vector<std::string>{"wasser.bmp", "wasser2.bmp", "wasser3.bmp", "wasser4.bmp",
                                   "wasser5.bmp"}}) {
        // Compares each level with its direct predecessor only, so a chain of three gives two
        // comparisons and a chain of five gives four.
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            SCOPED_TRACE(chain[i + 1]);
            TBitmap big, small;
            big.LoadFromFile(Image(chain[i]));
            small.LoadFromFile(Image(chain[i + 1]));
            // Asserted rather than expected, because the sum below addresses the larger picture at
            // twice the small picture's coordinates and steps through it by its own width.
            ASSERT_EQ(small.Width() * 2, big.Width());
            double error = 0;
            for (int y = 0; y < small.Height(); ++y) {
                for (int x = 0; x < small.Width(); ++x) {
                    for (int shift : {0, 8, 16}) {
                        int sum = 0;
                        // k walks the 2 x 2 block behind one small pixel: k / 2 picks the row and
                        // k % 2 the column, in the order (0,0), (0,1), (1,0), (1,1).
                        for (int k = 0; k < 4; ++k) {
                            sum += (big.Pixels()[(2 * y + k / 2) * big.Width() + 2 * x + k % 2] >>
                                    shift) &
                                   0xFF;
                        }
                        const int s = (small.Pixels()[y * small.Width() + x] >> shift) & 0xFF;
                        // Dividing by 4.0 keeps the fraction. A block of 10, 11, 11, 11 sums to 43
                        // and averages 10.75, so a small pixel of 11 adds an error of 0.25.
                        error += std::fabs(sum / 4.0 - s);
                    }
                }
            }
            // The limit is on the mean error per channel, hence the factor 3. It leaves room for
            // rounding in the filter, while a different or shifted picture would have to be nearly
            // flat to stay under it.
            EXPECT_LT(error / (small.Width() * small.Height() * 3), 1.5);
        }
    }
}

// Cut out by white: the background is exactly white, the picture itself holds
// no colour that a 16-bit texture would round to white.
TEST(DataImages, WhiteKeyedImagesHaveAPureWhiteBackgroundOnly) {
    for (const char* name :
         {"tree1.bmp", "tree2.bmp", "tree3.bmp", "speed.bmp", "time.bmp", "leer.bmp"}) {
        SCOPED_TRACE(name);
        TBitmap bmp;
        bmp.LoadFromFile(Image(name));
        const auto& px = bmp.Pixels();
        int white = 0;
        for (uint32_t p : px) {
            white += IsWhite(p);
            if (!IsWhite(p)) {
                // Stops at the first offending pixel and prints it in hex; an expectation here
                // could log a failure for thousands of pixels.
                ASSERT_FALSE(NearWhite(p)) << std::hex << p;
            }
        }
        EXPECT_GT(white, 0);
        // Together with the check above, this requires both background and picture: neither an
        // all-white image nor one without white passes.
        EXPECT_LT(white, static_cast<int>(px.size()));
        EXPECT_TRUE(IsWhite(px.front()));
    }
    for (const char* name : {"tree1.bmp", "tree2.bmp", "tree3.bmp"}) {
        SCOPED_TRACE(name);
        TBitmap bmp;
        bmp.LoadFromFile(Image(name));
        const int w = bmp.Width(), h = bmp.Height();
        const auto& px = bmp.Pixels();
        // Top row and both side columns are background; the trunk reaches
        // the foot in the middle of the bottom row; a good part is tree.
        for (int x = 0; x < w; ++x) {
            EXPECT_TRUE(IsWhite(px[x]));
        }
        for (int y = 0; y < h; ++y) {
            EXPECT_TRUE(IsWhite(px[y * w]) && IsWhite(px[y * w + w - 1]));
        }
        // Pixels are addressed row by row, so this is the middle of the last row; at 256 x 256 it
        // is index 255 * 256 + 128 = 65408.
        EXPECT_FALSE(IsWhite(px[(h - 1) * w + w / 2]));
        const auto tree =
            std::count_if(px.begin(), px.end(), [](uint32_t p) { return !IsWhite(p); });
        // For a 256 x 256 picture this asks for more than 10922 pixels of tree.
        EXPECT_GT(tree, w * h / 6);
    }
}

// Cut out by black: holes of exact black, nothing else that rounds to black.
TEST(DataImages, GateTexturesHaveHolesOfPureBlackOnly) {
    for (const char* name : {"torgitter.bmp", "toroben.bmp"}) {
        SCOPED_TRACE(name);
        TBitmap bmp;
        bmp.LoadFromFile(Image(name));
        int holes = 0;
        for (uint32_t p : bmp.Pixels()) {
            // Exact black is counted as a hole before the near-black check, so only pixels that
            // would become holes by rounding are rejected.
            const bool black = (p & 0xFFFFFF) == 0;
            holes += black;
            if (!black) {
                ASSERT_FALSE(NearBlack(p)) << std::hex << p;
            }
        }
        EXPECT_GT(holes, 0);
        // At most three quarters may be cut away: fewer than 12288 of the 16384 pixels in the 128
        // x 128 grille, and fewer than 24576 of the 32768 in the 512 x 64 bar.
        EXPECT_LT(holes, static_cast<int>(bmp.Pixels().size()) * 3 / 4);
    }
}

// ---- Height map and tree map ---------------------------------------------------

class DataCourse : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. Terrain is global state, so it is reset,
    // filled in and built, and then the grid is filled; each HeightAt call in these tests depends
    // on that having happened.
    static void SetUpTestSuite() {
        Terrain = TD3DHeightSurfaceTerrain{};
        Terrain.FileName = Image("height.bmp");
        Terrain.TexRepeatU = Terrain.TexRepeatV = 20;
        // Every fourth pixel becomes a grid point, and at 100 units a pixel the points lie 400
        // units apart. The 256 pixels span 25600 units, so an origin of -12800 centres the map on
        // zero.
        Terrain.StepX = Terrain.StepY = 4;
        Terrain.ScaleX = Terrain.ScaleZ = 100;
        Terrain.HeightScale = 5;
        Terrain.Origin = TD3DVector{-12800, 0, -12800};
        BuildHeightTerrain(Terrain);
        FillTerrainGrid();
    }
    // Largest height difference and steepest slope (degrees) over a disc.
    static void Survey(float cx, float cz, float radius, float& spread, float& steepest) {
        // The extremes start beyond any real height, so the first sample replaces both. The centre
        // is among the samples for the radii used here, 250 and 600, because both are multiples of
        // the step of 50.
        float lo = 1e9f, hi = -1e9f;
        steepest = 0;
        for (float dx = -radius; dx <= radius; dx += 50) {
            for (float dz = -radius; dz <= radius; dz += 50) {
                // The loops cover a square; this drops its corners so that only the disc is
                // measured.
                if (dx * dx + dz * dz > radius * radius) {
                    continue;
                }
                // Centres, radii and the step are multiples of 50 while grid lines lie at
                // multiples of 400. The extra 1 in both directions keeps samples from falling
                // exactly on a line between two cells.
                const float h = HeightAt(cx + dx + 1, cz + dz + 1);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
                // HeightAt leaves the normal for the point just asked about in a global, so it has
                // to be copied before the next call.
                const TD3DVector n = TerrainNormal;
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                // The slope is the angle between the normal and the vertical, turned from radians
                // into degrees. A normal of (0, 1, 0) gives 0; (1, 1, 0) has length 1.414, and
                // acos(0.707) gives 45.
                steepest = std::max(steepest, std::acos(n.y / len) * 57.29578f);
            }
        }
        spread = hi - lo;
    }
};

// The start grid and the five gates stand on level dry ground; hills rise
// between them.
TEST_F(DataCourse, StartAndGatesStandOnLevelGround) {
    // Pairs of x and z in world units. These are written out here, whereas the tree test takes its
    // gate positions from the game's kGateSpots.
    const float gates[5][2] = {
        {400, 900}, {-6000, 8000}, {8000, 8000}, {6000, -8000}, {-9000, -7000}};
    for (const auto& g : gates) {
        SCOPED_TRACE(testing::Message() << g[0] << ", " << g[1]);
        float spread = 0, steepest = 0;
        Survey(g[0], g[1], 600, spread, steepest);
        EXPECT_LT(spread, 40);
        EXPECT_LT(steepest, 8);
        EXPECT_GT(HeightAt(g[0], g[1]), 50);
    }
    // Walks the start line at z = -2000 in eleven positions. Discs of radius 250 at a spacing of
    // 100 overlap, so the ground between two positions is covered too. The tree test keeps clear
    // of this same segment.
    for (float x = -1600; x <= -600; x += 100) {
        float spread = 0, steepest = 0;
        Survey(x, -2000, 250, spread, steepest);
        EXPECT_LT(spread, 25) << x;
        EXPECT_LT(steepest, 5) << x;
        EXPECT_GT(HeightAt(x, -2000), 50);
    }
    float highest = 0, lowestInland = 1e9f;
    for (float x = -10000; x <= 10000; x += 200) {
        for (float z = -10000; z <= 10000; z += 200) {
            const float h = HeightAt(x, z);
            highest = std::max(highest, h);
            lowestInland = std::min(lowestInland, h);
        }
    }
    // Without this a completely flat map would pass all the level-ground checks above.
    EXPECT_GT(highest - lowestInland, 500);
}

// The edge is at sea level on both maps: what is drawn agrees with the lookup,
// which answers 0 from 12400 out.
TEST_F(DataCourse, BorderLiesAtSeaLevel) {
    TBitmap bmp;
    bmp.LoadFromFile(Image("height.bmp"));
    // Steps by 4 because only every fourth pixel becomes a grid point. Rows and columns 0, 4, 248
    // and 252 are therefore grid points 0, 1, 62 and 63, the two outermost on each side.
    for (int i = 0; i < 256; i += 4) {
        for (int edge : {0, 4, 248, 252}) {
            EXPECT_EQ(bmp.Pixels()[edge * 256 + i] & 0xFF, 0u) << "row " << edge << " col " << i;
            EXPECT_EQ(bmp.Pixels()[i * 256 + edge] & 0xFF, 0u) << "col " << edge << " row " << i;
        }
    }
    // Grid points 1 and 62 are at sea level too, so the lookup meets the
    // flat strip without a step on either side.
    for (float t = -12300; t <= 12300; t += 300) {
        // Grid point 62 lies at -12800 + 62 * 400 = 12000, so 12010 is just inside the flat strip.
        // Both values of 12399 sit one unit short of where the lookup starts to answer 0. The
        // limit of 2 allows for a slope that begins within the cell.
        for (float edge : {-12399.0f, 12010.0f, 12399.0f}) {
            EXPECT_LT(HeightAt(edge, t), 2) << edge << ", " << t;
            EXPECT_LT(HeightAt(t, edge), 2) << t << ", " << edge;
        }
    }
}

// Exactly 100 trees of the three exact colours, read as the set-up reads them
// (row gives x, column gives z), away from the start grid and the gates, on land.
TEST_F(DataCourse, TreeMapHoldsOneHundredTreesClearOfTheCourse) {
    TBitmap bmp;
    bmp.LoadFromFile(Image("treemap.bmp"));
    ASSERT_EQ(bmp.Width(), 256);
    ASSERT_EQ(bmp.Height(), 256);
    std::map<TColor, int> kinds;
    int trees = 0;
    for (int X = 0; X < 256; ++X) {
        for (int Y = 0; Y < 256; ++Y) {
            // Read through the canvas, so the value is a TColor with red in the low byte, unlike
            // the values from Pixels() in the other tests. The three colours compared at the end
            // use the same order.
            const TColor p = bmp.Canvas()->Pixel(X, Y);
            if (p == clWhite) {
                continue;
            }
            ++trees;
            ++kinds[p];
            // The axes are swapped on purpose: the picture's column gives z and its row gives x.
            // Pixel X = 100, Y = 128 stands for a tree at x = 0, z = -2800.
            const float x = Y * 100.0f - 12800, z = X * 100.0f - 12800;
            SCOPED_TRACE(testing::Message() << "tree at " << x << ", " << z);
            for (const CourseSpot& g : kGateSpots) {
                EXPECT_GE(std::hypot(x - g.X, z - g.Z), 1200);
            }
            // Clamping x yields the nearest point of the start line, so the distance is to the
            // whole segment and not to its middle. A tree at (0, -2000) is measured from (-600,
            // -2000), is only 600 away and fails.
            const float sx = std::clamp(x, -1600.0f, -600.0f);
            EXPECT_GE(std::hypot(x - sx, z + 2000), 1000);
            // Sea level is 0, so a tree in the water or in the flat border strip is rejected.
            EXPECT_GT(HeightAt(x, z), 0);
        }
    }
    EXPECT_EQ(trees, 100);
    // Has to come before the lookups below, because kinds[c] inserts a zero entry for a colour
    // that is absent and would change the size. With exactly three kinds and each expected colour
    // present, no fourth colour can exist.
    EXPECT_EQ(kinds.size(), 3u);
    for (TColor c : {TColor{0x0000FF}, TColor{0x008000}, TColor{0xFF0000}}) {
        EXPECT_GE(kinds[c], 15) << std::hex << c;
    }
}

// ---- Models --------------------------------------------------------------------

struct Vec3 {
    float X = 0, Y = 0, Z = 0;
};
Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
// The order of the arguments decides the sign: (1,0,0) with (0,1,0) gives (0,0,1), and swapped it
// gives (0,0,-1). The winding checks below rest on this.
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
float Dot(Vec3 a, Vec3 b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

// The defaults describe an opaque material without a texture. TextureFirst starts as true so that
// such a material passes the check on texture order.
struct XMaterial {
    float Alpha = 1;
    std::string Texture;
    bool TextureFirst = true;
};

// One mesh as plain data. Faces hold indices into Vertices, and the checks use the same indices
// for Normals, which is valid only while both lists have equal length. TexCoords is just the
// number of coordinates in the file.
struct XMesh {
    std::string Name;
    std::string Frame;
    // The enclosing frame's translation as written (z not yet mirrored).
    Vec3 FrameT;
    std::vector<Vec3> Vertices;
    std::vector<std::vector<uint32_t>> Faces;
    std::vector<Vec3> Normals;
    size_t TexCoords = 0;
    std::vector<XMaterial> Materials;
};

// T is the frame's own translation and is not combined with that of its parents; Depth is 0 for a
// frame at the top of the file.
struct XFrame {
    std::string Name;
    int Depth = 0;
    Vec3 T;
};

struct XModel {
    std::vector<XMesh> Meshes;
    std::vector<XFrame> Frames;
    // Returns the first mesh of that name, or null. The pointer refers into Meshes, so it is good
    // only while the model lives and no mesh is added.
    const XMesh* Find(const std::string& name) const {
        for (const XMesh& m : Meshes) {
            if (m.Name == name) {
                return &m;
            }
        }
        return nullptr;
    }
};

// size goes in as the buffer's capacity. If the name cannot be fetched the result is "?", which
// then shows up in failure messages instead of stopping the read.
std::string NameOf(IDirectXFileObject* o) {
    char buf[256] = {};
    DWORD size = sizeof buf;
    return SUCCEEDED(o->GetName(buf, &size)) ? std::string(buf) : std::string("?");
}

// A cursor over a data object's packed bytes that never reads past them.
class Packed {
  public:
    // Keeps a pointer to the object's bytes and no copy, so the data object must outlive the
    // cursor. If GetData fails the size stays 0, and the first Get marks the cursor as bad.
    explicit Packed(IDirectXFileData* d) {
        DWORD size = 0;
        void* data = nullptr;
        if (SUCCEEDED(d->GetData(nullptr, &size, &data))) {
            FData = static_cast<const uint8_t*>(data);
            FSize = size;
        }
    }
    template <typename T>
    T Get() {
        T v{};
        // A read that would cross the end returns zero and leaves the position where it was. With
        // 10 bytes of data and the cursor at 8, a float would need 12, so FBad is set; nothing
        // clears it again, and one check after a series of reads is enough.
        if (FAt + sizeof(T) > FSize) {
            FBad = true;
            return v;
        }
        // Copied byte by byte because packed fields need not be aligned for T.
        std::memcpy(&v, FData + FAt, sizeof(T));
        FAt += sizeof(T);
        return v;
    }
    bool Bad() const { return FBad; }

  private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FAt = 0;
    bool FBad = false;
};

// Collects the child objects in file order. The enumeration advances inside the object itself, so
// callers take the list once and keep it. Children that do not offer the data interface, such as
// references, are left out.
std::vector<ComPtr<IDirectXFileData>> Children(IDirectXFileData* d) {
    std::vector<ComPtr<IDirectXFileData>> out;
    for (;;) {
        ComPtr<IDirectXFileObject> child;
        if (d->GetNextObject(child.ReleaseAndGetAddressOf()) != DXFILE_OK) {
            break;
        }
        ComPtr<IDirectXFileData> data;
        if (SUCCEEDED(child.As(IID_IDirectXFileData, data))) {
            out.push_back(data);
        }
    }
    return out;
}

// A failed type query counts as no match, so an object that cannot be identified is skipped.
bool TypeIs(IDirectXFileData* d, const GUID& g) {
    const GUID* type = nullptr;
    return SUCCEEDED(d->GetType(&type)) && type != nullptr && IsEqualGUID(*type, g);
}

// Turns one mesh object into an XMesh and appends it to the model. The frame is null for a mesh at
// the top of the file, which leaves the frame name empty and the translation at zero. What is
// needed from the frame is copied, so the pointer is not kept.
void ReadMesh(IDirectXFileData* d, const XFrame* frame, XModel& model) {
    XMesh m;
    m.Name = NameOf(d);
    if (frame != nullptr) {
        m.Frame = frame->Name;
        m.FrameT = frame->T;
    }
    // The packed layout is a vertex count, three floats per vertex, a face count, and then for
    // each face its corner count followed by that many indices. A triangle is stored as 3, a, b,
    // c.
    Packed p(d);
    const uint32_t nv = p.Get<uint32_t>();
    for (uint32_t i = 0; i < nv && !p.Bad(); ++i) {
        // Declared one after another so that the reads happen in the order x, y, z; as arguments
        // of a function call their order would be unspecified.
        const float x = p.Get<float>(), y = p.Get<float>(), z = p.Get<float>();
        m.Vertices.push_back({x, y, z});
    }
    const uint32_t nf = p.Get<uint32_t>();
    for (uint32_t i = 0; i < nf && !p.Bad(); ++i) {
        std::vector<uint32_t> f(p.Get<uint32_t>());
        for (uint32_t& k : f) {
            k = p.Get<uint32_t>();
        }
        m.Faces.push_back(f);
    }
    // Catches a count larger than the data behind it. The assertion leaves only this function, so
    // the broken mesh is not added and the caller goes on with the next object.
    ASSERT_FALSE(p.Bad()) << m.Name;
    for (const auto& c : Children(d)) {
        Packed q(c.Get());
        if (TypeIs(c.Get(), TID_D3DRMMeshNormals)) {
            // Only the normals themselves are read. The face indices that follow them in the
            // object are ignored, because the checks expect one normal per vertex in vertex order.
            const uint32_t n = q.Get<uint32_t>();
            for (uint32_t i = 0; i < n && !q.Bad(); ++i) {
                const float x = q.Get<float>(), y = q.Get<float>(), z = q.Get<float>();
                m.Normals.push_back({x, y, z});
            }
        } else if (TypeIs(c.Get(), TID_D3DRMMeshTextureCoords)) {
            m.TexCoords = q.Get<uint32_t>();
        } else if (TypeIs(c.Get(), TID_D3DRMMeshMaterialList)) {
            for (const auto& mat : Children(c.Get())) {
                if (!TypeIs(mat.Get(), TID_D3DRMMaterial)) {
                    continue;
                }
                Packed mp(mat.Get());
                XMaterial xm;
                // The material begins with its face colour as red, green, blue and alpha; the
                // first three are read only to reach the fourth.
                mp.Get<float>();
                mp.Get<float>();
                mp.Get<float>();
                xm.Alpha = mp.Get<float>();
                const auto sub = Children(mat.Get());
                for (size_t i = 0; i < sub.size(); ++i) {
                    if (TypeIs(sub[i].Get(), TID_D3DRMTextureFilename)) {
                        Packed tp(sub[i].Get());
                        // A string member is stored in the packed data as a pointer to its
                        // characters, so the pointer is read first and the text is then copied
                        // into the material.
                        const char* name = tp.Get<const char*>();
                        xm.Texture = name != nullptr ? name : "";
                        // True only if the file name is the material's very first child data
                        // object.
                        xm.TextureFirst = i == 0;
                    }
                }
                m.Materials.push_back(xm);
            }
        }
    }
    model.Meshes.push_back(std::move(m));
}

void ReadFrame(IDirectXFileData* d, int depth, XModel& model) {
    XFrame f;
    f.Name = NameOf(d);
    f.Depth = depth;
    const auto children = Children(d);
    // The first of two passes over the children. The transform has to be known before any mesh is
    // read, because ReadMesh copies the translation, and the matrix could come after a mesh in the
    // file.
    for (const auto& c : children) {
        if (TypeIs(c.Get(), TID_D3DRMFrameTransformMatrix)) {
            Packed p(c.Get());
            float m[16] = {};
            for (float& v : m) {
                v = p.Get<float>();
            }
            // Vectors are rows here, so the translation is the fourth row, elements 12 to 14.
            // Without a matrix T stays at zero.
            f.T = {m[12], m[13], m[14]};
        }
    }
    // Added before descending, so a parent precedes its children in Frames. Meshes get the address
    // of the local f and not of this element, which may move when the vector grows during
    // recursion.
    model.Frames.push_back(f);
    for (const auto& c : children) {
        if (TypeIs(c.Get(), TID_D3DRMFrame)) {
            ReadFrame(c.Get(), depth + 1, model);
        } else if (TypeIs(c.Get(), TID_D3DRMMesh)) {
            ReadMesh(c.Get(), &f, model);
        }
    }
}

XModel LoadModel(const std::string& name) {
    XModel model;
    const std::string path = Model(name);
    std::ifstream head(path, std::ios::binary);
    // Sixteen bytes of signature and a terminating zero that the initialiser supplies. A file that
    // is missing or too short leaves a shorter string, which fails the comparison.
    char magic[17] = {};
    head.read(magic, 16);
    EXPECT_STREQ(magic, "xof 0303txt 0032");
    ComPtr<IDirectXFile> api;
    EXPECT_EQ(DirectXFileCreate(api.ReleaseAndGetAddressOf()), DXFILE_OK);
    // Fatal assertions cannot be used in a function that returns a value, so a failure is recorded
    // and the empty model returned. The callers' null checks on the meshes they look up then end
    // the test.
    if (!api) {
        return model;
    }
    ComPtr<IDirectXFileEnumObject> en;
    EXPECT_EQ(api->CreateEnumObject(path.c_str(), DXFILELOAD_FROMFILE, en.ReleaseAndGetAddressOf()),
              DXFILE_OK);
    if (!en) {
        return model;
    }
    // Declared outside the loop because the code that ended the enumeration is checked afterwards:
    // running out of objects is the normal end, anything else means the file did not parse to its
    // end.
    HRESULT hr = DXFILE_OK;
    for (;;) {
        ComPtr<IDirectXFileData> d;
        hr = en->GetNextDataObject(d.ReleaseAndGetAddressOf());
        if (hr != DXFILE_OK) {
            break;
        }
        // Only frames and meshes at the top level are followed; other objects are passed over.
        if (TypeIs(d.Get(), TID_D3DRMFrame)) {
            ReadFrame(d.Get(), 0, model);
        } else if (TypeIs(d.Get(), TID_D3DRMMesh)) {
            ReadMesh(d.Get(), nullptr, model);
        }
    }
    // The whole file parses: the enumeration ends normally.
    EXPECT_EQ(hr, DXFILEERR_NOMOREOBJECTS) << name;
    return model;
}

// Sum over the faces of p0 . (p1 x p2) / 6: positive for a closed surface
// whose faces show their visible side outwards.
float SignedVolume(const std::vector<Vec3>& v, const std::vector<std::vector<uint32_t>>& faces) {
    // Worked example: for the tetrahedron with corners at the origin, (1,0,0), (0,1,0) and
    // (0,0,1), the three faces through the origin add 0 and the fourth adds 1, giving 1/6.
    // Reversing the winding gives -1/6.
    double sum = 0;
    for (const auto& f : faces) {
        // Splits a polygon into a fan around its first corner: a quad becomes corners 0, 1, 2 and
        // 0, 2, 3. A face with fewer than three corners adds nothing.
        for (size_t k = 1; k + 1 < f.size(); ++k) {
            sum += Dot(v[f[0]], Cross(v[f[k]], v[f[k + 1]]));
        }
    }
    return static_cast<float>(sum / 6);
}

// Uses the first three corners only and does not scale the result to unit length, since callers
// look just at its sign or direction. The face must have at least three corners.
Vec3 FaceNormal(const XMesh& m, const std::vector<uint32_t>& f) {
    return Cross(Sub(m.Vertices[f[1]], m.Vertices[f[0]]), Sub(m.Vertices[f[2]], m.Vertices[f[0]]));
}

// What the loader needs of every mesh: per-vertex normals and texture
// coordinates, at most 16 materials, names within 79 characters, textures
// named first; and faces wound the way their normals face.
void ExpectWellFormed(const XModel& model) {
    for (const XMesh& m : model.Meshes) {
        SCOPED_TRACE(m.Name);
        EXPECT_LE(m.Name.size(), 79u);
        EXPECT_EQ(m.Normals.size(), m.Vertices.size());
        EXPECT_EQ(m.TexCoords, m.Vertices.size());
        EXPECT_LE(m.Materials.size(), 16u);
        // 65536 vertices is the most that 16-bit indices can address.
        EXPECT_LE(m.Vertices.size(), 65536u);
        for (const XMaterial& mat : m.Materials) {
            EXPECT_TRUE(mat.TextureFirst);
        }
        // The face check below looks up normals by vertex index, so lists of different length
        // would be read out of bounds. The mismatch has already been recorded above.
        if (m.Normals.size() != m.Vertices.size()) {
            continue;
        }
        for (const auto& f : m.Faces) {
            ASSERT_GE(f.size(), 3u);
            Vec3 n{};
            for (uint32_t k : f) {
                n = {n.X + m.Normals[k].X, n.Y + m.Normals[k].Y, n.Z + m.Normals[k].Z};
            }
            // The summed corner normals need no averaging because only the sign matters. A
            // positive product means that the winding normal and the stored normals point to the
            // same side. The pointer difference in the message is the face's index.
            ASSERT_GT(Dot(FaceNormal(m, f), n), 0) << "face " << (&f - m.Faces.data());
        }
    }
}

// The world models: the game takes the named mesh's arrays directly, so the
// name must be a mesh's (no frame may carry it first), and no material may
// name a texture.
void ExpectWorldModel(const XModel& model, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        EXPECT_NE(model.Find(name), nullptr) << name;
        for (const XFrame& f : model.Frames) {
            EXPECT_NE(f.Name, name);
        }
    }
    for (const XMesh& m : model.Meshes) {
        for (const XMaterial& mat : m.Materials) {
            EXPECT_TRUE(mat.Texture.empty()) << m.Name;
        }
    }
}

TEST(DataModels, CarHasTheWheelFramesAndFitsItsFixedBoxes) {
    const XModel car = LoadModel("auto1.x");
    ExpectWellFormed(car);
    // Twelve wheel frames at the top level (no rotation compounds), each with
    // its wheel's centre as translation; 1 and 2 steer, so they are in front.
    std::map<std::string, Vec3> frames;
    for (const XFrame& f : car.Frames) {
        // emplace refuses a name that is already there, so its second result reveals duplicates
        // that plain assignment would hide.
        EXPECT_TRUE(frames.emplace(f.Name, f.T).second) << "duplicate " << f.Name;
        EXPECT_EQ(f.Depth, 0) << f.Name;
    }
    for (int w = 1; w <= 4; ++w) {
        const std::string base = "x3ds_rad" + std::to_string(w);
        for (const std::string& name : {base, base + "kap1", base + "kap2"}) {
            // The assertion protects the lookup below: operator[] would quietly add a missing
            // frame with a zero translation.
            ASSERT_TRUE(frames.count(name)) << name;
            const Vec3 t = frames[name];
            // Written with z negated: the loader mirrors it back.
            const float carZ = -t.Z;
            EXPECT_EQ(carZ > 0, w <= 2) << name;
            // Even wheels are on the positive x side. With the line above, 1 and 2 are the front
            // pair, 3 and 4 the rear pair. The caps must also sit at the height of their wheel.
            EXPECT_EQ(t.X > 0, w % 2 == 0) << name;
            EXPECT_FLOAT_EQ(t.Y, frames[base].Y);
        }
    }
    // Car-space extents: wheel meshes have their axle along local z and are
    // turned a quarter about y by the game; the rest is in car space.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    std::set<std::string> textures;
    for (const XMesh& m : car.Meshes) {
        // rfind with position 0 tests for a prefix, so the caps' frames count as wheels too.
        const bool wheel = m.Frame.rfind("x3ds_rad", 0) == 0;
        float localZ = 0, localR = 0;
        for (const Vec3& v : m.Vertices) {
            // The quarter turn maps (x, y, z) to (z, y, -x), and subtracting FrameT.Z undoes the
            // mirrored z. For instance, the point (10, 0, 3) in a frame at (60, 20, -70) ends up
            // at (63, 20, 60).
            const Vec3 c = wheel ? Vec3{v.Z + m.FrameT.X, v.Y + m.FrameT.Y, -v.X - m.FrameT.Z}
                                 : Vec3{v.X + m.FrameT.X, v.Y + m.FrameT.Y, v.Z - m.FrameT.Z};
            const float xyz[3] = {c.X, c.Y, c.Z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], xyz[k]);
                hi[k] = std::max(hi[k], xyz[k]);
            }
            localZ = std::max(localZ, std::fabs(v.Z));
            localR = std::max(localR, std::hypot(v.X, v.Y));
        }
        if (wheel) {
            // Confirms that the axle really runs along local z: a wheel's half width must be
            // clearly smaller than its radius, which would not hold if it had been modelled lying
            // along x.
            EXPECT_LT(localZ, 0.6f * localR) << m.Name;
        }
        for (const XMaterial& mat : m.Materials) {
            if (!mat.Texture.empty()) {
                textures.insert(mat.Texture);
            }
            // Only the glass is see-through (the translucent pass).
            EXPECT_EQ(mat.Alpha < 1, m.Name == "fenster") << m.Name;
        }
    }
    // Collision points x +-70, z -100..110, y 0..125; view box 0..120 high.
    EXPECT_GE(lo[0], -70.5f);
    EXPECT_LE(hi[0], 70.5f);
    EXPECT_NEAR(lo[1], 0, 0.5f);
    EXPECT_LE(hi[1], 120);
    EXPECT_GE(lo[2], -101);
    EXPECT_LE(hi[2], 111);
    // The limits above only cap the size; these three demand that the car also fills its boxes, so
    // a model made at too small a scale is caught.
    EXPECT_GT(hi[0] - lo[0], 125);
    EXPECT_GT(hi[2] - lo[2], 200);
    EXPECT_GT(hi[1], 100);
    // Its textures are the car-part pictures, named exactly as the files.
    const std::set<std::string> expected = {"cboden.bmp", "cfenster.bmp", "chaube.bmp",
                                            "crad.bmp",   "cseite.bmp",   "rad.bmp"};
    EXPECT_EQ(textures, expected);
    for (const std::string& t : textures) {
        EXPECT_TRUE(std::filesystem::exists(Image(t))) << t;
    }
    // Closed parts face outwards.
    for (const char* name : {"karosserie", "unterboden"}) {
        const XMesh* m = car.Find(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_GT(SignedVolume(m->Vertices, m->Faces), 0) << name;
    }
    for (int w = 1; w <= 4; ++w) {
        const std::string base = "x3ds_rad" + std::to_string(w);
        // The tyre and both cap discs are joined into one surface before the volume is taken,
        // since the sign says something only for a surface that is closed.
        std::vector<Vec3> v;
        std::vector<std::vector<uint32_t>> faces;
        for (const std::string& name :
             {base + "_reifen", base + "kap1_scheibe", base + "kap2_scheibe"}) {
            const XMesh* m = car.Find(name);
            ASSERT_NE(m, nullptr) << name;
            const uint32_t offset = static_cast<uint32_t>(v.size());
            v.insert(v.end(), m->Vertices.begin(), m->Vertices.end());
            // Copied on purpose, as the indices are changed. Each mesh counts its vertices from 0,
            // so after a tyre with 100 vertices the first cap's index 0 has to become 100.
            for (auto f : m->Faces) {
                for (uint32_t& k : f) {
                    k += offset;
                }
                faces.push_back(f);
            }
        }
        EXPECT_GT(SignedVolume(v, faces), 0) << base;
    }
}

// Seen from the side the body comes down to its sills between the wheels and
// arches closely over each one: not floating above the tyres on a tall
// chassis, and no panel cutting into them.
TEST(DataModels, CarBodySitsOnItsWheels) {
    const XModel car = LoadModel("auto1.x");
    const XMesh* body = car.Find("karosserie");
    const XMesh* tyre = car.Find("x3ds_rad1_reifen");
    ASSERT_NE(body, nullptr);
    ASSERT_NE(tyre, nullptr);
    // The tyre's axle runs along local z, so the radius is the largest distance in the x-y plane.
    // Wheel 1 stands for all four.
    float radius = 0;
    for (const Vec3& v : tyre->Vertices) {
        radius = std::max(radius, std::hypot(v.X, v.Y));
    }
    std::map<std::string, Vec3> frames;
    for (const XFrame& f : car.Frames) {
        frames[f.Name] = f.T;
    }
    float axleY = 0, frontZ = 0, rearZ = 0;
    for (int w = 1; w <= 4; ++w) {
        SCOPED_TRACE(w);
        const std::string name = "x3ds_rad" + std::to_string(w);
        ASSERT_TRUE(frames.count(name));
        // The stored translation has z negated, while the body's vertices are compared without
        // mirroring, so the sign is turned here.
        const float cy = frames[name].Y, cz = -frames[name].Z;
        axleY = cy;
        (w <= 2 ? frontZ : rearZ) = cz;
        // The lowest body point over the wheel and a little beyond its ends.
        float lowest = 1e9f;
        // If no body vertex lies over the wheel, lowest stays at 1e9 and the upper limit below
        // fails. With a radius of 20 and the axle at height 20, the lowest point would have to lie
        // between 40 and 46.
        for (const Vec3& v : body->Vertices) {
            if (std::fabs(v.Z - cz) <= radius + 6) {
                lowest = std::min(lowest, v.Y);
            }
        }
        EXPECT_GE(lowest, cy + radius);
        EXPECT_LE(lowest, cy + radius + 6);
    }
    // The lowest body vertex strictly between the front and rear tyres. It must come down below
    // the axle; if there is no vertex in that stretch, the start value of 1e9 makes the check
    // fail.
    float sill = 1e9f;
    for (const Vec3& v : body->Vertices) {
        if (v.Z > rearZ + radius && v.Z < frontZ - radius) {
            sill = std::min(sill, v.Y);
        }
    }
    EXPECT_LT(sill, axleY);
}

TEST(DataModels, SkyDomeIsSeenFromInsideAndEnclosesTheCourse) {
    const XModel sky = LoadModel("himmel.x");
    ExpectWellFormed(sky);
    ExpectWorldModel(sky, {"himmel"});
    const XMesh* m = sky.Find("himmel");
    ASSERT_NE(m, nullptr);
    // Heights are multiplied by 1000, the vertical part of the scale that the game applies to the
    // dome.
    float top = 0, bottom = 0;
    for (const Vec3& v : m->Vertices) {
        top = std::max(top, v.Y * 1000);
        bottom = std::min(bottom, v.Y * 1000);
    }
    for (const auto& f : m->Faces) {
        // The sum of the corners points from the origin towards the face, and dividing it would
        // not change the sign. A negative product therefore means that the visible side is turned
        // inwards.
        Vec3 c{};
        for (uint32_t k : f) {
            c = {c.X + m->Vertices[k].X, c.Y + m->Vertices[k].Y, c.Z + m->Vertices[k].Z};
        }
        EXPECT_LT(Dot(FaceNormal(*m, f), c), 0);
    }
    // Scaled by (3000, 1000, 3000): over the whole course (corners at about
    // 18100), the camera inside, within the far plane of 25000.
    float widest = 0;
    for (const Vec3& v : m->Vertices) {
        widest = std::max(widest, std::hypot(v.X * 3000, v.Z * 3000));
    }
    // The corners of the course are 12800 * 1.414 = 18102 units from the centre, so 19000 leaves a
    // margin beyond them.
    EXPECT_GT(widest, 19000);
    EXPECT_LT(widest, 25000);
    EXPECT_GT(top, 3000);
    EXPECT_LE(bottom, 0);
}

TEST(DataModels, ArrowPointsAlongZAndShadowFitsItsBuffer) {
    const XModel arrow = LoadModel("pfeil.x");
    ExpectWellFormed(arrow);
    ExpectWorldModel(arrow, {"pfeil"});
    const XMesh* a = arrow.Find("pfeil");
    ASSERT_NE(a, nullptr);
    EXPECT_GT(SignedVolume(a->Vertices, a->Faces), 0);
    Vec3 tip{0, 0, -1e9f};
    float back = 1e9f;
    for (const Vec3& v : a->Vertices) {
        // Strictly greater, so among several vertices with the same largest z the first one is
        // taken as the tip.
        if (v.Z > tip.Z) {
            tip = v;
        }
        back = std::min(back, v.Z);
    }
    // The tip must lie on the arrow's centre line, or the arrow would point slightly to one side
    // of its z axis.
    EXPECT_NEAR(tip.X, 0, 0.01f);
    EXPECT_GE(tip.Z - back, 50);
    EXPECT_LE(tip.Z - back, 100);

    const XModel shadow = LoadModel("schatten.x");
    ExpectWellFormed(shadow);
    ExpectWorldModel(shadow, {"Rechteck01"});
    const XMesh* s = shadow.Find("Rechteck01");
    ASSERT_NE(s, nullptr);
    EXPECT_LE(s->Vertices.size(), 82u);
    // As the game places it: scaled by (130, 1, 170), moved by (-5, +5, +10).
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (const Vec3& v : s->Vertices) {
        // Only the footprint is checked, so the vertical move is left out.
        const float x = v.X * 130 - 5, z = v.Z * 170 + 10;
        lo[0] = std::min(lo[0], x);
        hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], z);
        hi[1] = std::max(hi[1], z);
    }
    // The size limits amount to a shape of about 1 x 1 before scaling. One centred on its own
    // origin lands with its middle at x = -5 and z = 10, which the two position limits below still
    // accept.
    EXPECT_NEAR(hi[0] - lo[0], 130, 1);
    EXPECT_NEAR(hi[1] - lo[1], 170, 1);
    EXPECT_NEAR((lo[0] + hi[0]) / 2, 0, 5);
    EXPECT_NEAR((lo[1] + hi[1]) / 2, 5, 10);
    for (const auto& f : s->Faces) {
        // The faces must look upwards, since the shadow lies on the ground and is seen from above.
        EXPECT_GT(FaceNormal(*s, f).Y, 0);
    }
}

TEST(DataModels, GateMatchesItsCollisionBoxes) {
    const XModel gate = LoadModel("tor.x");
    ExpectWellFormed(gate);
    ExpectWorldModel(gate, {"torl", "torr", "toro"});
    struct Box {
        const char* Name;
        float Lo[3], Hi[3];
    };
    // After the game's scale of 4: the posts' collision boxes exactly; the top
    // bar within the view box (+-600 across, up to 700).
    const Box boxes[] = {{"torl", {-600, 0, -50}, {-500, 600, 50}},
                         {"torr", {500, 0, -50}, {600, 600, 50}}};
    for (const Box& b : boxes) {
        const XMesh* m = gate.Find(b.Name);
        ASSERT_NE(m, nullptr) << b.Name;
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (const Vec3& v : m->Vertices) {
            // Before scaling, the left post therefore runs from -150 to -125 in x, from 0 to 150
            // in y and from -12.5 to 12.5 in z.
            const float xyz[3] = {v.X * 4, v.Y * 4, v.Z * 4};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], xyz[k]);
                hi[k] = std::max(hi[k], xyz[k]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(lo[k], b.Lo[k]) << b.Name << " axis " << k;
            EXPECT_FLOAT_EQ(hi[k], b.Hi[k]) << b.Name << " axis " << k;
        }
        EXPECT_GT(SignedVolume(m->Vertices, m->Faces), 0);
    }
    const XMesh* top = gate.Find("toro");
    ASSERT_NE(top, nullptr);
    // The bar may begin at 500, below the posts' upper end at 600, so that the parts can overlap.
    for (const Vec3& v : top->Vertices) {
        EXPECT_LE(std::fabs(v.X * 4), 600);
        EXPECT_LE(v.Y * 4, 700);
        EXPECT_GE(v.Y * 4, 500);
        EXPECT_LE(std::fabs(v.Z * 4), 600);
    }
}

// ---- Music ---------------------------------------------------------------------

TEST(DataMusic, DecodesToTheTunesLengthWithoutSilence) {
    mpg123_init();
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    ASSERT_NE(h, nullptr);
    // Gapless decoding removes the silence an encoder adds at both ends. Without it the length
    // could not be compared with the number of samples the tune was written with.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    ASSERT_EQ(mpg123_open(h, (kRun + "/musik/musik.mp3").c_str()), MPG123_OK);
    long rate = 0;
    int channels = 0, encoding = 0;
    ASSERT_EQ(mpg123_getformat(h, &rate, &channels, &encoding), MPG123_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    // Asserted because the loop below copies the decoded bytes straight into 16-bit samples.
    ASSERT_EQ(encoding, MPG123_ENC_SIGNED_16);
    std::vector<int16_t> pcm;
    std::vector<unsigned char> buf(65536);
    for (;;) {
        size_t got = 0;
        // The final call may deliver data along with its end code, so the bytes are appended
        // before r is examined. got counts bytes, and two of them make a sample.
        const int r = mpg123_read(h, buf.data(), buf.size(), &got);
        const size_t at = pcm.size();
        pcm.resize(at + got / 2);
        std::memcpy(pcm.data() + at, buf.data(), got / 2 * 2);
        if (r != MPG123_OK) {
            EXPECT_EQ(r, MPG123_DONE);
            break;
        }
    }
    mpg123_close(h);
    mpg123_delete(h);
    // The samples alternate between left and right, so a frame is two of them. The tolerance of
    // 1152 below is one MP3 frame.
    const long frames = static_cast<long>(pcm.size() / 2);
    EXPECT_NEAR(frames, kMusicTotalSamples, 1152);
    EXPECT_GE(frames, 60L * 44100);
    EXPECT_LE(frames, 120L * 44100);
    // Loud enough in every second, the last one included (it runs on into the
    // loop point), and the loop point falls on the body's first beat.
    for (long s = 0; s + 44100 <= frames; s += 44100) {
        double sum = 0;
        for (long i = s; i < s + 44100; ++i) {
            // Index 2 * i picks the first channel only. Summing in double avoids the overflow that
            // 44100 squared samples could cause in an int.
            sum += static_cast<double>(pcm[2 * i]) * pcm[2 * i];
        }
        EXPECT_GT(std::sqrt(sum / 44100), 600) << "second " << s / 44100;
    }
    // The loop point is given as a fraction of the decoded length and may miss the end of the
    // intro by at most 441 samples, a hundredth of a second.
    EXPECT_NEAR(0.0425 * frames, kMusicIntroSamples, 0.01 * 44100);
}

// ---- Determinism -------------------------------------------------------------------

TEST(DataGenerator, WritesTheSameBytesOnEveryRun) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora_datagen_" + std::to_string(getpid()));
    // A directory left by an earlier process with the same id would add stale files to the
    // comparison and the count.
    std::filesystem::remove_all(dir);
    // Both paths are quoted so that spaces in them survive the shell.
    const std::string cmd = std::string("\"") + VELMORA_DATAGEN + "\" \"" + dir.string() + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A file that cannot be opened yields an empty vector, so a file absent from the run directory
    // differs from any generated file that has content.
    auto bytes = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(f), {});
    };
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto rel = std::filesystem::relative(entry.path(), dir);
        // Compared inside EXPECT_TRUE so that a mismatch prints the relative path and not the
        // contents of both files.
        EXPECT_TRUE(bytes(entry.path()) == bytes(std::filesystem::path(kRun) / rel)) << rel;
        ++files;
    }
    // The 27 pictures of the table at the top, the five models and the music make 33. The loop
    // only visits what the generator wrote, so the count is what notices a file that was not
    // written.
    EXPECT_EQ(files, 33);
    std::filesystem::remove_all(dir);
}

}  // namespace
