// Clipping a convex polygon against one plane, for the device's near and far
// planes and the rasteriser's guard band alike, so both treat a vertex on the
// plane the same way.
#pragma once

namespace d3d_clip {

// Keeps the part of the polygon where distance(v) >= 0 (Sutherland-Hodgman).
// A vertex exactly on the plane is inside and is kept once: an edge gets a
// new vertex only where its two ends lie strictly on opposite sides, so no
// vertex is ever doubled. A NaN distance counts as outside. out needs room for
// count + 1 vertices; returns how many it holds.
template <class Vertex, class Distance, class Lerp>
int ClipToPlane(const Vertex* in, int count, Vertex* out, Distance distance, Lerp lerp) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Vertex& a = in[i];
        const Vertex& b = in[i + 1 == count ? 0 : i + 1];
        const auto da = distance(a);
        const auto db = distance(b);
        if (da >= 0) {
            out[n++] = a;
        }
        if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
            out[n++] = lerp(a, b, da / (da - db));
        }
    }
    return n;
}

}  // namespace d3d_clip
