/*
 * Turns the vertices of a draw into screen-space triangles. BuildTriangles checks its input before
 * it adds anything, then sends pre-transformed vertices straight to culling. Other formats go
 * through VertexStage, which transforms, lights and outcodes a vertex on first use and leaves the
 * results in the caller's Scratch. Triangles outside one plane are dropped, those crossing near,
 * far or w are cut by ClipPolygon and fanned, and the survivors of culling are appended. Ensure
 * has to run for an index before its Scratch slots are read, since they may still hold an earlier
 * draw.
 */
#include "platform/d3d/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d/polygon_clip.h"

namespace d3d_geometry {

namespace {

// Outcodes: the side planes only reject whole triangles (the rasteriser's
// guard band and scissor handle the rest); near, far and w <= 0 make a
// triangle go through ClipPolygon.
constexpr uint8_t kOutLeft = 1, kOutRight = 2, kOutBottom = 4, kOutTop = 8;
constexpr uint8_t kOutNear = 16, kOutFar = 32, kOutW = 64;
constexpr uint8_t kNeedsClip = kOutNear | kOutFar | kOutW;

// Below this w a vertex is behind the eye for every practical projection.
constexpr float kMinW = 1e-6f;

float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

float Dot(const D3DVECTOR& a, const D3DVECTOR& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero, infinite or NaN length gives the zero vector, so later dot products with finite vectors
// come out 0 instead of NaN. (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
D3DVECTOR Normalized(const D3DVECTOR& v) {
    const float len = std::sqrt(Dot(v, v));
    if (len <= 0 || !std::isfinite(len)) {
        return D3DVECTOR{};
    }
    return D3DVECTOR{v.x / len, v.y / len, v.z / len};
}

void ColorToFloats(DWORD argb, float& r, float& g, float& b, float& a) {
    constexpr float k = 1.0f / 255.0f;
    a = static_cast<float>((argb >> 24) & 0xFF) * k;
    r = static_cast<float>((argb >> 16) & 0xFF) * k;
    g = static_cast<float>((argb >> 8) & 0xFF) * k;
    b = static_cast<float>(argb & 0xFF) * k;
}

// Compares against w instead of dividing first, so it also works where w is zero or negative. A
// vertex exactly on a side, near or far plane gets no bit for it; x = 3 with w = 2 gets kOutRight.
uint8_t OutcodeOf(const ClipVertex& v) {
    uint8_t code = 0;
    if (v.x < -v.w) {
        code |= kOutLeft;
    }
    if (v.x > v.w) {
        code |= kOutRight;
    }
    if (v.y < -v.w) {
        code |= kOutBottom;
    }
    if (v.y > v.w) {
        code |= kOutTop;
    }
    if (v.z < 0) {
        code |= kOutNear;
    }
    if (v.z > v.w) {
        code |= kOutFar;
    }
    // Written as a negated greater-than so that a NaN w sets the bit too.
    if (!(v.w > kMinW)) {
        code |= kOutW;
    }
    return code;
}

// Walks both vertices as flat arrays of floats, so position, colours and texture coordinates all
// move by the same t. Linear steps are right here because clip space comes before the divide by w.
ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t) {
    ClipVertex r;
    const float* pa = &a.x;
    const float* pb = &b.x;
    float* pr = &r.x;
    for (size_t i = 0; i < sizeof(ClipVertex) / sizeof(float); ++i) {
        pr[i] = pa[i] + (pb[i] - pa[i]) * t;
    }
    return r;
}
// Lerp depends on this: a member that is not a float, or padding, would make its walk misread the
// vertex. A new float attribute needs the count raised.
static_assert(sizeof(ClipVertex) == 13 * sizeof(float));

template <class Distance>
int ClipAgainst(const ClipVertex* in, int count, ClipVertex* out, Distance distance) {
    return d3d_clip::ClipToPlane(in, count, out, distance, Lerp);
}

// Maps a clip-space vertex with w > 0 onto the viewport.
struct ViewportMap {
    float x0 = 0, y0 = 0, halfW = 0, halfH = 0, minZ = 0, depth = 1;
    explicit ViewportMap(const D3DVIEWPORT7& vp)
        : x0(static_cast<float>(vp.dwX) + 0.5f),
          y0(static_cast<float>(vp.dwY) + 0.5f),
          halfW(static_cast<float>(vp.dwWidth) * 0.5f),
          halfH(static_cast<float>(vp.dwHeight) * 0.5f),
          minZ(vp.dvMinZ),
          depth(vp.dvMaxZ - vp.dvMinZ) {}

