// Unit u_collisiondetection: the box test and the host's collision and gate step.
#include <cmath>

#include "dxlayer/D3DEngine.h"
#include "game/u_collisiondetection.h"

namespace {

using TBox = TD3DVector[12];

bool OnInnerSide(const TD3DVector& n, const TD3DVector& P, const TD3DVector& Q) {
    return VectorDot(n, VectorSubtract(P, Q)) < 0;
}

TD3DVector FaceNormal(const TD3DVector& corner, const TD3DVector& a, const TD3DVector& b) {
    return VectorCross(VectorSubtract(a, corner), VectorSubtract(b, corner));
}

// Whether any of the twelve points lies in Box.
bool AnyPointIn(const TBox& Points, const TBox& Box) {
    for (const TD3DVector& p : Points) {
        if (PointInBox(p, Box)) {
            return true;
        }
    }
    return false;
}

// Points of A in B, or else points of B in A: a small box wholly inside a
// large one is caught by the second test.
bool BoxesMeet(const TBox& A, const TBox& B) {
    return AnyPointIn(A, B) || AnyPointIn(B, A);
}

void CarryBox(const TBox& Local, const TD3DMatrix& World, TBox& Out) {
    for (int i = 0; i < 12; ++i) {
        TransformPoint(Local[i], World, Out[i]);
    }
}

void ShiftBox(const TBox& Box, const TD3DVector& By, TBox& Out) {
    for (int i = 0; i < 12; ++i) {
        Out[i] = VectorAdd(Box[i], By);
    }
}

float DistanceSquared(const TD3DVector& a, const TD3DVector& b) {
    const TD3DVector d = VectorSubtract(a, b);
    return VectorDot(d, d);
}

// The unit step back along the car's last movement. A car that did not move
// (a remote car standing still can send a zero Velocity) goes back against
// the way it faces instead; with no usable heading either, it stays where it
// last stood free.
TD3DVector BackwardsStep(const TCar& Car) {
    const float length = VectorLength(Car.Velocity);
    if (length > 0 && std::isfinite(length)) {
        const TD3DVector d = VectorDivide(Car.Velocity, length);
        if (std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) {
            return d;
        }
    }
    const TD3DVector facing = MakeVector(std::sin(Car.Heading), 0, std::cos(Car.Heading));
    if (std::isfinite(facing.x) && std::isfinite(facing.z)) {
        return facing;
    }
    return MakeVector(0, 0, 0);
}

void PushBack(int32_t Slot) {
    TCar& car = Cars[Slot];
    const TD3DVector back =
        VectorSubtract(car.LastGoodPosition, VectorScale(BackwardsStep(car), 10));
    if (Slot == 1) {
        car.Speed = 0;
        car.Position = back;
    } else {
        car.Position = car.LastGoodPosition;
        LinkedSendPositionFix(back, true, car.PlayerID);
    }
}

// Working data of one call; file-level so that the step allocates nothing.
TBox CarPoints[7];
bool Hit[7];

void PassGates() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (!CarActive(k)) {
            continue;
        }
        TCar& car = Cars[k];
        for (int32_t j = 0; j < kGateCount; ++j) {
            TD3DVector w[9];
            for (int i = 0; i < 6; ++i) {
                TransformPoint(GatePlanes[i], Gates[j].World, w[i]);
            }
            for (int i = 0; i < 3; ++i) {
                TransformPoint(GateMidPlane[i], Gates[j].World, w[6 + i]);
            }
            bool inside = true;
            if (VectorDot(FaceNormal(w[0], w[1], w[2]), VectorSubtract(car.Position, w[0])) < 0) {
                inside = false;
            }
            if (VectorDot(FaceNormal(w[3], w[4], w[5]), VectorSubtract(car.Position, w[3])) < 0) {
                inside = false;
            }
            // A pass needs strictly opposite signs between the previous frame's
            // side and this one's; 0 has no side.
            const float s =
                VectorDot(FaceNormal(w[6], w[7], w[8]), VectorSubtract(car.Position, w[6]));
            if (s <= 0 && car.GateSide[j] <= 0) {
                inside = false;
            }
            if (s >= 0 && car.GateSide[j] >= 0) {
                inside = false;
            }
            if (!inside || car.NextGate < 0 || car.NextGate >= kGateCount ||
                j != GateOrder[car.NextGate]) {
                continue;
            }
            car.NextGate += 1;
            car.GatesPassed += 1;
            if (car.NextGate == kGateCount) {
                car.NextGate = 0;
            }
            if (k == 1) {
                const int32_t next = GateOrder[car.NextGate];
                if (next >= 0 && next < kGateCount) {
                    ArrowTarget = VectorAdd(Gates[next].Position, MakeVector(0, 100, 0));
                }
                LinkedSendText("updatemygoal", 2, 0, false);
            } else {
                LinkedSendText("nexttor", 2, car.PlayerID, false);
            }
        }
    }
}

