// The host's step: the box test, gate passing both ways with the wrong gate
// and the side band, trees, gate posts, last good positions, car against car
// with the axis slide, and the messages the host sends (recorded).
#include "game/u_collisiondetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dxlayer/D3DEngine.h"
#include "game/spiel.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kHostID = 11;

void ExpectVector(const TD3DVector& v, float x, float y, float z, float tol = 1e-3f) {
    EXPECT_NEAR(v.x, x, tol) << "x";
    EXPECT_NEAR(v.y, y, tol) << "y";
    EXPECT_NEAR(v.z, z, tol) << "z";
}

// An axis-aligned box in the corner order of the car's collision points.
void AxisBox(TD3DVector (&b)[12], float x0, float x1, float y0, float y1, float z0, float z1) {
    const float xs[4] = {x0, x1, x1, x0}, zs[4] = {z0, z0, z1, z1};
    for (int i = 0; i < 4; ++i) {
        b[i] = MakeVector(xs[i], y0, zs[i]);
        b[i + 4] = MakeVector(xs[i], y1, zs[i]);
    }
    const float xm = (x0 + x1) / 2;
    b[8] = MakeVector(xm, y0, z0);
    b[9] = MakeVector(xm, y0, z1);
    b[10] = MakeVector(xm, y1, z0);
    b[11] = MakeVector(xm, y1, z1);
}

struct Sent {
    std::string text;  // "fix" for a position fix
    uint32_t to = 0;
    TD3DVector pos{};
    bool stop = false;
};

class HostStepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log.clear();
        RaceSenders = TRaceSenders{};
        RaceSenders.SendText = [this](const std::string& text, int32_t kind, uint32_t to,
                                      bool self) {
            EXPECT_EQ(kind, 2);
            EXPECT_FALSE(self);
            Log.push_back({text, to, {}, false});
        };
        // A fix to the host's own player is applied inside the send, as the
        // session delivers it.
        RaceSenders.SendPositionFix = [this](const TD3DVector& pos, bool stop, uint32_t to) {
            Log.push_back({"fix", to, pos, stop});
            if (to == kHostID) {
                if (stop) {
                    Cars[1].Speed = 0;
                }
                Cars[1].Position = pos;
            }
        };

        DefineWorldShapes();
        for (int j = 0; j < kGateCount; ++j) {
            PlaceGate(j, MakeVector(-9000 + 4000.0f * j, 0, 9000), 0);
        }
        for (TTree& t : Trees) {
            t.Position = MakeVector(0, -50000, 0);
        }
        const int order[5] = {2, 0, 4, 1, 3};
        for (int i = 0; i < 5; ++i) {
            GateOrder[i] = order[i];
        }
        ArrowTarget = MakeVector(0, 0, 0);
        for (TCar& c : Cars) {
            c = TCar{};
        }
        // Cars spread out, far from each other and from the gates.
        for (int k = 1; k <= 6; ++k) {
            PlaceCar(k, k == 1 ? kHostID : 0, MakeVector(-5000 + 2000.0f * k, 0, -5000));
        }
    }
    void TearDown() override { RaceSenders = TRaceSenders{}; }

    static void PlaceGate(int j, const TD3DVector& at, float angle) {
        Gates[j].Position = at;
        Gates[j].Angle = angle;
        TD3DMatrix r, t;
        MakeRotationY(r, angle);
        MakeTranslation(at, t);
        MultiplyMatrices(t, r, Gates[j].World);
    }
    static void PlaceCar(int k, uint32_t id, const TD3DVector& at) {
        TCar& c = Cars[k];
        c.PlayerID = id;
        c.Position = at;
        c.LastGoodPosition = at;
        AxisBox(c.CollisionPoints, -70, 70, 0, 125, -100, 110);
    }

    std::vector<Sent> Log;
};

TEST(PointInBox, StrictlyInsideAllSixFaces) {
    TD3DVector box[12];
    AxisBox(box, -10, 10, 0, 20, -30, 30);
    // Entries 8..11 are no corners.
    box[8] = box[9] = box[10] = box[11] = MakeVector(1e6f, 1e6f, 1e6f);
    const struct {
        TD3DVector p;
        bool in;
    } cases[] = {
        {{0, 10, 0}, true},   {{9.9f, 0.1f, 29.9f}, true}, {{0, 0, 0}, false},  // bottom
        {{0, 20, 0}, false},  {{0, 10, 30}, false},        {{0, 10, -30}, false},
        {{10, 10, 0}, false}, {{-10, 10, 0}, false},       {{0, -1, 0}, false},
        {{0, 21, 0}, false},  {{0, 10, 31}, false},        {{0, 10, -31}, false},
        {{11, 10, 0}, false}, {{-11, 10, 0}, false},       {{100, 100, 100}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PointInBox(c.p, box), c.in) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    }

    // Turned an eighth about y and moved: a point inside the turned box but
    // outside the unturned one, and the reverse.
    TD3DMatrix turn, move, m;
    MakeRotationY(turn, kPi / 4);
    MakeTranslation(MakeVector(100, 0, 0), move);
    MultiplyMatrices(move, turn, m);
    TD3DVector turned[12];
    for (int i = 0; i < 12; ++i) {
        TransformPoint(box[i], m, turned[i]);
    }
    // Along the turned box's long axis, (0, 0, 25) in its own space.
    TD3DVector along;
    TransformPoint(MakeVector(0, 10, 25), m, along);
    EXPECT_TRUE(PointInBox(along, turned));
    EXPECT_FALSE(PointInBox(MakeVector(100, 10, 25), turned));
}