    // Needs w > 0: Make calls it only when no clip bit is set, BuildTriangles only on what
    // ClipPolygon returned. In a viewport at 0 that is 640 wide, x/w = -1 lands on 0.5 and x/w = 1
    // on 640.5.
    RasterVertex Map(const ClipVertex& v) const {
        RasterVertex r;
        const float rhw = 1.0f / v.w;
        r.sx = x0 + (v.x * rhw + 1.0f) * halfW;
        r.sy = y0 + (1.0f - v.y * rhw) * halfH;
        r.sz = minZ + v.z * rhw * depth;
        r.rhw = rhw;
        r.r = v.r;
        r.g = v.g;
        r.b = v.b;
        r.a = v.a;
        r.sr = v.sr;
        r.sg = v.sg;
        r.sb = v.sb;
        r.tu = v.u;
        r.tv = v.v;
        return r;
    }
};

float SignedArea2(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
    return (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
}

bool CulledByArea(DWORD cullMode, float area2) {
    // Zero, infinite and NaN areas are dropped whatever the cull mode, as they have no usable
    // winding.
    if (!(area2 != 0) || !std::isfinite(area2)) {
        return true;
    }
    // y runs down: a positive area is clockwise on screen.
    if (cullMode == D3DCULL_CW) {
        return area2 > 0;
    }
    if (cullMode == D3DCULL_CCW) {
        return area2 < 0;
    }
    return false;
}

// The 3x3 that takes object-space normals to world space: the inverse
// transpose of the world matrix's upper 3x3 (its cofactors over the
// determinant), so that non-uniform scales keep normals perpendicular.
void NormalMatrix(const D3DMATRIX& m, float out[3][3]) {
    // Scaling x by 2 shows the effect: the determinant is 2, the diagonal cofactors are 1, 2 and
    // 2, and the result is the diagonal 0.5, 1, 1.
    const float a = m._11, b = m._12, c = m._13;
    const float d = m._21, e = m._22, f = m._23;
    const float g = m._31, h = m._32, i = m._33;
    const float c11 = e * i - f * h, c12 = f * g - d * i, c13 = d * h - e * g;
    const float c21 = c * h - b * i, c22 = a * i - c * g, c23 = b * g - a * h;
    const float c31 = b * f - c * e, c32 = c * d - a * f, c33 = a * e - b * d;
    const float det = a * c11 + b * c12 + c * c13;
    // A flattened or non-finite matrix has no usable inverse; the plain 3x3 is used instead of
    // dividing by a determinant near zero.
    if (!(std::fabs(det) > 1e-20f) || !std::isfinite(det)) {
        const float copy[3][3] = {{a, b, c}, {d, e, f}, {g, h, i}};
        std::memcpy(out, copy, sizeof(copy));
        return;
    }
    const float k = 1.0f / det;
    // n' = n x (M^-1)^T; (M^-1)^T is the cofactor matrix over det.
    const float result[3][3] = {
        {c11 * k, c12 * k, c13 * k}, {c21 * k, c22 * k, c23 * k}, {c31 * k, c32 * k, c33 * k}};
    std::memcpy(out, result, sizeof(result));
}

}  // namespace

// Writes the diagonal alone, so it relies on D3DMATRIX starting with its other elements at zero.
D3DMATRIX Identity() {
    D3DMATRIX m;
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.m(i, k) * b.m(k, j);
            }
            r.m(i, j) = s;
        }
    }
    return r;
}

// Does the trigonometry and normalising once per light, so LightVertex need not repeat them per
// vertex. dvTheta and dvPhi are whole cone angles, hence the halves.
PreparedLight PrepareLight(const D3DLIGHT7& light) {
    PreparedLight p;
    p.type = light.dltType;
    p.diffuse = light.dcvDiffuse;
    p.specular = light.dcvSpecular;
    p.ambient = light.dcvAmbient;
    p.position = light.dvPosition;
    const D3DVECTOR dir = Normalized(light.dvDirection);
    p.toLight = D3DVECTOR{-dir.x, -dir.y, -dir.z};
    p.spotAxis = dir;
    p.range = light.dvRange;
    p.falloff = light.dvFalloff;
    p.att0 = light.dvAttenuation0;
    p.att1 = light.dvAttenuation1;
    p.att2 = light.dvAttenuation2;
    p.cosHalfTheta = std::cos(light.dvTheta * 0.5f);
    p.cosHalfPhi = std::cos(light.dvPhi * 0.5f);
    return p;
}

