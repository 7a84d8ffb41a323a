// The X-file models in text form: the car, the sky dome, the direction arrow,
// the car's shadow and the gate.
//
// Faces are wound so that (p1 - p0) x (p2 - p0) points to the side that must
// stay visible under counter-clockwise culling; every builder below states the
// side it wants and the mesh fixes the order. The loader takes vertex data as
// written but mirrors frame matrices in z, so frame translations are written
// with z negated.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tools/datagen/datagen.h"

namespace {

constexpr float kPi = 3.14159265358979f;

struct Vec {
    float X = 0;
    float Y = 0;
    float Z = 0;
};
Vec operator+(Vec a, Vec b) {
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
Vec operator-(Vec a, Vec b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
Vec operator*(Vec a, float s) {
    return {a.X * s, a.Y * s, a.Z * s};
}
float Dot(Vec a, Vec b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
Vec Cross(Vec a, Vec b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
Vec Normalized(Vec a) {
    const float len = std::sqrt(Dot(a, a));
    return len > 0 ? a * (1 / len) : Vec{0, 1, 0};
}

struct Vertex {
    Vec P;
    Vec N;
    float U = 0;
    float V = 0;
};

struct Material {
    float R = 1, G = 1, B = 1, A = 1;
    float Power = 0;
    Vec Specular;
    Vec Emissive;
    // Empty: untextured.
    std::string Texture;
};

class Mesh {
  public:
    explicit Mesh(std::string name) : Name(std::move(name)) {}

    // Returns the material's number within this mesh.
    int AddMaterial(const Material& m) {
        Materials.push_back(m);
        return static_cast<int>(Materials.size()) - 1;
    }

    // A triangle whose visible side faces `towards`.
    void Tri(Vertex a, Vertex b, Vertex c, Vec towards, int material) {
        if (Dot(Cross(b.P - a.P, c.P - a.P), towards) < 0) {
            std::swap(b, c);
        }
        const int base = static_cast<int>(Vertices.size());
        Vertices.push_back(a);
        Vertices.push_back(b);
        Vertices.push_back(c);
        Faces.push_back({base, base + 1, base + 2});
        FaceMaterials.push_back(material);
    }

    // A flat quad a-b-c-d (in order around it) facing along n, with the
    // texture coordinates given per corner.
    void Quad(Vec a, Vec b, Vec c, Vec d, Vec n, const float uv[8], int material) {
        n = Normalized(n);
        const Vertex va{a, n, uv[0], uv[1]}, vb{b, n, uv[2], uv[3]};
        const Vertex vc{c, n, uv[4], uv[5]}, vd{d, n, uv[6], uv[7]};
        Tri(va, vb, vc, n, material);
        Tri(va, vc, vd, n, material);
    }

    // Axis-aligned box with outward faces; uv(face point) gives the texture
    // coordinates of a corner of the face with normal n.
    template <typename UvFn>
    void Box(Vec lo, Vec hi, int material, UvFn uv) {
        const Vec c[8] = {{lo.X, lo.Y, lo.Z}, {hi.X, lo.Y, lo.Z}, {hi.X, lo.Y, hi.Z},
                          {lo.X, lo.Y, hi.Z}, {lo.X, hi.Y, lo.Z}, {hi.X, hi.Y, lo.Z},
                          {hi.X, hi.Y, hi.Z}, {lo.X, hi.Y, hi.Z}};
        const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
        const Vec n[6] = {{0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
        for (int i = 0; i < 6; ++i) {
            float coords[8];
            for (int k = 0; k < 4; ++k) {
                const auto [u, v] = uv(c[f[i][k]], n[i]);
                coords[2 * k] = u;
                coords[2 * k + 1] = v;
            }
            Quad(c[f[i][0]], c[f[i][1]], c[f[i][2]], c[f[i][3]], n[i], coords, material);
        }
    }

    std::string Name;
    std::vector<Vertex> Vertices;
    std::vector<std::array<int, 3>> Faces;
    std::vector<int> FaceMaterials;
    std::vector<Material> Materials;
};

std::string F(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v) == 0 ? 0.0 : v);
    return buf;
}

void WriteMesh(std::string& out, const Mesh& m, const std::string& pad) {
    const size_t nv = m.Vertices.size(), nf = m.Faces.size();
    out += pad + "Mesh " + m.Name + " {\n";
    out += pad + " " + std::to_string(nv) + ";\n";
    for (size_t i = 0; i < nv; ++i) {
        const Vec& p = m.Vertices[i].P;
        out += pad + " " + F(p.X) + ";" + F(p.Y) + ";" + F(p.Z) + ";" + (i + 1 < nv ? "," : ";") +
               "\n";
    }
    auto faceList = [&](const std::string& p) {
        out += p + std::to_string(nf) + ";\n";
        for (size_t i = 0; i < nf; ++i) {
            const auto& f = m.Faces[i];
            out += p + "3;" + std::to_string(f[0]) + "," + std::to_string(f[1]) + "," +
                   std::to_string(f[2]) + ";" + (i + 1 < nf ? "," : ";") + "\n";
        }
    };
    faceList(pad + " ");
    out += pad + " MeshNormals {\n";
    out += pad + "  " + std::to_string(nv) + ";\n";
    for (size_t i = 0; i < nv; ++i) {
        const Vec& n = m.Vertices[i].N;
        out += pad + "  " + F(n.X) + ";" + F(n.Y) + ";" + F(n.Z) + ";" + (i + 1 < nv ? "," : ";") +
               "\n";
    }
    faceList(pad + "  ");
    out += pad + " }\n";
    out += pad + " MeshTextureCoords {\n";
    out += pad + "  " + std::to_string(nv) + ";\n";
    for (size_t i = 0; i < nv; ++i) {
        out += pad + "  " + F(m.Vertices[i].U) + ";" + F(m.Vertices[i].V) + ";" +
               (i + 1 < nv ? "," : ";") + "\n";
    }
    out += pad + " }\n";
    if (!m.Materials.empty()) {
        out += pad + " MeshMaterialList {\n";
        out += pad + "  " + std::to_string(m.Materials.size()) + ";\n";
        out += pad + "  " + std::to_string(nf) + ";\n";
        for (size_t i = 0; i < nf; ++i) {
            out +=
                pad + "  " + std::to_string(m.FaceMaterials[i]) + (i + 1 < nf ? "," : ";") + "\n";
        }
        for (const Material& mat : m.Materials) {
            out += pad + "  Material {\n";
            out +=
                pad + "   " + F(mat.R) + ";" + F(mat.G) + ";" + F(mat.B) + ";" + F(mat.A) + ";;\n";
            out += pad + "   " + F(mat.Power) + ";\n";
            out += pad + "   " + F(mat.Specular.X) + ";" + F(mat.Specular.Y) + ";" +
                   F(mat.Specular.Z) + ";;\n";
            out += pad + "   " + F(mat.Emissive.X) + ";" + F(mat.Emissive.Y) + ";" +
                   F(mat.Emissive.Z) + ";;\n";
            if (!mat.Texture.empty()) {
                out += pad + "   TextureFilename {\n" + pad + "    \"" + mat.Texture + "\";\n" +
                       pad + "   }\n";
            }
            out += pad + "  }\n";
        }
        out += pad + " }\n";
    }
    out += pad + "}\n";
}

// A frame holding meshes, at a translation (car space; z is written negated).
void WriteFrame(std::string& out, const std::string& name, Vec at,
                const std::vector<const Mesh*>& meshes) {
    out += "Frame " + name + " {\n";
    out += " FrameTransformMatrix {\n";
    out += "  1.000000,0.000000,0.000000,0.000000,\n";
    out += "  0.000000,1.000000,0.000000,0.000000,\n";
    out += "  0.000000,0.000000,1.000000,0.000000,\n";
    out += "  " + F(at.X) + "," + F(at.Y) + "," + F(-at.Z) + ",1.000000;;\n";
    out += " }\n";
    for (const Mesh* m : meshes) {
        WriteMesh(out, *m, " ");
    }
    out += "}\n";
}

const char* const kHeader = "xof 0303txt 0032\n";

void Save(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

// ---- The car ------------------------------------------------------------------
//
// Car space: origin at the middle of the underside, +z forward, +x right, +y
// up. It fits the game's fixed collision points (x +-70, z -100..110, y up to
// 125) and its view box (up to 120 high).

constexpr float kWheelRadius = 26;
constexpr float kWheelHalfWidth = 10;
constexpr float kWheelX = 56;
constexpr float kFrontAxleZ = 68;
constexpr float kRearAxleZ = -64;
constexpr int kWheelSegments = 18;

Material Paint(const std::string& texture) {
    Material m;
    m.Power = 30;
    m.Specular = {0.6f, 0.6f, 0.6f};
    m.Texture = texture;
    return m;
}

// One cross-section of the upper body at z: half width and the bottom and top heights.
struct Station {
    float Z, HalfWidth, Bottom, Top;
};

Mesh CarBody() {
    Mesh m("karosserie");
    const int side = m.AddMaterial(Paint("cseite.bmp"));
    const int top = m.AddMaterial(Paint("chaube.bmp"));
    Material under;
    under.Texture = "cboden.bmp";
    const int bottom = m.AddMaterial(under);

    // The sides come down to the sills and leave an arch over each wheel
    // (wheel top at 52), so the body sits on its wheels instead of above them.
    constexpr float kSill = 20, kArch = 55;
    constexpr float kArchFront = kFrontAxleZ - kWheelRadius - 5;
    constexpr float kArchBack = kFrontAxleZ + kWheelRadius + 5;
    constexpr float kArchRearBack = kRearAxleZ - kWheelRadius - 5;
    constexpr float kArchRearFront = kRearAxleZ + kWheelRadius + 5;
    const Station st[] = {{-100, 62, 28, 80},
                          {kArchRearBack - 2, 68, 24, 84},
                          {kArchRearBack, 68, kArch, 84},
                          {kArchRearFront, 68, kArch, 85},
                          {kArchRearFront + 2, 68, kSill, 85},
                          {kArchFront - 2, 68, kSill, 85},
                          {kArchFront, 68, kArch, 85},
                          {kArchBack, 68, kArch, 80},
                          {kArchBack + 2, 67, 26, 79},
                          {104, 64, 28, 72},
                          {110, 58, 32, 66}};
    const int ns = sizeof st / sizeof st[0];
    for (int i = 0; i + 1 < ns; ++i) {
        const Station& a = st[i];
        const Station& b = st[i + 1];
        for (int s = -1; s <= 1; s += 2) {
            // Sides: the same picture on both sides, read from outside.
            auto su = [&](float z) { return s > 0 ? (z + 100) / 210 : (110 - z) / 210; };
            auto sv = [](float y) { return (86 - y) / (86 - kSill); };
            const Vec p0{s * a.HalfWidth, a.Bottom, a.Z}, p1{s * b.HalfWidth, b.Bottom, b.Z};
            const Vec p2{s * b.HalfWidth, b.Top, b.Z}, p3{s * a.HalfWidth, a.Top, a.Z};
            const float uvs[8] = {su(a.Z), sv(a.Bottom), su(b.Z), sv(b.Bottom),
                                  su(b.Z), sv(b.Top),    su(a.Z), sv(a.Top)};
            m.Quad(p0, p1, p2, p3, Vec{static_cast<float>(s), 0, 0}, uvs, side);
        }
        // Deck and bonnet: the stripes run along z over the whole car.
        auto tu = [](float x) { return (x + 68) / 136; };
        auto tv = [](float z) { return (110 - z) / 210; };
        {
            const Vec p0{-a.HalfWidth, a.Top, a.Z}, p1{a.HalfWidth, a.Top, a.Z};
            const Vec p2{b.HalfWidth, b.Top, b.Z}, p3{-b.HalfWidth, b.Top, b.Z};
            const float uvs[8] = {tu(-a.HalfWidth), tv(a.Z), tu(a.HalfWidth),  tv(a.Z),
                                  tu(b.HalfWidth),  tv(b.Z), tu(-b.HalfWidth), tv(b.Z)};
            const Vec up = Cross(p2 - p0, p1 - p0);
            m.Quad(p0, p1, p2, p3, up.Y >= 0 ? up : up * -1, uvs, top);
        }
        {
            const Vec p0{-a.HalfWidth, a.Bottom, a.Z}, p1{a.HalfWidth, a.Bottom, a.Z};
            const Vec p2{b.HalfWidth, b.Bottom, b.Z}, p3{-b.HalfWidth, b.Bottom, b.Z};
            const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
            m.Quad(p0, p1, p2, p3, Vec{0, -1, 0}, uvs, bottom);
        }
    }
    // Tail and nose.
    for (int e = 0; e < 2; ++e) {
        const Station& s = e == 0 ? st[0] : st[ns - 1];
        const float dir = e == 0 ? -1.0f : 1.0f;
        const Vec p0{-s.HalfWidth, s.Bottom, s.Z}, p1{s.HalfWidth, s.Bottom, s.Z};
        const Vec p2{s.HalfWidth, s.Top, s.Z}, p3{-s.HalfWidth, s.Top, s.Z};
        const float uvs[8] = {0.02f, 0.98f, 0.30f, 0.98f, 0.30f, 0.62f, 0.02f, 0.62f};
        m.Quad(p0, p1, p2, p3, Vec{0, 0, dir}, uvs, side);
    }
    // Rear wing on two struts.
    auto wingUv = [](Vec p, Vec n) {
        return std::pair<float, float>{n.Y != 0 ? (p.X + 68) / 136 : 0.5f, 0.05f};
    };
    m.Box({-62, 96, -100}, {62, 100, -84}, top, wingUv);
    m.Box({-40, 80, -96}, {-34, 96, -90}, bottom, wingUv);
    m.Box({34, 80, -96}, {40, 96, -90}, bottom, wingUv);
    return m;
}

// The chassis between the wheels, under the body.
Mesh CarUnderbody() {
    Mesh m("unterboden");
    Material mat;
    mat.R = mat.G = mat.B = 0.9f;
    mat.Texture = "cboden.bmp";
    const int under = m.AddMaterial(mat);
    // Tall enough to close the wheel arches from inside.
    m.Box({-44, 12, -90}, {44, 58, 100}, under, [](Vec p, Vec n) {
        if (n.X != 0) {
            return std::pair<float, float>{(p.Z + 90) / 95, (58 - p.Y) / 46};
        }
        return std::pair<float, float>{(p.X + 44) / 88, n.Y != 0 ? (p.Z + 90) / 190 : 0.5f};
    });
    return m;
}

// The glasshouse: windscreen, rear window and side windows, a roof on top.
void CarCabin(Mesh& glass, Mesh& roof) {
    Material g;
    g.R = 0.85f;
    g.G = 0.9f;
    g.B = 1.0f;
    // Slightly see-through: the glass is drawn in the translucent pass.
    g.A = 0.8f;
    g.Power = 60;
    g.Specular = {1, 1, 1};
    g.Texture = "cfenster.bmp";
    const int glassMat = glass.AddMaterial(g);
    const int roofMat = roof.AddMaterial(Paint("chaube.bmp"));

    // Bottom rectangle on the deck, top rectangle under the roof.
    const float by = 85, ty = 114;
    const float bz0 = -58, bz1 = 36, bw = 58;
    const float tz0 = -44, tz1 = 4, tw = 48;
    const Vec b[4] = {{-bw, by, bz0}, {bw, by, bz0}, {bw, by, bz1}, {-bw, by, bz1}};
    const Vec t[4] = {{-tw, ty, tz0}, {tw, ty, tz0}, {tw, ty, tz1}, {-tw, ty, tz1}};
    const float full[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    const Vec centre{0, 95, -10};
    // Front, right, back, left: corner pairs (bottom i, bottom j, top j, top i).
    const int sides[4][2] = {{3, 2}, {2, 1}, {1, 0}, {0, 3}};
    for (const auto& s : sides) {
        const Vec p0 = b[s[0]], p1 = b[s[1]], p2 = t[s[1]], p3 = t[s[0]];
        Vec n = Cross(p1 - p0, p3 - p0);
        const Vec mid = (p0 + p2) * 0.5f;
        if (Dot(n, mid - centre) < 0) {
            n = n * -1;
        }
        glass.Quad(p0, p1, p2, p3, n, full, glassMat);
    }
    auto tu = [](float x) { return (x + 68) / 136; };
    auto tv = [](float z) { return (110 - z) / 210; };
    const float uvs[8] = {tu(-tw), tv(tz0), tu(tw), tv(tz0), tu(tw), tv(tz1), tu(-tw), tv(tz1)};
    roof.Quad(t[0], t[1], t[2], t[3], Vec{0, 1, 0}, uvs, roofMat);
    // A thin roof edge over the glass.
    roof.Box({-tw - 1, ty, tz0 - 1}, {tw + 1, ty + 3, tz1 + 1}, roofMat, [&](Vec p, Vec n) {
        return std::pair<float, float>{tu(p.X), n.Y != 0 ? tv(p.Z) : 0.5f};
    });
}

// Head lamps, tail lamps and the grille, slightly in front of the body.
Mesh CarLamps() {
    Mesh m("lampen");
    Material head;
    head.R = 1;
    head.G = 0.97f;
    head.B = 0.8f;
    head.Emissive = {0.8f, 0.78f, 0.6f};
    head.Power = 80;
    head.Specular = {1, 1, 1};
    Material tail;
    tail.R = 0.9f;
    tail.G = 0.08f;
    tail.B = 0.05f;
    tail.Emissive = {0.6f, 0.02f, 0.0f};
    Material grille;
    grille.R = grille.G = grille.B = 0.12f;
    grille.Texture = "cboden.bmp";
    const int h = m.AddMaterial(head), t = m.AddMaterial(tail), g = m.AddMaterial(grille);
    const float uvs[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    for (int s = -1; s <= 1; s += 2) {
        const float x0 = s * 36.0f, x1 = s * 52.0f;
        m.Quad({x0, 59, 110.6f}, {x1, 59, 110.6f}, {x1, 65, 110.6f}, {x0, 65, 110.6f}, {0, 0, 1},
               uvs, h);
        m.Quad({s * 40.0f, 66, -100.6f}, {s * 58.0f, 66, -100.6f}, {s * 58.0f, 76, -100.6f},
               {s * 40.0f, 76, -100.6f}, {0, 0, -1}, uvs, t);
    }
    m.Quad({-30, 38, 110.6f}, {30, 38, 110.6f}, {30, 54, 110.6f}, {-30, 54, 110.6f}, {0, 0, 1}, uvs,
           g);
    return m;
}

// A wheel in its own frame: the axle along local z through the origin.
Mesh WheelTyre(const std::string& name) {
    Mesh m(name);
    Material rubber;
    rubber.R = rubber.G = rubber.B = 0.95f;
    rubber.Power = 8;
    rubber.Specular = {0.15f, 0.15f, 0.15f};
    rubber.Texture = "crad.bmp";
    const int mat = m.AddMaterial(rubber);
    for (int i = 0; i < kWheelSegments; ++i) {
        const float a0 = 2 * kPi * i / kWheelSegments, a1 = 2 * kPi * (i + 1) / kWheelSegments;
        const Vec r0{std::cos(a0), std::sin(a0), 0}, r1{std::cos(a1), std::sin(a1), 0};
        const float u0 = static_cast<float>(i) / kWheelSegments;
        const float u1 = static_cast<float>(i + 1) / kWheelSegments;
        const Vertex v00{r0 * kWheelRadius + Vec{0, 0, -kWheelHalfWidth}, r0, u0, 0};
        const Vertex v01{r0 * kWheelRadius + Vec{0, 0, kWheelHalfWidth}, r0, u0, 1};
        const Vertex v10{r1 * kWheelRadius + Vec{0, 0, -kWheelHalfWidth}, r1, u1, 0};
        const Vertex v11{r1 * kWheelRadius + Vec{0, 0, kWheelHalfWidth}, r1, u1, 1};
        const Vec out = (r0 + r1) * 0.5f;
        m.Tri(v00, v10, v11, out, mat);
        m.Tri(v00, v11, v01, out, mat);
    }
    return m;
}

// A hub cap: a disc on one face of the wheel, facing along `side` (+1 or -1 in z).
Mesh WheelCap(const std::string& name, float side) {
    Mesh m(name);
    Material metal;
    metal.Power = 40;
    metal.Specular = {0.9f, 0.9f, 0.9f};
    metal.Texture = "rad.bmp";
    const int mat = m.AddMaterial(metal);
    const Vec n{0, 0, side};
    const float r = kWheelRadius - 0.5f;
    const Vertex centre{{0, 0, side * (kWheelHalfWidth + 0.3f)}, n, 0.5f, 0.5f};
    for (int i = 0; i < kWheelSegments; ++i) {
        const float a0 = 2 * kPi * i / kWheelSegments, a1 = 2 * kPi * (i + 1) / kWheelSegments;
        auto rim = [&](float a) {
            return Vertex{{std::cos(a) * r, std::sin(a) * r, centre.P.Z},
                          n,
                          0.5f + 0.5f * std::cos(a),
                          0.5f - 0.5f * std::sin(a)};
        };
        m.Tri(centre, rim(a0), rim(a1), n, mat);
    }
    return m;
}

std::string CarFile() {
    std::string out = kHeader;
    const Mesh body = CarBody();
    const Mesh under = CarUnderbody();
    Mesh glass("fenster"), roof("dach");
    CarCabin(glass, roof);
    const Mesh lamps = CarLamps();
    WriteFrame(out, "auto", {}, {&body, &under, &roof, &lamps});
    // Glass last, so that its translucent pass sees the rest of the car.
    WriteFrame(out, "scheiben", {}, {&glass});
    const Vec wheels[4] = {{-kWheelX, kWheelRadius, kFrontAxleZ},
                           {kWheelX, kWheelRadius, kFrontAxleZ},
                           {-kWheelX, kWheelRadius, kRearAxleZ},
                           {kWheelX, kWheelRadius, kRearAxleZ}};
    for (int w = 0; w < 4; ++w) {
        const std::string base = "x3ds_rad" + std::to_string(w + 1);
        const Mesh tyre = WheelTyre(base + "_reifen");
        const Mesh cap1 = WheelCap(base + "kap1_scheibe", 1);
        const Mesh cap2 = WheelCap(base + "kap2_scheibe", -1);
        WriteFrame(out, base, wheels[w], {&tyre});
        WriteFrame(out, base + "kap1", wheels[w], {&cap1});
        WriteFrame(out, base + "kap2", wheels[w], {&cap2});
    }
    return out;
}

// ---- World models: named meshes at the top level, no materials ----------------
//
// The game takes only the vertex and index arrays of the mesh it finds by
// name and sets its own textures; a material texture would be loaded into the
// registry and destroyed again by name with the model.

// Dome of file radius 8, scaled by the game to 24000 across and 8000 high; its
// faces are seen from inside. It reaches a little below the horizon so that no
// gap shows above the water.
std::string SkyFile() {
    Mesh m("himmel");
    constexpr int kSegments = 32, kRings = 12;
    constexpr float kRadius = 8, kLowest = -6;
    auto vertex = [&](int seg, int ring) {
        const float e = (90 - (90 - kLowest) * ring / kRings) * kPi / 180;
        const float a = 2 * kPi * seg / kSegments;
        const Vec p{kRadius * std::cos(e) * std::cos(a), kRadius * std::sin(e),
                    kRadius * std::cos(e) * std::sin(a)};
        // The zenith half a texel into the 256-row sky picture: at v = 0 the
        // wrapping filter would blend in its bottom row, the light haze.
        const float v = ring == 0 ? 0.5f / 256 : static_cast<float>(ring) / kRings;
        return Vertex{p, Normalized(p * -1), static_cast<float>(seg) / kSegments, v};
    };
    for (int s = 0; s < kSegments; ++s) {
        for (int r = 0; r < kRings; ++r) {
            const Vertex a = vertex(s, r), b = vertex(s + 1, r);
            const Vertex c = vertex(s + 1, r + 1), d = vertex(s, r + 1);
            const Vec inward = (a.P + c.P) * -0.5f;
            if (r > 0) {
                m.Tri(a, b, c, inward, 0);
            } else {
                // At the zenith a and b coincide: one triangle with the pole in
                // the middle of the segment's texture.
                Vertex pole = a;
                pole.U = (s + 0.5f) / kSegments;
                m.Tri(pole, c, d, inward, 0);
                continue;
            }
            m.Tri(a, c, d, inward, 0);
        }
    }
    std::string out = kHeader;
    WriteMesh(out, m, "");
    return out;
}

// An arrow 90 long pointing along +z, 10 thick, lit by the game (normals matter).
std::string ArrowFile() {
    Mesh m("pfeil");
    // Outline in x/z, counter-clockwise seen from above (+y).
    const float shaft = 10, head = 28, tail = -45, neck = 8, tip = 45, half = 5;
    const std::vector<std::pair<float, float>> outline = {
        {-shaft, tail}, {shaft, tail}, {shaft, neck}, {head, neck},
        {0, tip},       {-head, neck}, {-shaft, neck}};
    auto at = [&](size_t i, float y) { return Vec{outline[i].first, y, outline[i].second}; };
    auto vert = [](Vec p, Vec n) { return Vertex{p, n, 0, 0}; };
    for (int s = -1; s <= 1; s += 2) {
        const float y = s * half;
        const Vec n{0, static_cast<float>(s), 0};
        // Shaft rectangle and the head triangle.
        m.Tri(vert(at(0, y), n), vert(at(1, y), n), vert(at(2, y), n), n, 0);
        m.Tri(vert(at(0, y), n), vert(at(2, y), n), vert(at(6, y), n), n, 0);
        m.Tri(vert(at(3, y), n), vert(at(4, y), n), vert(at(5, y), n), n, 0);
    }
    // The outline runs counter-clockwise in the x/z chart, so each wall's
    // outward normal is its edge turned a quarter to the right.
    for (size_t i = 0; i < outline.size(); ++i) {
        const size_t j = (i + 1) % outline.size();
        const Vec a = at(i, -half), b = at(j, -half), c = at(j, half), d = at(i, half);
        const Vec e = b - a;
        const float uvs[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        m.Quad(a, b, c, d, Vec{e.Z, 0, -e.X}, uvs, 0);
    }
    std::string out = kHeader;
    WriteMesh(out, m, "");
    return out;
}

// A unit rectangle the game stretches to 130 x 170 and moves by (-5, +5, +10);
// placed so that it then lies centred under the car. Subdivided so that the
// game's per-vertex ground following bends it over the hills; the corners are
// pulled in for a rounded look. 49 vertices: the game has room for 82.
std::string ShadowFile() {
    Mesh m("Rechteck01");
    constexpr int kSide = 7;
    const float cx = 5.0f / 130.0f, cz = -5.0f / 170.0f;
    std::vector<Vertex> grid;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            float x = -0.5f + static_cast<float>(i) / (kSide - 1);
            float z = -0.5f + static_cast<float>(j) / (kSide - 1);
            const bool corner = (i == 0 || i == kSide - 1) && (j == 0 || j == kSide - 1);
            if (corner) {
                x *= 0.86f;
                z *= 0.9f;
            }
            grid.push_back({{x + cx, 0, z + cz}, {0, 1, 0}, x + 0.5f, 0.5f - z});
        }
    }
    // Shared vertices: the game copies each one once into its shadow buffer.
    m.Vertices = grid;
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const int a = j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
            for (const auto& t : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
                std::array<int, 3> f = t;
                const Vec n = Cross(grid[f[1]].P - grid[f[0]].P, grid[f[2]].P - grid[f[0]].P);
                if (n.Y < 0) {
                    std::swap(f[1], f[2]);
                }
                m.Faces.push_back(f);
                m.FaceMaterials.push_back(0);
            }
        }
    }
    std::string out = kHeader;
    WriteMesh(out, m, "");
    return out;
}

// The gate in file units (the game scales by 4): posts x -150..-125 and
// 125..150, 150 high and 25 deep, the banner across their tops. The lattice
// repeats every 25 units up the posts.
std::string GateFile() {
    auto postUv = [](float postX0) {
        return [postX0](Vec p, Vec n) {
            const float v = (150 - p.Y) / 25;
            if (n.X != 0) {
                return std::pair<float, float>{(p.Z + 12.5f) / 25, v};
            }
            const float u = (p.X - postX0) / 25;
            return std::pair<float, float>{u, n.Z != 0 ? v : (p.Z + 12.5f) / 25};
        };
    };
    Mesh left("torl"), right("torr"), top("toro");
    left.Box({-150, 0, -12.5f}, {-125, 150, 12.5f}, 0, postUv(-150));
    right.Box({125, 0, -12.5f}, {150, 150, 12.5f}, 0, postUv(125));
    // The banner: front and back read the same way round; its rims take the
    // banner's solid border.
    const float x0 = -150, x1 = 150, y0 = 140, y1 = 175, z0 = -4, z1 = 4;
    auto bu = [&](float x) { return (x - x0) / (x1 - x0); };
    auto bv = [&](float y) { return (y1 - y) / (y1 - y0); };
    {
        const float uvs[8] = {bu(x0), bv(y0), bu(x1), bv(y0), bu(x1), bv(y1), bu(x0), bv(y1)};
        top.Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, -1}, uvs, 0);
    }
    {
        const float uvs[8] = {1 - bu(x0), bv(y0), 1 - bu(x1), bv(y0),
                              1 - bu(x1), bv(y1), 1 - bu(x0), bv(y1)};
        top.Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1}, uvs, 0);
    }
    const float rim[8] = {0.3f, 0.03f, 0.7f, 0.03f, 0.7f, 0.06f, 0.3f, 0.06f};
    top.Quad({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0}, rim, 0);
    top.Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0}, rim, 0);
    top.Quad({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {-1, 0, 0}, rim, 0);
    top.Quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0}, rim, 0);
    std::string out = kHeader;
    WriteMesh(out, left, "");
    WriteMesh(out, right, "");
    WriteMesh(out, top, "");
    return out;
}

}  // namespace

void WriteModels(const std::string& modelsDir) {
    Save(modelsDir + "/auto1.x", CarFile());
    Save(modelsDir + "/himmel.x", SkyFile());
    Save(modelsDir + "/pfeil.x", ArrowFile());
    Save(modelsDir + "/schatten.x", ShadowFile());
    Save(modelsDir + "/tor.x", GateFile());
}