void ComputeCarPoints() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (!CarActive(k)) {
            continue;
        }
        const TCar& car = Cars[k];
        TD3DMatrix roll, pitch, heading, move, m;
        MakeRotationZ(roll, car.Roll);
        MakeRotationX(pitch, car.Pitch);
        MakeRotationY(heading, car.Heading);
        MakeTranslation(car.Position, move);
        // Roll first, then pitch, heading and the move.
        MultiplyMatrices(pitch, roll, m);
        MultiplyMatrices(heading, m, m);
        MultiplyMatrices(move, m, m);
        CarryBox(car.CollisionPoints, m, CarPoints[k]);
    }
}

void HitTrees() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (!CarActive(k)) {
            continue;
        }
        for (const TTree& tree : Trees) {
            // Read each time: an earlier tree's push-back moves the car.
            if (DistanceSquared(Cars[k].Position, tree.Position) >= 22500) {
                continue;
            }
            TBox box;
            ShiftBox(TreeBox, tree.Position, box);
            if (BoxesMeet(CarPoints[k], box)) {
                PushBack(k);
                Hit[k] = true;
            }
        }
    }
}

void HitPosts() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (!CarActive(k)) {
            continue;
        }
        for (const TGate& gate : Gates) {
            TBox box;
            CarryBox(GatePostBoxLeft, gate.World, box);
            bool hit = AnyPointIn(CarPoints[k], box);
            if (!hit) {
                CarryBox(GatePostBoxRight, gate.World, box);
                hit = AnyPointIn(CarPoints[k], box);
            }
            if (hit) {
                PushBack(k);
                Hit[k] = true;
            }
        }
    }
}

void CarsMeet() {
    for (int32_t k = 1; k <= 6; ++k) {
        if (Cars[k].PlayerID == 0) {
            continue;
        }
        for (int32_t m = 1; m <= 6; ++m) {
            if (m == k || Cars[m].PlayerID == 0) {
                continue;
            }
            TCar& car = Cars[k];
            if (DistanceSquared(car.Position, Cars[m].Position) >= 90000) {
                continue;
            }
            const TD3DVector v = car.Velocity;
            car.Position = VectorSubtract(car.Position, v);
            TBox moved;
            // Its last movement kept along x (and y) only, then along z only.
            ShiftBox(CarPoints[k], MakeVector(0, 0, -v.z), moved);
            const bool slideX = !BoxesMeet(moved, CarPoints[m]);
            ShiftBox(CarPoints[k], MakeVector(-v.x, 0, 0), moved);
            const bool slideZ = !BoxesMeet(moved, CarPoints[m]);
            if (slideX && slideZ) {
                car.Position = VectorAdd(car.Position, v);
                continue;
            }
            if (slideX) {
                car.Position = VectorAdd(car.Position, MakeVector(v.x, v.y, 0));
            }
            if (slideZ) {
                car.Position = VectorAdd(car.Position, MakeVector(0, v.y, v.z));
            }
            car.LastGoodPosition = car.Position;
            LinkedSendPositionFix(car.Position, false, car.PlayerID);
        }
    }
}

}  // namespace

bool PointInBox(const TD3DVector& P, const TD3DVector Box[12]) {
    const TD3DVector* B = Box;
    return OnInnerSide(FaceNormal(B[0], B[1], B[2]), P, B[0]) &&  // bottom
           OnInnerSide(FaceNormal(B[4], B[6], B[5]), P, B[4]) &&  // top
           OnInnerSide(FaceNormal(B[2], B[6], B[3]), P, B[2]) &&  // front (+z)
           OnInnerSide(FaceNormal(B[0], B[4], B[1]), P, B[0]) &&  // rear (-z)
           OnInnerSide(FaceNormal(B[1], B[5], B[2]), P, B[1]) &&  // right (+x)
           OnInnerSide(FaceNormal(B[0], B[3], B[4]), P, B[0]);    // left (-x)
}

void HostCollisionStep() {
    PassGates();
    ComputeCarPoints();
    for (bool& hit : Hit) {
        hit = false;
    }
    HitTrees();
    HitPosts();
    for (int32_t k = 1; k <= 6; ++k) {
        if (!Hit[k]) {
            Cars[k].LastGoodPosition = Cars[k].Position;
        }
    }
    CarsMeet();
}