void LightVertex(const LightingSetup& setup, const D3DVECTOR& position, const D3DVECTOR& normal,
                 float diffuse[4], float specular[3]) {
    const D3DMATERIAL7& m = setup.material;
    // Without normalising, the normal's length scales the light: a world matrix that doubles every
    // axis halves the normal, and with it N.L.
    const D3DVECTOR n = setup.normalizeNormals ? Normalized(normal) : normal;
    float ambR = setup.ambient.r, ambG = setup.ambient.g, ambB = setup.ambient.b;
    float difR = 0, difG = 0, difB = 0;
    float speR = 0, speG = 0, speB = 0;
    const bool wantSpecular = setup.specular;
    D3DVECTOR toEye;
    if (wantSpecular) {
        toEye = Normalized(D3DVECTOR{setup.eye.x - position.x, setup.eye.y - position.y,
                                     setup.eye.z - position.z});
    }

    for (const PreparedLight& light : setup.lights) {
        D3DVECTOR l = light.toLight;
        float scale = 1;
        if (light.type != D3DLIGHT_DIRECTIONAL) {
            const D3DVECTOR d{light.position.x - position.x, light.position.y - position.y,
                              light.position.z - position.z};
            const float dist = std::sqrt(Dot(d, d));
            if (dist > light.range) {
                continue;
            }
            l = dist > 0 ? D3DVECTOR{d.x / dist, d.y / dist, d.z / dist} : D3DVECTOR{};
            const float denom = light.att0 + light.att1 * dist + light.att2 * dist * dist;
            // Factors 1, 0 and 0.01 at distance 10 give 1 + 0 + 1 = 2, so the light is halved. A
            // sum of about zero or less means full strength rather than a division.
            scale = denom > 1e-12f ? 1.0f / denom : 1.0f;
            if (light.type == D3DLIGHT_SPOT || light.type == D3DLIGHT_GLSPOT) {
                // The cosine of the angle between the spot's axis and the
                // way from the light to the vertex.
                const float rho = -Dot(l, light.spotAxis);
                // Full inside the inner cone, nothing outside the outer one, a ramp between. With
                // cosines 0.9 and 0.7, rho = 0.8 gives t = 0.5, and a falloff of 2 turns that into
                // 0.25.
                float spot = 0;
                if (rho > light.cosHalfTheta) {
                    spot = 1;
                } else if (rho > light.cosHalfPhi) {
                    const float span = light.cosHalfTheta - light.cosHalfPhi;
                    const float t = span > 0 ? (rho - light.cosHalfPhi) / span : 1.0f;
                    spot = light.falloff == 1.0f ? t : std::pow(t, light.falloff);
                }
                scale *= spot;
            }
        }
        if (scale <= 0) {
            continue;
        }
        // Added before the N.L test, so surfaces turned away from the light still receive its
        // ambient; vertices out of range or outside the spot's cone have already been skipped.
        ambR += light.ambient.r * scale;
        ambG += light.ambient.g * scale;
        ambB += light.ambient.b * scale;
        const float nDotL = Dot(n, l);
        if (nDotL <= 0) {
            continue;
        }
        const float k = nDotL * scale;
        difR += light.diffuse.r * k;
        difG += light.diffuse.g * k;
        difB += light.diffuse.b * k;
        // Power 0 has to be kept out: pow would return 1 and add full specular wherever the half
        // vector faces the surface.
        if (wantSpecular && m.power > 0) {
            const D3DVECTOR h = Normalized(D3DVECTOR{l.x + toEye.x, l.y + toEye.y, l.z + toEye.z});
            const float nDotH = Dot(n, h);
            if (nDotH > 0) {
                const float s = std::pow(nDotH, m.power) * scale;
                speR += light.specular.r * s;
                speG += light.specular.g * s;
                speB += light.specular.b * s;
            }
        }
    }
    // Clamped only here, so sums above 1 are not cut light by light: emissive 0.2 plus 0.9 of
    // light ends as 1.
    diffuse[0] = Clamp01(m.emissive.r + m.ambient.r * ambR + m.diffuse.r * difR);
    diffuse[1] = Clamp01(m.emissive.g + m.ambient.g * ambG + m.diffuse.g * difG);
    diffuse[2] = Clamp01(m.emissive.b + m.ambient.b * ambB + m.diffuse.b * difB);
    diffuse[3] = Clamp01(m.diffuse.a);
    specular[0] = Clamp01(m.specular.r * speR);
    specular[1] = Clamp01(m.specular.g * speG);
    specular[2] = Clamp01(m.specular.b * speB);
}