TEST_F(HostStepTest, GatePassingBothWaysOnlyForTheNextGateBetweenThePosts) {
    const struct {
        const char* name;
        int slot;
        float angle;     // of gate 2, the slots' next gate (GateOrder[0] = 2)
        float prevSide;  // GateSide[2] of the previous frame
        TD3DVector at;   // in gate 2's own space
        int nextGate;
        int wantNext, wantPassed;
    } cases[] = {
        {"host's car, -z to +z", 1, 0, 5, {0, 0, 10}, 0, 1, 1},
        {"host's car, +z to -z", 1, 0, -5, {100, 0, -10}, 0, 1, 1},
        {"remote car through a turned gate", 3, kPi / 2, 5, {-300, 300, 40}, 0, 1, 1},
        {"from 4 the next gate wraps to 0", 1, 0, 5, {0, 0, 10}, 4, 0, 1},
        {"not its next gate", 1, 0, 5, {0, 0, 10}, 1, 1, 0},
        {"outside the posts' band", 1, 0, 5, {700, 0, 10}, 0, 0, 0},
        {"the same side as before", 1, 0, 5, {0, 0, -10}, 0, 0, 0},
        {"on the plane this frame", 1, 0, 5, {0, 0, 0}, 0, 0, 0},
        {"on the plane the frame before", 1, 0, 0, {0, 0, 10}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PlaceGate(2, MakeVector(3000, 200, 1000), c.angle);
        const int k = c.slot;
        if (k != 1) {
            Cars[k].PlayerID = 40 + k;
        }
        TD3DVector at;
        TransformPoint(c.at, Gates[2].World, at);
        PlaceCar(k, Cars[k].PlayerID, at);
        // Where the gate side counts, so the step's order decides.
        GateOrder[4] = 2;
        Cars[k].NextGate = c.nextGate;
        Cars[k].GatesPassed = 0;
        Cars[k].GateSide[2] = c.prevSide;
        HostCollisionStep();
        EXPECT_EQ(Cars[k].GatesPassed, c.wantPassed);
        if (c.wantPassed == 0) {
            EXPECT_EQ(Cars[k].NextGate, c.nextGate);
            EXPECT_TRUE(Log.empty());
            continue;
        }
        EXPECT_EQ(Cars[k].NextGate, c.wantNext);
        ASSERT_EQ(Log.size(), 1u);
        if (k == 1) {
            EXPECT_EQ(Log[0].text, "updatemygoal");
            EXPECT_EQ(Log[0].to, 0u);
            const TD3DVector& g = Gates[GateOrder[c.wantNext]].Position;
            ExpectVector(ArrowTarget, g.x, g.y + 100, g.z);
        } else {
            EXPECT_EQ(Log[0].text, "nexttor");
            EXPECT_EQ(Log[0].to, 40u + k);
            ExpectVector(ArrowTarget, 0, 0, 0);
        }
    }
}

TEST_F(HostStepTest, TwoGatesInOneFrameCountInIndexOrderWithTheNewNextGate) {
    // Gates 0 and 1 stand in the same place; the lap order wants 0, then 1.
    GateOrder[0] = 0;
    GateOrder[1] = 1;
    PlaceGate(0, MakeVector(0, 0, 0), 0);
    PlaceGate(1, MakeVector(0, 0, 0), 0);
    PlaceCar(1, kHostID, MakeVector(0, 0, 10));
    Cars[1].GateSide[0] = Cars[1].GateSide[1] = 3;
    HostCollisionStep();
    EXPECT_EQ(Cars[1].NextGate, 2);
    EXPECT_EQ(Cars[1].GatesPassed, 2);
    EXPECT_EQ(Log.size(), 2u);

    // In the other order, gate 1 is seen before it is the next gate.
    SetUp();
    GateOrder[0] = 1;
    GateOrder[1] = 0;
    PlaceGate(0, MakeVector(0, 0, 0), 0);
    PlaceGate(1, MakeVector(0, 0, 0), 0);
    PlaceCar(1, kHostID, MakeVector(0, 0, 10));
    Cars[1].GateSide[0] = Cars[1].GateSide[1] = 3;
    HostCollisionStep();
    EXPECT_EQ(Cars[1].NextGate, 1);
    EXPECT_EQ(Cars[1].GatesPassed, 1);
}

TEST_F(HostStepTest, AGateOrderEntryOutsideTheGatesMovesNoArrow) {
    // "torliste:" carries digits; one above 4 names no gate.
    GateOrder[0] = 0;
    GateOrder[1] = 7;
    PlaceGate(0, MakeVector(0, 0, 0), 0);
    PlaceCar(1, kHostID, MakeVector(0, 0, 10));
    Cars[1].GateSide[0] = 3;
    ArrowTarget = MakeVector(1, 2, 3);
    HostCollisionStep();
    EXPECT_EQ(Cars[1].NextGate, 1);
    EXPECT_EQ(Cars[1].GatesPassed, 1);
    ExpectVector(ArrowTarget, 1, 2, 3, 0);
    EXPECT_EQ(Log.size(), 1u);
    // With NextGate on 7's entry, no gate is its next one.
    Cars[1].Position = MakeVector(0, 0, -10);
    Cars[1].GateSide[0] = -3;
    HostCollisionStep();
    EXPECT_EQ(Cars[1].GatesPassed, 1);
}

TEST_F(HostStepTest, TreesAndPostsPushBackToTheLastFreePlace) {
    const TD3DVector lastGood = MakeVector(500, 0, 480);
    const struct {
        const char* name;
        int slot;
        TD3DVector at, velocity;
        float heading;
        bool tree;          // a tree near `at`, else a corner in a post of gate 3 (`at`)
        TD3DVector treeAt;  // relative to the car
        bool hit;
        TD3DVector back;  // the unit step the push-back takes
    } cases[] = {
        // clang-format off
        {"tree box wholly inside the host's car",
         1, {500, 0, 500}, {0, 0, 20}, 0, true, {0, 10, 0}, true, {0, 0, 1}},
        {"car corner in the tree box",
         1, {500, 0, 500}, {3, 0, 4}, 0, true, {80, -10, 115}, true, {0.6f, 0, 0.8f}},
        {"remote car: fix with a stop, to its player",
         4, {500, 0, 500}, {0, 0, -20}, 0, true, {0, 10, 0}, true, {0, 0, -1}},
        {"zero velocity: back against the way it faces",
         1, {500, 0, 500}, {0, 0, 0}, kPi / 2, true, {0, 10, 0}, true, {1, 0, 0}},
        {"remote, zero velocity",
         5, {500, 0, 500}, {0, 0, 0}, kPi, true, {0, 10, 0}, true, {0, 0, -1}},
        // Overlapping boxes, but the tree's position is 150 or more away.
        {"a tree 150 or more away is not tested",
         1, {500, 0, 500}, {0, 0, 20}, 0, true, {60, 100, 100}, false, {}},
        {"host's car in a left post",
         1, {-550, 0, 0}, {0, 0, 20}, 0, false, {}, true, {0, 0, 1}},
        {"remote car in a right post",
         2, {550, 0, 0}, {20, 0, 0}, 0, false, {}, true, {1, 0, 0}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int k = c.slot;
        const uint32_t id = k == 1 ? kHostID : 50 + k;
        TD3DVector at = c.at;
        if (c.tree) {
            Trees[37].Position = VectorAdd(c.at, c.treeAt);
        } else {
            // `at` is the post's middle in gate space; a post wholly inside
            // the car's box would not count (its points are not tested).
            PlaceGate(3, MakeVector(-2000, 50, 2000), kPi / 3);
            TransformPoint(c.at, Gates[3].World, at);
            at = VectorSubtract(at, MakeVector(70, 0, 110));
        }
        PlaceCar(k, id, at);
        Cars[k].LastGoodPosition = lastGood;
        Cars[k].Velocity = c.velocity;
        Cars[k].Heading = c.heading;
        Cars[k].Speed = 80;
        HostCollisionStep();
        if (!c.hit) {
            ExpectVector(Cars[k].Position, at.x, at.y, at.z);
            ExpectVector(Cars[k].LastGoodPosition, at.x, at.y, at.z);
            EXPECT_TRUE(Log.empty());
            continue;
        }
        const TD3DVector want = VectorSubtract(lastGood, VectorScale(c.back, 10));
        ExpectVector(Cars[k].LastGoodPosition, lastGood.x, lastGood.y, lastGood.z);
        if (k == 1) {
            EXPECT_EQ(Cars[1].Speed, 0.0f);
            ExpectVector(Cars[1].Position, want.x, want.y, want.z);
            EXPECT_TRUE(Log.empty()) << "the host's own car is pushed back without a message";
        } else {
            // The host's copy waits where it stood free; the player goes 10 back.
            ExpectVector(Cars[k].Position, lastGood.x, lastGood.y, lastGood.z);
            ASSERT_EQ(Log.size(), 1u);
            EXPECT_EQ(Log[0].text, "fix");
            EXPECT_EQ(Log[0].to, id);
            EXPECT_TRUE(Log[0].stop);
            ExpectVector(Log[0].pos, want.x, want.y, want.z);
        }
    }
}

TEST_F(HostStepTest, LastGoodPositionsFollowEverySlotWithoutAHit) {
    Cars[3].PlayerID = 33;
    Cars[3].Position = MakeVector(1, 2, 3);
    Cars[5].Position = MakeVector(4, 5, 6);  // no player, still recorded
    Trees[0].Position = Cars[2].Position = MakeVector(-1000, 0, -5000);
    Cars[2].PlayerID = 22;
    Cars[2].LastGoodPosition = MakeVector(-1000, 0, -5100);
    Cars[2].Velocity = MakeVector(0, 0, 5);
    HostCollisionStep();
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        const TD3DVector want = k == 2 ? MakeVector(-1000, 0, -5100) : Cars[k].Position;
        ExpectVector(Cars[k].LastGoodPosition, want.x, want.y, want.z, 0);
    }
}

TEST_F(HostStepTest, CarAgainstCarUndoesAndSlidesAlongTheFreeAxis) {
    struct Fix {
        uint32_t to;
        TD3DVector pos;
    };
    const struct {
        const char* name;
        int k, m;  // two slots near each other, both with players
        TD3DVector atK, vK, atM, vM;
        TD3DVector wantK, wantM;
        std::vector<Fix> fixes;
    } cases[] = {
        // Car m stands 10 higher: boxes with the same bottom and top only
        // ever touch on faces, which counts as outside.
        // clang-format off
        //  k  m  atK          vK            atM             vM
        //        wantK          wantM           fixes sent
        {"corners meet only with both axes moved: restored whole, no message",
         2, 3, {0, 0, 0},  {50, 0, 50},  {100, 10, 180}, {-50, 0, -50},
               {0, 0, 0},     {100, 10, 180}, {}},
        {"blocked along z, free along x: slides along x; the standing car is held",
         2, 3, {0, 0, 0},  {50, 0, 50},  {0, 10, 200},   {0, 0, 0},
               {0, 0, -50},   {0, 10, 200},   {{42, {0, 0, -50}}, {43, {0, 10, 200}}}},
        {"blocked along x, free along z, with the height kept: the host's car",
         1, 4, {0, 10, 0}, {50, 10, 50}, {120, 0, 20},   {0, 0, 0},
               {-50, 10, 0},  {120, 0, 20},   {{kHostID, {-50, 10, 0}}, {44, {120, 0, 20}}}},
        {"blocked both ways: stays where it was before its move",
         5, 6, {0, 0, 0},  {30, 0, 30},  {60, 10, 60},   {0, 0, 0},
               {-30, 0, -30}, {60, 10, 60},   {{45, {-30, 0, -30}}, {46, {60, 10, 60}}}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PlaceCar(c.k, c.k == 1 ? kHostID : 40 + c.k, c.atK);
        PlaceCar(c.m, 40 + c.m, c.atM);
        Cars[c.k].Velocity = c.vK;
        Cars[c.m].Velocity = c.vM;
        Cars[c.k].LastGoodPosition = Cars[c.m].LastGoodPosition = MakeVector(9, 9, 9);
        HostCollisionStep();
        ExpectVector(Cars[c.k].Position, c.wantK.x, c.wantK.y, c.wantK.z);
        ExpectVector(Cars[c.m].Position, c.wantM.x, c.wantM.y, c.wantM.z);
        ASSERT_EQ(Log.size(), c.fixes.size());
        for (size_t i = 0; i < Log.size(); ++i) {
            EXPECT_EQ(Log[i].text, "fix");
            EXPECT_EQ(Log[i].to, c.fixes[i].to);
            EXPECT_FALSE(Log[i].stop);
            ExpectVector(Log[i].pos, c.fixes[i].pos.x, c.fixes[i].pos.y, c.fixes[i].pos.z);
        }
        // A fixed car's last good position follows it; the others were set
        // before this phase, where they stood.
        ExpectVector(Cars[c.k].LastGoodPosition, c.wantK.x, c.wantK.y, c.wantK.z);
    }
}

}  // namespace
