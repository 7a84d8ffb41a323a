// The codec lives in platform/base; these names stay for code that still
// reaches it through DirectDraw's namespace.
#pragma once

#include "platform/base/pixels.h"
#include "platform/ddraw/ddrawtypes.h"

namespace ddraw_impl {

using base_pixels::LoadPixel;
using base_pixels::PixelCodec;
using base_pixels::StorePixel;

}  // namespace ddraw_impl