// Leftover vertices are ignored: 7 make 2 list triangles or 5 in a strip. The test against 3 keeps
// the unsigned subtraction from wrapping.
size_t TriangleCount(D3DPRIMITIVETYPE type, size_t vertexCount) {
    switch (type) {
        case D3DPT_TRIANGLELIST:
            return vertexCount / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return vertexCount >= 3 ? vertexCount - 2 : 0;
        default:
            return 0;
    }
}

// The results are positions in the draw's sequence, which BuildTriangles still maps through the
// indices. The first one also decides the flat colour, so the odd strip case swaps the last two: k
// = 1 gives 1, 3, 2.
void TriangleVertices(D3DPRIMITIVETYPE type, size_t k, uint32_t out[3]) {
    const uint32_t i = static_cast<uint32_t>(k);
    switch (type) {
        case D3DPT_TRIANGLESTRIP:
            out[0] = i;
            out[1] = (i & 1) ? i + 2 : i + 1;
            out[2] = (i & 1) ? i + 1 : i + 2;
            break;
        case D3DPT_TRIANGLEFAN:
            out[0] = 0;
            out[1] = i + 1;
            out[2] = i + 2;
            break;
        default:
            out[0] = 3 * i;
            out[1] = 3 * i + 1;
            out[2] = 3 * i + 2;
            break;
    }
}

int ClipPolygon(const ClipVertex* in, int count, ClipVertex* out) {
    // Each of the three planes can add one vertex, so at most 6 may come in for 9 slots to be
    // enough.
    if (count < 3 || count > kMaxClipVertices - 3) {
        return 0;
    }
    ClipVertex a[kMaxClipVertices];
    ClipVertex b[kMaxClipVertices];
    // The buffers take turns, because a pass cannot write over the vertices it is still reading.
    // An edge from z = 1 to z = -1 is cut at t = 0.5.
    int n = ClipAgainst(in, count, a, [](const ClipVertex& v) { return v.z; });
    if (n < 3) {
        return 0;
    }
    n = ClipAgainst(a, n, b, [](const ClipVertex& v) { return v.w - v.z; });
    if (n < 3) {
        return 0;
    }
    // Holds w to kMinW so the later 1 / w stays finite. a can be reused, as its contents were
    // consumed by the pass before.
    n = ClipAgainst(b, n, a, [](const ClipVertex& v) { return v.w - kMinW; });
    if (n < 3) {
        return 0;
    }
    // out is written only on success, so it is untouched when the result is 0.
    std::copy(a, a + n, out);
    return n;
}

