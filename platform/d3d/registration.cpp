// Direct3D hands DirectDraw its factory at start-up rather than DirectDraw
// reaching up for it. The part is linked whole so this runs in every program.
#include "platform/d3d/direct3d_object.h"
#include "platform/ddraw/surface_access.h"

namespace {

const bool registered = [] {
    SetDirect3DFactory(&CreateDirect3DObject);
    return true;
}();

}  // namespace
