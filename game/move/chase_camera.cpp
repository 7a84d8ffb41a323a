// Unit move: the chase camera.
#include <algorithm>

#include "dxlayer/D3DEngine.h"
#include "dxlayer/WDX/wdirectx.h"
#include "game/move.h"
#include "game/spiel.h"

void UpdateChaseCamera() {
    const TCar& car = Cars[1];
    TD3DVector a, b, c;
    TransformPoint(MakeVector(0, 0, 110), car.World, a);
    TransformPoint(MakeVector(0, 0, -110), car.World, b);
    TransformPoint(MakeVector(-70, 0, -110), car.World, c);
    // Car space (0, 300, -770): 770 behind the reference point along the
    // car's axis, then 300 up; the cross product is the car's down axis.
    CamTarget = VectorAdd(b, VectorScale(VectorSubtract(b, a), 3));
    const TD3DVector down =
        VectorNormalize(VectorCross(VectorSubtract(a, b), VectorSubtract(c, b)));
    CamTarget = VectorAdd(CamTarget, VectorScale(down, -300));

    const float ground = HeightAt(CamTarget.x, CamTarget.z);
    if (CamTarget.y < ground) {
        CamTarget.y = ground + 100;
    }

    const double k = std::min(FrameDelta, 0.1);
    const TD3DVector towards = VectorSubtract(CamTarget, CamEye);
    CamEye.x = static_cast<float>(CamEye.x + towards.x * 2 * k);
    CamEye.y = static_cast<float>(CamEye.y + towards.y * 2 * k);
    CamEye.z = static_cast<float>(CamEye.z + towards.z * 2 * k);

    // On failure (eye on the car) the matrix keeps its previous value.
    MakeLookAtMatrix(ViewMatrix, CamEye, car.Position, MakeVector(0, 1, 0));
    IDirect3DDevice7* device = Engine != nullptr ? Engine->D3DDeviceObject.Get() : nullptr;
    if (device != nullptr) {
        device->SetTransform(D3DTRANSFORMSTATE_VIEW, &ViewMatrix);
    }
}