bool Culled(DWORD cullMode, float x0, float y0, float x1, float y1, float x2, float y2) {
    return CulledByArea(cullMode, (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
}

namespace {

// The vertex stage of one draw: decodes and transforms vertices on first use,
// and maps those that need no clipping onto the viewport once, however many
// triangles share them.
class VertexStage {
  public:
    VertexStage(const DrawSetup& setup, DWORD fvf, const uint8_t* vertices, size_t count,
                Scratch& scratch)
        : setup_(setup),
          fvf_(fvf),
          stride_(d3d_device::FvfStride(fvf)),
          vertices_(vertices),
          scratch_(scratch),
          map_(setup.viewport) {
        const D3DMATRIX worldView = Multiply(setup.world, setup.view);
        combined_ = Multiply(worldView, setup.projection);
        // Only D3DFVF_VERTEX brings normals here, so pre-lit vertices never enter the lighting
        // path. normalMatrix_ is filled just when this is true.
        lit_ = fvf == D3DFVF_VERTEX && setup.lighting;
        if (lit_) {
            NormalMatrix(setup.world, normalMatrix_);
        }
        // Only grown: draws of different sizes alternate, and each slot is
        // written before it is read (done says which).
        if (scratch.vertices.size() < count) {
            scratch.vertices.resize(count);
            scratch.screen.resize(count);
            scratch.outcodes.resize(count);
        }
        // Clearing the flags is what invalidates the previous draw's results; the other buffers
        // keep their old contents.
        scratch.done.assign(count, 0);
    }

    void Ensure(uint32_t i) {
        if (!scratch_.done[i]) {
            Make(i);
        }
    }

  private:
    void Make(uint32_t i) {
        scratch_.done[i] = 1;
        float f[8];
        // Both formats that come here are eight 4-byte fields. Copying them out means the caller's
        // data needs no particular alignment.
        std::memcpy(f, vertices_ + size_t(i) * stride_, sizeof(f));
        const D3DMATRIX& m = combined_;
        ClipVertex& v = scratch_.vertices[i];
        const float x = f[0], y = f[1], z = f[2];
        v.x = x * m._11 + y * m._21 + z * m._31 + m._41;
        v.y = x * m._12 + y * m._22 + z * m._32 + m._42;
        v.z = x * m._13 + y * m._23 + z * m._33 + m._43;
        v.w = x * m._14 + y * m._24 + z * m._34 + m._44;
        v.u = f[6];
        v.v = f[7];
        if (fvf_ == D3DFVF_LVERTEX) {
            DWORD color = 0, spec = 0;
            // These two fields hold packed colours, not floats: their bits are copied, since a
            // conversion would change them.
            std::memcpy(&color, &f[4], 4);
            std::memcpy(&spec, &f[5], 4);
            float unusedAlpha = 0;
            ColorToFloats(color, v.r, v.g, v.b, v.a);
            ColorToFloats(spec, v.sr, v.sg, v.sb, unusedAlpha);
        } else if (lit_) {
            const D3DMATRIX& w = setup_.world;
            const D3DVECTOR pos{x * w._11 + y * w._21 + z * w._31 + w._41,
                                x * w._12 + y * w._22 + z * w._32 + w._42,
                                x * w._13 + y * w._23 + z * w._33 + w._43};
            const float nx = f[3], ny = f[4], nz = f[5];
            const float(&n)[3][3] = normalMatrix_;
            const D3DVECTOR normal{nx * n[0][0] + ny * n[1][0] + nz * n[2][0],
                                   nx * n[0][1] + ny * n[1][1] + nz * n[2][1],
                                   nx * n[0][2] + ny * n[1][2] + nz * n[2][2]};
            float d[4], s[3];
            LightVertex(setup_.lightingSetup, pos, normal, d, s);
            v.r = d[0];
            v.g = d[1];
            v.b = d[2];
            v.a = d[3];
            v.sr = s[0];
            v.sg = s[1];
            v.sb = s[2];
        } else {
            // Unlit vertices become white without specular. The slot is reused between draws, so
            // the defaults of ClipVertex cannot be counted on.
            v.r = v.g = v.b = v.a = 1;
            v.sr = v.sg = v.sb = 0;
        }
        const uint8_t code = OutcodeOf(v);
        scratch_.outcodes[i] = code;
        // Side bits alone still allow mapping. A slot skipped here holds no valid screen vertex,
        // and BuildTriangles reads screen only when none of the three corners has a clip bit.
        if ((code & kNeedsClip) == 0) {
            scratch_.screen[i] = map_.Map(v);
        }
    }

    const DrawSetup& setup_;
    DWORD fvf_;
    size_t stride_;
    const uint8_t* vertices_;
    Scratch& scratch_;
    ViewportMap map_;
    D3DMATRIX combined_;
    bool lit_ = false;
    float normalMatrix_[3][3] = {};
};

// Vertices already in screen space skip the matrices, viewport and clip tests; z and rhw are
// passed on as given.
RasterVertex ScreenVertex(const uint8_t* p) {
    float f[8];
    std::memcpy(f, p, sizeof(f));
    RasterVertex r;
    r.sx = f[0] + 0.5f;
    r.sy = f[1] + 0.5f;
    r.sz = f[2];
    r.rhw = f[3];
    DWORD color = 0, spec = 0;
    std::memcpy(&color, &f[4], 4);
    std::memcpy(&spec, &f[5], 4);
    float unusedAlpha = 0;
    ColorToFloats(color, r.r, r.g, r.b, r.a);
    ColorToFloats(spec, r.sr, r.sg, r.sb, unusedAlpha);
    r.tu = f[6];
    r.tv = f[7];
    return r;
}

void CopyColors(RasterVertex& to, const ClipVertex& from) {
    to.r = from.r;
    to.g = from.g;
    to.b = from.b;
    to.a = from.a;
    to.sr = from.sr;
    to.sg = from.sg;
    to.sb = from.sb;
}

}  // namespace

bool BuildTriangles(const DrawSetup& setup, D3DPRIMITIVETYPE type, DWORD fvf, const void* vertices,
                    size_t vertexCount, const WORD* indices, size_t indexCount, Scratch& scratch,
                    std::vector<RasterVertex>& out) {
    const size_t stride = d3d_device::FvfStride(fvf);
    if (stride == 0) {
        return false;
    }
    if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN) {
        return false;
    }
    if (!vertices && vertexCount > 0) {
        return false;
    }
    const size_t sequence = indices ? indexCount : vertexCount;
    if (indices) {
        for (size_t i = 0; i < indexCount; ++i) {
            // Checked in full before anything is built, including indices left over after the last
            // whole triangle, so vertexOf and the scratch lookups need no checks of their own and
            // a failure leaves out as it was.
            if (indices[i] >= vertexCount) {
                return false;
            }
        }
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
    const size_t triangles = TriangleCount(type, sequence);
    auto vertexOf = [&](uint32_t position) -> uint32_t {
        return indices ? indices[position] : position;
    };

    if (fvf == D3DFVF_TLVERTEX) {
        out.reserve(out.size() + triangles * 3);
        for (size_t k = 0; k < triangles; ++k) {
            uint32_t t[3];
            TriangleVertices(type, k, t);
            RasterVertex v[3];
            for (int j = 0; j < 3; ++j) {
                v[j] = ScreenVertex(bytes + size_t(vertexOf(t[j])) * stride);
            }
            if (CulledByArea(setup.cullMode, SignedArea2(v[0], v[1], v[2]))) {
                continue;
            }
            out.insert(out.end(), v, v + 3);
        }
        return true;
    }

    VertexStage stage(setup, fvf, bytes, vertexCount, scratch);
    const ViewportMap map(setup.viewport);
    out.reserve(out.size() + triangles * 3);
    for (size_t k = 0; k < triangles; ++k) {
        uint32_t t[3];
        TriangleVertices(type, k, t);
        const uint32_t i0 = vertexOf(t[0]), i1 = vertexOf(t[1]), i2 = vertexOf(t[2]);
        stage.Ensure(i0);
        stage.Ensure(i1);
        stage.Ensure(i2);
        const uint8_t c0 = scratch.outcodes[i0], c1 = scratch.outcodes[i1],
                      c2 = scratch.outcodes[i2];
        // A shared bit means all three corners lie beyond the same plane. Codes 1, 1 and 5 share
        // bit 1 and are rejected; 1, 2 and 4 share none and go on.
        if (c0 & c1 & c2) {
            continue;
        }
        if (((c0 | c1 | c2) & kNeedsClip) == 0) {
            const RasterVertex& v0 = scratch.screen[i0];
            const RasterVertex& v1 = scratch.screen[i1];
            const RasterVertex& v2 = scratch.screen[i2];
            if (CulledByArea(setup.cullMode, SignedArea2(v0, v1, v2))) {
                continue;
            }
            out.push_back(v0);
            out.push_back(v1);
            out.push_back(v2);
            continue;
        }
        // Clipping starts from the clip-space copies, as a corner behind the eye has no screen
        // position.
        const ClipVertex in[3] = {scratch.vertices[i0], scratch.vertices[i1], scratch.vertices[i2]};
        ClipVertex clipped[kMaxClipVertices];
        const int n = ClipPolygon(in, 3, clipped);
        if (n < 3) {
            continue;
        }
        RasterVertex v[kMaxClipVertices];
        for (int j = 0; j < n; ++j) {
            v[j] = map.Map(clipped[j]);
        }
        // The rasteriser's flat shading takes the first vertex, which clipping
        // may have replaced.
        if (setup.flatShade) {
            for (int j = 0; j < n; ++j) {
                CopyColors(v[j], in[0]);
            }
        }
        // The clipped polygon is planar and convex: its area has the
        // triangle's winding.
        float area = 0;
        for (int j = 1; j + 1 < n; ++j) {
            area += SignedArea2(v[0], v[j], v[j + 1]);
        }
        if (CulledByArea(setup.cullMode, area)) {
            continue;
        }
        // n corners give n - 2 triangles around v[0]: five give (0,1,2), (0,2,3) and (0,3,4).
        for (int j = 1; j + 1 < n; ++j) {
            out.push_back(v[0]);
            out.push_back(v[j]);
            out.push_back(v[j + 1]);
        }
    }
    return true;
}

}  // namespace d3d_geometry
