// Presenting: every window keeps its last presented client pixels, which the
// driver shows and tests read back.
#include <algorithm>

#include "platform/backend/backend_internal.h"

namespace backend {

using detail::Find;
using detail::S;

// The picture is clipped to the client area: with x = -3, width = 10 and a client 5 wide, columns
// 0 to 4 are filled from source columns 3 to 7. pitch counts bytes, not pixels, so source rows may
// be padded.
void PresentToWindow(WindowId id, int x, int y, int width, int height, const uint32_t* pixels,
                     int pitch) {
    detail::Window* w = Find(id);
    if (w == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(w->curWidth, x + width), y1 = std::min(w->curHeight, y + height);
    for (int row = y0; row < y1; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(row - y) * pitch);
        // Rows lie curWidth apart, so the kept pixels must already be fitted to the current client
        // size.
        uint32_t* dst = &w->pixels[static_cast<size_t>(row) * w->curWidth];
        for (int col = x0; col < x1; ++col) {
            dst[col] = src[col - x] & 0x00FFFFFFu;
        }
    }
    detail::D().Show(id, *w);
}

// The order lists the front window first, so it is walked backwards and nearer windows overwrite
// those behind. Places no window covers stay 0.
std::vector<uint32_t> ReadScreen() {
    Init();
    const detail::State& s = S();
    std::vector<uint32_t> screen(static_cast<size_t>(s.screenWidth) * s.screenHeight, 0);
    const std::vector<WindowId> order = WindowsInZOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const detail::Window* w = Find(*it);
        // A window at curLeft = -20 and 100 wide fills screen columns 0 to 79 from its own columns
        // 20 to 99.
        const int x0 = std::max(0, w->curLeft), y0 = std::max(0, w->curTop);
        const int x1 = std::min(s.screenWidth, w->curLeft + w->curWidth);
        const int y1 = std::min(s.screenHeight, w->curTop + w->curHeight);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                screen[static_cast<size_t>(y) * s.screenWidth + x] =
                    w->pixels[static_cast<size_t>(y - w->curTop) * w->curWidth + (x - w->curLeft)];
            }
        }
    }
    return screen;
}

// An unknown id gives an empty picture with both sizes set to 0.
std::vector<uint32_t> ReadWindow(WindowId id, int& width, int& height) {
    const detail::Window* w = Find(id);
    if (w == nullptr) {
        width = height = 0;
        return {};
    }
    width = w->curWidth;
    height = w->curHeight;
    return w->pixels;
}

}  // namespace backend
