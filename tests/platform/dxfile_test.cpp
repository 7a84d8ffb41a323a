// The DirectX file API: real files written by others, the same model in every
// file form (text, binary with 32- and 64-bit floats, both compressed forms),
// and broken files that must fail cleanly.
#include "platform/dxfile/dxfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/hostile_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ends in a slash, so that file names can be appended directly.
const std::string kXDir = std::string(VELMORA_TESTDATA) + "/x/";

// A file that cannot be opened gives an empty vector, not an error; the parser then refuses it for
// its missing header, and the caller's checks fail there.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Dump needs this id because the data of such an object begins with a string pointer, which must
// not be compared as raw bytes.
constexpr GUID kSkinWeights = {
    0x6F0D123B, 0xBAD2, 0x4167, {0xA0, 0xD0, 0x80, 0x22, 0x4F, 0x25, 0xFA, 0xBB}};

ComPtr<IDirectXFile> MakeFile() {
    ComPtr<IDirectXFile> file;
    EXPECT_EQ(DirectXFileCreate(file.ReleaseAndGetAddressOf()), S_OK);
    return file;
}

// The load structure only points at the caller's bytes. Some callers pass a temporary that is gone
// before the first object is asked for, so these tests also require that the enumeration does not
// depend on that memory after opening.
HRESULT OpenMemory(IDirectXFile* file, const Bytes& bytes, ComPtr<IDirectXFileEnumObject>& e) {
    DXFILELOADMEMORY mem;
    mem.lpMemory = bytes.data();
    mem.dSize = static_cast<DWORD>(bytes.size());
    return file->CreateEnumObject(&mem, DXFILELOAD_FROMMEMORY, e.ReleaseAndGetAddressOf());
}

// On input size is the room in the buffer, terminator included. An object without a name succeeds
// too and gives an empty string.
std::string Name(IDirectXFileObject* o) {
    char buffer[256] = {};
    DWORD size = sizeof(buffer);
    EXPECT_EQ(o->GetName(buffer, &size), S_OK);
    return buffer;
}

// Prints only the first 10 of the 16 bytes, so two ids that differ in the last six bytes look the
// same here. Checks that need the whole id use IsEqualGUID.
std::string GuidText(const GUID& g) {
    char s[40];
    std::snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1]);
    return s;
}

// Copies the value out instead of casting the pointer, because members are packed without padding:
// a string pointer that follows a DWORD sits at offset 4, which is not aligned for it on a 64-bit
// build.
template <class T>
T At(const void* data, size_t offset) {
    T v{};
    std::memcpy(&v, static_cast<const uint8_t*>(data) + offset, sizeof(T));
    return v;
}

// One line per object of a dump: type, name and string members as text, and
// the rest of the packed data apart, so that floats can be compared loosely.
struct DumpLine {
    // Holds the indentation as well, two spaces per level, so equal heads also mean equal depth in
    // the tree.
    std::string Head;
    // Starts after the string pointer in the two types that begin with one; otherwise it is the
    // whole packed data.
    Bytes Data;
    // Exact comparison, byte for byte. ExpectSameTree is the loose one for files whose floats were
    // rounded on export.
    bool operator==(const DumpLine&) const = default;
};
using TreeDump = std::vector<DumpLine>;

// A data object and everything below it, children in order; a reference
// shows the name and the type it resolves to. String members show as their
// text, since the addresses differ between parses.
void Dump(IDirectXFileData* d, int depth, TreeDump& out) {
    // Dump returns void because the ASSERT macros leave a function with a plain return. A failed
    // check therefore ends only this level of the recursion, and the callers go on.
    const GUID* type = nullptr;
    ASSERT_EQ(d->GetType(&type), S_OK);
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(d->GetData(nullptr, &size, &data), S_OK);
    DumpLine line;
    line.Head = std::string(depth * 2, ' ') + GuidText(*type) + " '" + Name(d) + "'";
    size_t from = 0;
    // In these two types the first member is a string, stored as a char pointer. The text goes
    // into the head, and the pointer itself is skipped because its value changes with each parse.
    if (IsEqualGUID(*type, TID_D3DRMTextureFilename) || IsEqualGUID(*type, kSkinWeights)) {
        // An object whose data is withheld reports size 0, and reading a pointer from it would go
        // out of bounds.
        ASSERT_GE(size, sizeof(char*));
        line.Head += std::string(" \"") + At<const char*>(data, 0) + '"';
        from = sizeof(char*);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    line.Data.assign(bytes + from, bytes + size);
    out.push_back(std::move(line));
    ComPtr<IDirectXFileObject> child;
    HRESULT hr = S_OK;
    // GetNextObject moves on to the next child with each call, and ReleaseAndGetAddressOf lets go
    // of the previous child before the pointer is overwritten.
    while ((hr = d->GetNextObject(child.ReleaseAndGetAddressOf())) == S_OK) {
        ComPtr<IDirectXFileData> sub;
        ComPtr<IDirectXFileDataReference> ref;
        if (SUCCEEDED(child.As(IID_IDirectXFileData, sub))) {
            Dump(sub.Get(), depth + 1, out);
        } else {
            // A child that is not a data object has to be a reference; any other kind fails here.
            ASSERT_EQ(child.As(IID_IDirectXFileDataReference, ref), S_OK);
            ComPtr<IDirectXFileData> target;
            ASSERT_EQ(ref->Resolve(target.ReleaseAndGetAddressOf()), S_OK);
            const GUID* targetType = nullptr;
            target->GetType(&targetType);
            // The target is named but not descended into, since its own subtree is dumped where it
            // is defined. The extra two spaces put the line at the depth of a child.
            out.push_back({std::string(depth * 2 + 2, ' ') + "-> '" + Name(ref.Get()) + "' " +
                               GuidText(*targetType),
                           {}});
        }
    }
    // The loop ends on any code but S_OK, so this tells the regular end of the children from an
    // error among them.
    EXPECT_EQ(hr, DXFILEERR_NOMOREOBJECTS);
}

// The whole file, or the code that ended the enumeration.
TreeDump DumpAll(const Bytes& bytes, HRESULT* end = nullptr) {
    // Opening and enumerating can both fail, and both report through end. When an object in the
    // middle is broken, the dump still holds the objects before it.
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    const HRESULT opened = OpenMemory(file.Get(), bytes, e);
    if (FAILED(opened)) {
        if (end) {
            *end = opened;
        }
        return {};
    }
    TreeDump out;
    ComPtr<IDirectXFileData> d;
    HRESULT hr = S_OK;
    while ((hr = e->GetNextDataObject(d.ReleaseAndGetAddressOf())) == S_OK) {
        Dump(d.Get(), 0, out);
    }
    if (end) {
        *end = hr;
    }
    return out;
}

// Equal trees, where a 32-bit word may differ only as two normal floats a
// rounding apart (a text exporter writes six decimals). Small integers read as
// floats are denormal, so counts and indices must match exactly.
void ExpectSameTree(const TreeDump& a, const TreeDump& b) {
    // The sizes are asserted, not just expected, since the loops below index b by the bounds of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].Head);
        ASSERT_EQ(a[i].Head, b[i].Head);
        ASSERT_EQ(a[i].Data.size(), b[i].Data.size());
        // Compares whole 32-bit words; the packed data of the types compared here is made of
        // 4-byte members.
        for (size_t k = 0; k + 4 <= a[i].Data.size(); k += 4) {
            const uint32_t x = At<uint32_t>(a[i].Data.data(), k);
            const uint32_t y = At<uint32_t>(b[i].Data.data(), k);
            if (x == y) {
                continue;
            }
            // A zero exponent field marks a small integer such as the count 24, but also 0.0. A
            // zero against -0.0 or against a tiny value is therefore a mismatch, however close the
            // two are.
            const bool normal = (x & 0x7f800000u) != 0 && (y & 0x7f800000u) != 0;
            const float fx = At<float>(&x, 0);
            const float fy = At<float>(&y, 0);
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 near
            // 0.5, but 1e-3 near 100.
            EXPECT_TRUE(normal && std::fabs(fx - fy) <= 1e-5f * std::max(1.0f, std::fabs(fx)))
                << "word " << k / 4 << ": " << fx << " vs " << fy;
        }
    }
}

// Searches the head text, so a reference line that shows the type of its target counts as well as
// an object of that type.
bool Contains(const TreeDump& dump, const GUID& type) {
    for (const auto& line : dump) {
        if (line.Head.find(GuidText(type)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The first object of that type in pre-order below d (d included).
ComPtr<IDirectXFileData> FindType(IDirectXFileData* d, const GUID& type) {
    // A match is returned before any of its children are fetched, so the caller's first
    // GetNextObject on it gives the first child. References are passed over, not followed, which
    // keeps the search inside the tree below d.
    const GUID* t = nullptr;
    d->GetType(&t);
    if (IsEqualGUID(*t, type)) {
        return ComPtr<IDirectXFileData>(d);
    }
    ComPtr<IDirectXFileObject> child;
    while (d->GetNextObject(child.ReleaseAndGetAddressOf()) == S_OK) {
        ComPtr<IDirectXFileData> sub;
        if (SUCCEEDED(child.As(IID_IDirectXFileData, sub))) {
            auto found = FindType(sub.Get(), type);
            if (found) {
                return found;
            }
        }
    }
    return nullptr;
}

// Returns null both when the file cannot be opened and when no object matches, so callers assert
// on the result. The file and the enumeration are released on return, and the object has to stay
// usable without them.
ComPtr<IDirectXFileData> FindInFile(const Bytes& bytes, const GUID& type) {
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    if (FAILED(OpenMemory(file.Get(), bytes, e))) {
        return nullptr;
    }
    ComPtr<IDirectXFileData> d;
    while (e->GetNextDataObject(d.ReleaseAndGetAddressOf()) == S_OK) {
        auto found = FindType(d.Get(), type);
        if (found) {
            return found;
        }
    }
    return nullptr;
}

// Writes the binary form token by token.
class BinaryWriter {
  public:
    // The last four header characters give the float size in bits, which has to agree with the
    // width that Floats writes.
    explicit BinaryWriter(bool doubles) : doubles_(doubles) {
        const std::string h = doubles ? "xof 0302bin 0064" : "xof 0302bin 0032";
        out_.assign(h.begin(), h.end());
    }
    BinaryWriter& Tok(uint16_t t) {
        // Numbers are copied as they lie in memory, which matches the little-endian file only on a
        // little-endian machine.
        Put(&t, 2);
        return *this;
    }
    // A name is its token, a 32-bit length and the characters, with no terminator.
    BinaryWriter& Name(const std::string& s) {
        Tok(1);
        Count(s.size());
        Put(s.data(), s.size());
        return *this;
    }
    // Unlike Name, a string is closed by a separator token, the binary counterpart of the
    // semicolon in the text form.
    BinaryWriter& Str(const std::string& s) {
        Tok(2);
        Count(s.size());
        Put(s.data(), s.size());
        return Tok(0x14);
    }
    // One list may span several members of a template, because the reader takes its values one
    // after another. BinaryModel uses this to put a count and the faces after it into a single
    // list.
    BinaryWriter& Ints(std::initializer_list<uint32_t> v) {
        Tok(6);
        Count(v.size());
        for (uint32_t x : v) {
            Put(&x, 4);
        }
        return *this;
    }
    BinaryWriter& Floats(std::initializer_list<double> v) {
        Tok(7);
        Count(v.size());
        for (double x : v) {
            const float f = static_cast<float>(x);
            // Each value is written in the width announced by the header, 8 bytes for 0064 and 4
            // for 0032.
            doubles_ ? Put(&x, 8) : Put(&f, 4);
        }
        return *this;
    }
    BinaryWriter& Guid(const GUID& g) {
        Tok(5);
        Put(&g, sizeof(g));
        return *this;
    }
    BinaryWriter& Open() { return Tok(0x0a); }
    BinaryWriter& Close() { return Tok(0x0b); }
    const Bytes& Data() const { return out_; }

  private:
    void Count(size_t n) {
        const uint32_t c = static_cast<uint32_t>(n);
        Put(&c, 4);
    }
    void Put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    bool doubles_ = false;
    Bytes out_;
};

// The compressed form of a file: the header with its format changed to
// "tzip" or "bzip", the uncompressed size, then MSZIP blocks of blockSize
// bytes. Each block is its own deflate stream primed with the history of the
// blocks before it.
Bytes Compress(const Bytes& plain, size_t blockSize) {
    // The 16-byte header stays uncompressed at the front; only its format field at offset 8
    // changes.
    Bytes out(plain.begin(), plain.begin() + 16);
    std::memcpy(out.data() + 8, out[8] == 't' ? "tzip" : "bzip", 4);
    // The stored size counts the header too, although the header is not part of the compressed
    // blocks.
    const uint32_t total = static_cast<uint32_t>(plain.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&total),
               reinterpret_cast<const uint8_t*>(&total) + 4);
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    // Negative window bits make zlib write raw deflate data without its own header and checksum,
    // as MSZIP wants it.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    for (size_t at = 16; at < plain.size(); at += blockSize) {
        const size_t n = std::min(blockSize, plain.size() - at);
        // Ends the dependence on the previous stream, so it has to come before the dictionary is
        // set; a reset afterwards would drop the history again.
        deflateReset(&zs);
        // History starts after the header and is at most the 32 KiB window. With blocks of 100,
        // the third block begins at 216 and gets the 200 bytes before it.
        const size_t history = std::min<size_t>(at - 16, 32768);
        if (history > 0) {
            deflateSetDictionary(&zs, plain.data() + at - history, history);
        }
        // Room for the worst case, so that a single call with Z_FINISH can complete the stream.
        Bytes packed(deflateBound(&zs, n) + 16);
        zs.next_in = const_cast<Bytef*>(plain.data() + at);
        zs.avail_in = static_cast<uInt>(n);
        zs.next_out = packed.data();
        zs.avail_out = static_cast<uInt>(packed.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        // Both sizes are 16-bit, which limits blockSize to what fits there. The second one counts
        // the two signature bytes "CK" along with the deflate data, hence the + 2.
        const uint16_t sizes[2] = {static_cast<uint16_t>(n),
                                   static_cast<uint16_t>(packed.size() - zs.avail_out + 2)};
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(sizes),
                   reinterpret_cast<const uint8_t*>(sizes) + 4);
        out.push_back('C');
        out.push_back('K');
        // Leaves out the unused tail of the packed buffer.
        out.insert(out.end(), packed.begin(), packed.end() - zs.avail_out);
    }
    deflateEnd(&zs);
    return out;
}

// One model written by hand in text; BinaryModel is the same in binary.
const std::string kTextModel = R"(xof 0302txt 0064
// a comment
Header { 1; 0; 1; }
Material Red {
  1.0; 0.0; 0.0; 1.0;; 20.0; 0.5; 0.5; 0.5;; 0.0; 0.0; 0.0;;
  TextureFilename { "red.bmp"; }
}
Frame Body {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,20,30.5,1;; }
  Mesh Quad {
    4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0.25;;
    2; 3;0,1,2;, 3;0,2,3;;
    MeshMaterialList { 1; 2; 0,0;; { Red } }
    MeshNormals { 4; 0;0;1;, 0;0;1;, 0;0;1;, 0;0;-1;; 2; 3;0,1,2;, 3;0,2,3;; }
    MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;0.75;; }
  }
}
)";

Bytes BinaryModel(bool doubles) {
    BinaryWriter w(doubles);
    w.Name("Header").Open().Ints({1, 0, 1}).Close();
    w.Name("Material").Name("Red").Open();
    // One list of 11 floats fills the nested colours and the power: four for the face colour, one
    // for the power, three each for the specular and emissive colours.
    w.Floats({1, 0, 0, 1, 20, 0.5, 0.5, 0.5, 0, 0, 0});
    w.Name("TextureFilename").Open().Str("red.bmp").Close();
    w.Close();
    w.Name("Frame").Name("Body").Open();
    w.Name("FrameTransformMatrix").Open();
    w.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30.5, 1}).Close();
    w.Name("Mesh").Name("Quad").Open().Ints({4});
    w.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.25});
    // A single list holds the face count 2 and then both faces, each as its own count of 3 and
    // three indices.
    w.Ints({2, 3, 0, 1, 2, 3, 0, 2, 3});
    // The inner braces around the name Red make a reference to the material above, not a new
    // object.
    w.Name("MeshMaterialList").Open().Ints({1, 2, 0, 0}).Open().Name("Red").Close().Close();
    w.Name("MeshNormals").Open().Ints({4}).Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1});
    w.Ints({2, 3, 0, 1, 2, 3, 0, 2, 3}).Close();
    w.Name("MeshTextureCoords").Open().Ints({4}).Floats({0, 0, 1, 0, 1, 1, 0, 0.75}).Close();
    w.Close().Close();
    return w.Data();
}

TEST(DxFile, EveryTestDataFileParses) {
    for (const char* name :
         {"test_cube_text.x", "test_cube_binary.x", "test.x", "kwxport_test_cubewithvcolors.x"}) {
        SCOPED_TRACE(name);
        HRESULT end = S_OK;
        const TreeDump dump = DumpAll(ReadFile(kXDir + name), &end);
        // Only this code means that the whole file was read; a parse error partway would end the
        // enumeration with another one.
        EXPECT_EQ(end, DXFILEERR_NOMOREOBJECTS);
        EXPECT_TRUE(Contains(dump, TID_D3DRMMesh));
    }
}

TEST(DxFile, TextAndBinaryCubeGiveTheSameTree) {
    // The comparison is loose, as the text file holds rounded decimals.
    ExpectSameTree(DumpAll(ReadFile(kXDir + "test_cube_text.x")),
                   DumpAll(ReadFile(kXDir + "test_cube_binary.x")));

    auto mesh = FindInFile(ReadFile(kXDir + "test_cube_binary.x"), TID_D3DRMMesh);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(Name(mesh.Get()), "Cube");
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(mesh->GetData(nullptr, &size, &data), S_OK);
    // 24 vertices, 12 triangles: 4 + 24 * 12 + 4 + 12 * 16 bytes.
    ASSERT_EQ(size, 4u + 24 * 12 + 4 + 12 * 16);
    EXPECT_EQ(At<uint32_t>(data, 0), 24u);
    // Vertices start after the 4-byte count, so offsets 4 and 12 are x and z of the first one.
    EXPECT_FLOAT_EQ(At<float>(data, 4), -1.0f);
    EXPECT_FLOAT_EQ(At<float>(data, 12), 1.0f);
    // Offset 292, the face count that follows the 24 vertices of 12 bytes. The first face then has
    // its own count of 3 and the indices 0, 2, 1.
    const size_t faces = 4 + 24 * 12;
    EXPECT_EQ(At<uint32_t>(data, faces), 12u);
    EXPECT_EQ(At<uint32_t>(data, faces + 4), 3u);
    EXPECT_EQ(At<uint32_t>(data, faces + 8), 0u);
    EXPECT_EQ(At<uint32_t>(data, faces + 12), 2u);
    EXPECT_EQ(At<uint32_t>(data, faces + 16), 1u);
    // Asking for one member gives a pointer to that member and its size alone: 12 faces of 16
    // bytes, without the face count before them.
    ASSERT_EQ(mesh->GetData("faces", &size, &data), S_OK);
    EXPECT_EQ(size, 12u * 16);
    EXPECT_EQ(mesh->GetData("noSuchMember", &size, &data), DXFILEERR_NOTFOUND);
}

TEST(DxFile, TestXFrameMatrixNormalsCoordinatesAndTexture) {
    const Bytes bytes = ReadFile(kXDir + "test.x");
    auto frame = FindInFile(bytes, TID_D3DRMFrame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Name(frame.Get()), "pCube1");
    auto matrix = FindInFile(bytes, TID_D3DRMFrameTransformMatrix);
    ASSERT_TRUE(matrix);
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(matrix->GetData(nullptr, &size, &data), S_OK);
    ASSERT_EQ(size, 64u);
    EXPECT_FLOAT_EQ(At<float>(data, 0), 1.0f);
    // Offset 60 is the last of the 16 matrix elements, the bottom right 1.
    EXPECT_FLOAT_EQ(At<float>(data, 60), 1.0f);

    // Both templates begin with their element count, so one loop can check them: 24 entries, one
    // for each vertex.
    for (const GUID* type : {&TID_D3DRMMeshNormals, &TID_D3DRMMeshTextureCoords}) {
        auto d = FindInFile(bytes, *type);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->GetData(nullptr, &size, &data), S_OK);
        EXPECT_EQ(At<uint32_t>(data, 0), 24u);
    }
    auto coords = FindInFile(bytes, TID_D3DRMMeshTextureCoords);
    coords->GetData(nullptr, &size, &data);
    // Each texture coordinate is a pair of floats, so 24 of them take 192 bytes after the count.
    EXPECT_EQ(size, 4u + 24 * 8);

    // Written "TextureFileName" in the file; template names match without case.
    auto material = FindInFile(bytes, TID_D3DRMMaterial);
    ASSERT_TRUE(material);
    ASSERT_EQ(material->GetData(nullptr, &size, &data), S_OK);
    ASSERT_EQ(size, 11u * 4);
    EXPECT_FLOAT_EQ(At<float>(data, 0), 0.8f);
    // The fourth float, the alpha of the face colour.
    EXPECT_FLOAT_EQ(At<float>(data, 12), 1.0f);
    ComPtr<IDirectXFileObject> first;
    ASSERT_EQ(material->GetNextObject(first.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IDirectXFileData> texture;
    ASSERT_EQ(first.As(IID_IDirectXFileData, texture), S_OK);
    const GUID* type = nullptr;
    texture->GetType(&type);
    EXPECT_TRUE(IsEqualGUID(*type, TID_D3DRMTextureFilename));
    ASSERT_EQ(texture->GetData("filename", &size, &data), S_OK);
    // A string member takes the size of a pointer in the packed data; the size says nothing about
    // the length of its text.
    ASSERT_EQ(size, sizeof(char*));
    // The expected text has two backslashes, each written twice in this literal.
    EXPECT_STREQ(At<const char*>(data, 0), ".\\\\test.png");
}

TEST(DxFile, KwxportFileWithItsOwnTemplates) {
    const Bytes bytes = ReadFile(kXDir + "kwxport_test_cubewithvcolors.x");
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    ASSERT_EQ(OpenMemory(file.Get(), bytes, e), S_OK);
    ComPtr<IDirectXFileData> d;
    ASSERT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
    const GUID* type = nullptr;
    d->GetType(&type);
    // KeyValuePair, known only from the file's declaration.
    EXPECT_EQ(GuidText(*type), "26E6B1C3-3D4D-4A1D-A437");
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(d->GetData("value", &size, &data), S_OK);
    EXPECT_STREQ(At<const char*>(data, 0), "2008-05-15 15:37:55");

    auto list = FindInFile(bytes, TID_D3DRMMeshMaterialList);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetData(nullptr, &size, &data), S_OK);
    EXPECT_EQ(At<uint32_t>(data, 0), 3u);
    std::vector<std::string> textures;
    ComPtr<IDirectXFileObject> child;
    // The materials stand inside the list as objects of their own here, not as references, so each
    // child must offer the data interface.
    while (list->GetNextObject(child.ReleaseAndGetAddressOf()) == S_OK) {
        ComPtr<IDirectXFileData> material;
        ASSERT_EQ(child.As(IID_IDirectXFileData, material), S_OK);
        auto tex = FindType(material.Get(), TID_D3DRMTextureFilename);
        ASSERT_TRUE(tex);
        tex->GetData(nullptr, &size, &data);
        const std::string path = At<const char*>(data, 0);
        // Keeps only the part after the last backslash. Without one, rfind gives npos, and npos +
        // 1 wraps to 0, which keeps the whole path.
        textures.push_back(path.substr(path.rfind('\\') + 1));
    }
    EXPECT_EQ(textures, (std::vector<std::string>{"bottom.tga", "top.tga", "updown.tga"}));
}

TEST(DxFile, EveryFileFormGivesTheSameData) {
    const TreeDump text = DumpAll(ToBytes(kTextModel));
    // The ten lines are Header, Material, TextureFilename, Frame, FrameTransformMatrix, Mesh,
    // MeshMaterialList, its reference to Red, MeshNormals and MeshTextureCoords.
    ASSERT_EQ(text.size(), 10u);
    const Bytes text32 = [] {
        std::string s = kTextModel;
        // Offset 12 is the float size in the header. In text it must make no difference, since the
        // numbers are written as decimals.
        s.replace(12, 4, "0032");
        return ToBytes(s);
    }();
    // Small blocks, so that back references cross block boundaries.
    const struct {
        const char* Form;
        Bytes File;
    } forms[] = {
        {"text 32", text32},
        {"binary 64", BinaryModel(true)},
        {"binary 32", BinaryModel(false)},
        {"tzip", Compress(ToBytes(kTextModel), 100)},
        {"tzip one block", Compress(ToBytes(kTextModel), 32768)},
        {"bzip 64", Compress(BinaryModel(true), 64)},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.Form);
        HRESULT end = S_OK;
        // Exact equality is possible because values such as 30.5 and 0.75 have an exact binary
        // form in both float widths.
        EXPECT_EQ(DumpAll(f.File, &end), text);
        EXPECT_EQ(end, DXFILEERR_NOMOREOBJECTS);
    }
    auto matrix = FindInFile(BinaryModel(true), TID_D3DRMFrameTransformMatrix);
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(matrix->GetData(nullptr, &size, &data), S_OK);
    // Sixteen 4-byte floats although the file holds 8-byte ones: the width in the file does not
    // change the layout that callers see.
    ASSERT_EQ(size, 64u);
    EXPECT_FLOAT_EQ(At<float>(data, 56), 30.5f);
}

TEST(DxFile, ReferencesResolveByNameAndObjectsOutliveTheirFile) {
    ComPtr<IDirectXFileData> list = FindInFile(ToBytes(kTextModel), TID_D3DRMMeshMaterialList);
    ASSERT_TRUE(list);
    // The file and enumeration objects are gone here; the list keeps the tree.
    ComPtr<IDirectXFileObject> child;
    ASSERT_EQ(list->GetNextObject(child.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IDirectXFileData> notData;
    // A reference is a separate kind of child and must not pass for the object it points to.
    EXPECT_EQ(child.As(IID_IDirectXFileData, notData), E_NOINTERFACE);
    ComPtr<IDirectXFileDataReference> ref;
    ASSERT_EQ(child.As(IID_IDirectXFileDataReference, ref), S_OK);
    ComPtr<IDirectXFileData> material;
    ASSERT_EQ(ref->Resolve(material.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Name(material.Get()), "Red");
    auto tex = FindType(material.Get(), TID_D3DRMTextureFilename);
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(tex->GetData(nullptr, &size, &data), S_OK);
    EXPECT_STREQ(At<const char*>(data, 0), "red.bmp");
    EXPECT_EQ(list->GetNextObject(child.ReleaseAndGetAddressOf()), DXFILEERR_NOMOREOBJECTS);

    // The list names a material that the file does not define. That is no parse error: the file
    // opens and the reference is handed out, and only Resolve reports the fault.
    const std::string dangling = "xof 0302txt 0032\nMeshMaterialList { 1; 0;; { Blue } }";
    auto broken = FindInFile(ToBytes(dangling), TID_D3DRMMeshMaterialList);
    ASSERT_TRUE(broken);
    ASSERT_EQ(broken->GetNextObject(child.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(child.As(IID_IDirectXFileDataReference, ref), S_OK);
    EXPECT_EQ(ref->Resolve(material.ReleaseAndGetAddressOf()), DXFILEERR_BADDATAREFERENCE);
    EXPECT_FALSE(material);
}

TEST(DxFile, EnumerationLookupsByNameAndId) {
    const std::string text = R"(xof 0303txt 0032
Material A { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material B { <12345678-1234-5678-9ABC-DEF012345678> 0;0;0;1;; 0; 0;0;0;; 0;0;0;; }
)";
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    ASSERT_EQ(OpenMemory(file.Get(), ToBytes(text), e), S_OK);
    ComPtr<IDirectXFileData> d;
    // Goes straight to the second object and leaves the sequence alone: the GetNextDataObject at
    // the end of this test still starts with A.
    ASSERT_EQ(e->GetDataObjectByName("B", d.ReleaseAndGetAddressOf()), S_OK);
    GUID id;
    ASSERT_EQ(d->GetId(&id), S_OK);
    EXPECT_EQ(GuidText(id), "12345678-1234-5678-9ABC");
    ASSERT_EQ(e->GetDataObjectById(id, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Name(d.Get()), "B");
    // Object names are matched with their case, unlike template names.
    EXPECT_EQ(e->GetDataObjectByName("b", d.ReleaseAndGetAddressOf()), DXFILEERR_NOTFOUND);
    ASSERT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Name(d.Get()), "A");
}

TEST(DxFile, GetNameNeverWritesPastTheBuffer) {
    const std::string longName(200, 'n');
    const Bytes bytes = ToBytes("xof 0302txt 0032\nFrame " + longName + " { }\nFrame { }\n");
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    ASSERT_EQ(OpenMemory(file.Get(), bytes, e), S_OK);
    ComPtr<IDirectXFileData> d;
    ASSERT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
    // 96 bytes, of which GetName is told about only 80. The rest keeps its '#' fill, and a write
    // past the stated size would show there.
    char buffer[96];
    std::memset(buffer, '#', sizeof(buffer));
    DWORD size = 80;
    EXPECT_EQ(d->GetName(buffer, &size), DXFILEERR_BADVALUE);
    // On failure size becomes the room needed: 200 characters and the terminator.
    EXPECT_EQ(size, 201u);
    // The name is cut to fit, with the terminator inside the stated 80 bytes, so 79 characters
    // remain.
    EXPECT_EQ(std::string(buffer), std::string(79, 'n'));
    for (size_t i = 80; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], '#');
    }
    size = 0;
    // A null buffer only asks for the size and is not an error, even with a size of 0.
    EXPECT_EQ(d->GetName(nullptr, &size), S_OK);
    EXPECT_EQ(size, 201u);

    ASSERT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
    size = 80;
    EXPECT_EQ(d->GetName(buffer, &size), S_OK);
    // An object without a name still needs one byte for the terminator.
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), DXFILEERR_NOMOREOBJECTS);
}

// Broken files: the enumeration hands out what came before the fault and
// then a failure other than NOMOREOBJECTS; nothing reads past the data
// (the address sanitizer build checks the last part).
TEST(DxFile, BrokenFilesFailCleanly) {
    const std::string h = "xof 0302txt 0032\n";
    Bytes pastEnd = Compress(ToBytes(kTextModel), 100);
    // After the 16-byte header and the 4-byte total, bytes 20 and 21 hold the first block's
    // uncompressed size, 22 and 23 its compressed size, and 24 and 25 the letters "CK". The new
    // size of 0x7fff reaches far beyond this small file.
    pastEnd[22] = 0xff;  // first block's compressed size
    pastEnd[23] = 0x7f;
    Bytes badSignature = Compress(ToBytes(kTextModel), 100);
    badSignature[24] = 'X';
    Bytes cutZip = Compress(ToBytes(kTextModel), 100);
    // Cuts into the data of the last block, whose stated size then no longer fits the file.
    cutZip.resize(cutZip.size() - 5);
    Bytes longList = BinaryModel(false);
    {
        // An integer list claiming more values than the file holds.
        BinaryWriter w(false);
        w.Name("Mesh").Open().Tok(6);
        // Four bytes each for this many values make 4 GiB, which is 0 in 32-bit arithmetic. A
        // length check done in 32 bits would let the list through.
        const uint32_t n = 0x40000000;
        Bytes tail(reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
        longList = w.Data();
        longList.insert(longList.end(), tail.begin(), tail.end());
    }
    constexpr HRESULT kSize = DXFILEERR_BADARRAYSIZE;
    constexpr HRESULT kSyntax = DXFILEERR_PARSEERROR;
    constexpr HRESULT kValue = DXFILEERR_BADVALUE;
    constexpr HRESULT kZip = DXFILEERR_BADFILE;
    // Each case breaks one rule and names the code it must give. Counts are checked against the
    // data present, and indices against the elements declared: with 3 vertices the valid ones are
    // 0 to 2, so a face 0,1,3 is a bad value and not a syntax error.
    const struct {
        const char* Case;
        Bytes File;
        HRESULT Result;
    } cases[] = {
        {"counts larger than the data", ToBytes(h + "Mesh { 100; 0;0;0;, 1;0;0;, 0;1;0;; 0;; }"),
         kSize},
        {"array longer than its count", ToBytes(h + "Mesh { 2; 0;0;0;, 1;0;0;, 0;1;0;; 0;; }"),
         kSyntax},
        {"huge count", ToBytes(h + "Mesh { 4294967295; 0;0;0;; 0;; }"), kSize},
        {"face shorter than its n", ToBytes(h + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1;; }"),
         kSyntax},
        {"face index past the vertices",
         ToBytes(h + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }"), kValue},
        {"normal index past the normals", ToBytes(h + "MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; }"),
         kValue},
        {"unknown template", ToBytes(h + "Frame A { }\nGadget { 1; }"), DXFILEERR_NOTEMPLATE},
        {"unclosed brace", ToBytes(h + "Frame A { Frame B { }"), kSyntax},
        {"extra closing brace", ToBytes(h + "Frame A { } }"), kSyntax},
        {"string where a number belongs", ToBytes(h + "Header { \"1\"; 0; 1; }"), kSyntax},
        {"unterminated string", ToBytes(h + "TextureFilename { \"abc; }"), kSyntax},
        {"bad character", ToBytes(h + "Frame A { @ }"), kSyntax},
        {"dangling template", ToBytes(h + "template T { <00000000-0000-0000-0000-000000000001>"),
         kSyntax},
        {"count member not declared",
         ToBytes(h + "template T { <00000000-0000-0000-0000-000000000001> array DWORD a[n]; }"),
         kSyntax},
        {"self-containing template",
         ToBytes(h + "template T { <00000000-0000-0000-0000-000000000001> T t; }\nT { 1; }"),
         kSyntax},
        {"deep nesting",
         ToBytes(h +
                 [] {
                     std::string s;
                     // The frames are never closed. The parser has to give up with an error at
                     // such a depth instead of running out of stack.
                     for (int i = 0; i < 20000; ++i) {
                         s += "Frame {";
                     }
                     return s;
                 }()),
         kSyntax},
        {"binary list past the end", longList, kSyntax},
        {"compressed block past the end", pastEnd, kZip},
        {"compressed block without CK", badSignature, kZip},
        {"compressed file cut short", cutZip, kZip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        HRESULT end = S_OK;
        // The dump itself is not needed; walking the tree also reads the data of every object
        // handed out before the fault.
        DumpAll(c.File, &end);
        EXPECT_EQ(end, c.Result);
    }
}

TEST(DxFile, EveryTruncationOfTheCubesFails) {
    for (const char* name : {"test_cube_text.x", "test_cube_binary.x"}) {
        SCOPED_TRACE(name);
        const Bytes full = ReadFile(kXDir + name);
        size_t last = full.size();
        // Skips whatever follows the last closing brace, '}' in text and the token 0x0b in binary,
        // since losing only that tail would leave a whole file.
        while (last > 0 && full[last - 1] != '}' && full[last - 1] != 0x0b) {
            --last;
        }
        // Cuts between objects leave a whole file: start inside the last one.
        const std::string s(full.begin(), full.end());
        // In text the frame's name follows after a space, in binary after the low byte of the next
        // name token, 0x01. The search that does not match gives npos, the largest value, so min
        // picks the other one.
        const size_t first = std::min(s.find("Frame Root"), s.find("Frame\x01"));
        // Also fails when neither pattern was found, since npos is never below last.
        ASSERT_LT(first, last);
        // All cuts fall between the start of the last top-level object and its closing brace, so
        // that object is incomplete in every one.
        for (size_t n = first + 1; n + 1 < last; ++n) {
            HRESULT end = S_OK;
            DumpAll(Bytes(full.begin(), full.begin() + n), &end);
            // Asserts so that the loop stops at the first cut that parses and prints its length,
            // rather than repeating the failure for thousands of others.
            ASSERT_TRUE(FAILED(end) && end != DXFILEERR_NOMOREOBJECTS) << n;
        }
    }
}

TEST(DxFile, HeadersThatAreNotXFilesAreRefusedAtOpen) {
    const struct {
        const char* Header;
        HRESULT Result;
    } cases[] = {
        {"", DXFILEERR_BADFILETYPE},
        {"xof 0302txt 003", DXFILEERR_BADFILETYPE},
        {"xyz 0302txt 0032", DXFILEERR_BADFILETYPE},
        {"xof 03a2txt 0032", DXFILEERR_BADFILEVERSION},
        {"xof 0302abc 0032", DXFILEERR_BADFILETYPE},
        {"xof 0302txt 0016", DXFILEERR_BADFILEFLOATSIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Header);
        auto file = MakeFile();
        ComPtr<IDirectXFileEnumObject> e;
        EXPECT_EQ(OpenMemory(file.Get(), ToBytes(c.Header), e), c.Result);
        // A refused file must not leave an enumeration object behind.
        EXPECT_FALSE(e);
    }
    HRESULT end = S_OK;
    // The bare 16-byte header is a valid file without objects, so it opens and ends the normal
    // way. One character less is refused above.
    EXPECT_TRUE(DumpAll(ToBytes("xof 0302txt 0032"), &end).empty());
    EXPECT_EQ(end, DXFILEERR_NOMOREOBJECTS);
}

TEST(DxFile, RegisteredTemplatesAreUsedByLaterFiles) {
    const Bytes model = ToBytes(R"(xof 0302txt 0032
Gadget Left { 7; "wheel"; 2; 1.5, 2.5; }
)");
    auto file = MakeFile();
    HRESULT end = S_OK;
    DumpAll(model, &end);
    EXPECT_EQ(end, DXFILEERR_NOTEMPLATE);

    // An empty block is accepted and registers nothing.
    EXPECT_EQ(file->RegisterTemplates(nullptr, 0), S_OK);
    const std::string bad = "template Gadget { <01234567-89AB-CDEF-0123-456789ABCDEF> DWORD";
    EXPECT_EQ(file->RegisterTemplates(bad.data(), static_cast<DWORD>(bad.size())),
              DXFILEERR_PARSEERROR);
    ComPtr<IDirectXFileEnumObject> e;
    ASSERT_EQ(OpenMemory(file.Get(), model, e), S_OK);
    ComPtr<IDirectXFileData> d;
    // The broken declaration was refused as a whole: the name Gadget had already been read, yet
    // the template must still be unknown.
    EXPECT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), DXFILEERR_NOTEMPLATE);

    // Without a header, as the layer passes its block, and with one.
    const std::string block = R"(template Gadget {
  <01234567-89AB-CDEF-0123-456789ABCDEF>
  DWORD id; STRING label; DWORD n; array FLOAT values[n];
})";
    // The same declaration in the binary form: DWORD id; LPSTR label; DWORD n;
    // array FLOAT values[n].
    BinaryWriter w(false);
    // The id is shorter than the one in the text block, with zeros at its end. The check below
    // does not see this, as GuidText stops after the second byte of Data4.
    w.Tok(0x1f).Name("Gadget").Open().Guid({0x01234567, 0x89AB, 0xCDEF, {1, 0x23, 0x45, 0x67}});
    w.Tok(0x29).Name("id").Tok(0x14).Tok(0x31).Name("label").Tok(0x14);
    w.Tok(0x29).Name("n").Tok(0x14);
    // An array is its token, the element type, the name and the size in brackets, here the earlier
    // member n.
    w.Tok(0x34).Tok(0x2a).Name("values").Tok(0x0e).Name("n").Tok(0x0f).Tok(0x14).Close();
    // The binary form contains zero bytes, so the string is built from iterators, and its size is
    // passed along instead of relying on a terminator.
    const std::string binaryBlock(w.Data().begin(), w.Data().end());
    for (const std::string& b : {block, "xof 0303txt 0032\n" + block, binaryBlock}) {
        auto f = MakeFile();
        ASSERT_EQ(f->RegisterTemplates(b.data(), static_cast<DWORD>(b.size())), S_OK);
        ASSERT_EQ(OpenMemory(f.Get(), model, e), S_OK);
        ASSERT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
        const GUID* type = nullptr;
        d->GetType(&type);
        EXPECT_EQ(GuidText(*type), "01234567-89AB-CDEF-0123");
        DWORD size = 0;
        void* data = nullptr;
        ASSERT_EQ(d->GetData(nullptr, &size, &data), S_OK);
        // The members are packed in order: the id, the label pointer, n, and two floats because n
        // is 2. That is 24 bytes with 8-byte pointers.
        ASSERT_EQ(size, 4 + sizeof(char*) + 4 + 8);
        EXPECT_EQ(At<uint32_t>(data, 0), 7u);
        EXPECT_STREQ(At<const char*>(data, 4), "wheel");
        // Skips the id, the pointer, n and the first value to reach the second float.
        EXPECT_FLOAT_EQ(At<float>(data, 4 + sizeof(char*) + 8), 2.5f);
        ASSERT_EQ(d->GetData("values", &size, &data), S_OK);
        EXPECT_EQ(size, 8u);
    }
}

TEST(DxFile, OpensFilesThroughThePathRulesAndResources) {
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    // Backslashes and the wrong letter case, as the layer writes names.
    const std::string name = std::string(VELMORA_TESTDATA) + "\\X\\Test_Cube_Text.X";
    ASSERT_EQ(file->CreateEnumObject(name.c_str(), DXFILELOAD_FROMFILE, e.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IDirectXFileData> d;
    // Getting an object, and not just a successful open, shows that the right file was found.
    EXPECT_EQ(e->GetNextDataObject(d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(file->CreateEnumObject((kXDir + "missing.x").c_str(), DXFILELOAD_FROMFILE,
                                     e.ReleaseAndGetAddressOf()),
              DXFILEERR_FILENOTFOUND);

    DXFILELOADRESOURCE res;
    res.lpName = "CUBE";
    res.lpType = "XFILE";
    ASSERT_EQ(file->CreateEnumObject(&res, DXFILELOAD_FROMRESOURCE, e.ReleaseAndGetAddressOf()),
              S_OK);
    TreeDump out;
    while (e->GetNextDataObject(d.ReleaseAndGetAddressOf()) == S_OK) {
        Dump(d.Get(), 0, out);
    }
    // The resource is expected to hold the same model as the binary cube file, down to the last
    // byte of its data.
    EXPECT_EQ(out, DumpAll(ReadFile(kXDir + "test_cube_binary.x")));
    res.lpName = "nothing";
    EXPECT_EQ(file->CreateEnumObject(&res, DXFILELOAD_FROMRESOURCE, e.ReleaseAndGetAddressOf()),
              DXFILEERR_RESOURCENOTFOUND);
}

// Every top-level object counted, and the code that ended the enumeration.
size_t CountTopLevel(const Bytes& bytes, HRESULT* end) {
    // Counts without dumping, so that the limit tests measure the parser and do not keep text for
    // every object. A file refused at open gives 0 and leaves the reason in end.
    auto file = MakeFile();
    ComPtr<IDirectXFileEnumObject> e;
    *end = OpenMemory(file.Get(), bytes, e);
    size_t count = 0;
    if (FAILED(*end)) {
        return count;
    }
    ComPtr<IDirectXFileData> d;
    while ((*end = e->GetNextDataObject(d.ReleaseAndGetAddressOf())) == S_OK) {
        ++count;
    }
    return count;
}

TEST(DxFileLimits, FilesOfMillionsOfTinyObjectsOrBracesAreRefused) {
    // 16 MiB of "a{}" are five million objects; of those only the first few
    // hundred thousand are made before the file is refused.
    HRESULT end = S_OK;
    const size_t made = CountTopLevel(hostile_files::EmptyObjects(16u << 20), &end);
    EXPECT_EQ(end, DXFILEERR_BADALLOC);
    // The wide bounds leave the exact limit open. They only require that ordinary large files stay
    // well inside it and that the refusal comes long before the five million objects.
    EXPECT_GT(made, 100000u);
    EXPECT_LT(made, 1000000u);

    EXPECT_EQ(CountTopLevel(hostile_files::Braces(16u << 20), &end), 0u);
    // Braces without a template name are a syntax error at once, so no object is made and the code
    // differs from that of the object limit.
    EXPECT_EQ(end, DXFILEERR_PARSEERROR);
}

TEST(DxFileLimits, TensOfThousandsOfReferencesTemplatesAndSiblingsParse) {
    constexpr size_t kCount = 40000;
    {
        // Every reference resolves to the last material, not to the first
        // object that happens to have no name.
        auto mesh = FindInFile(hostile_files::MaterialReferences(kCount), TID_D3DRMMesh);
        ASSERT_TRUE(mesh);
        ComPtr<IDirectXFileObject> child;
        // The material list is the mesh's first child, and its own children are the references.
        ASSERT_EQ(mesh->GetNextObject(child.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IDirectXFileData> list;
        ASSERT_EQ(child.As(IID_IDirectXFileData, list), S_OK);
        size_t resolved = 0;
        while (list->GetNextObject(child.ReleaseAndGetAddressOf()) == S_OK) {
            ComPtr<IDirectXFileDataReference> ref;
            ComPtr<IDirectXFileData> target;
            ASSERT_EQ(child.As(IID_IDirectXFileDataReference, ref), S_OK);
            ASSERT_EQ(ref->Resolve(target.ReleaseAndGetAddressOf()), S_OK);
            // Names are compared only at both ends, which is enough to catch a lookup that drifts;
            // for the others it suffices that they resolve.
            if (resolved == 0 || resolved == kCount - 1) {
                EXPECT_EQ(Name(target.Get()), "M39999");
            }
            ++resolved;
        }
        EXPECT_EQ(resolved, kCount);
    }
    {
        HRESULT end = S_OK;
        const Bytes file = hostile_files::TemplateDeclarations(kCount);
        // Template declarations are not objects, so the enumeration finds only the one object that
        // follows them.
        EXPECT_EQ(CountTopLevel(file, &end), 1u);
        EXPECT_EQ(end, DXFILEERR_NOMOREOBJECTS);
        auto file2 = MakeFile();
        ComPtr<IDirectXFileEnumObject> e;
        ASSERT_EQ(OpenMemory(file2.Get(), file, e), S_OK);
        ComPtr<IDirectXFileData> last;
        ASSERT_EQ(e->GetDataObjectByName("Last", last.ReleaseAndGetAddressOf()), S_OK);
        const GUID* type = nullptr;
        ASSERT_EQ(last->GetType(&type), S_OK);
        // 0x9C3F is 39999, the number of the last of the 40,000 templates counted from 0. The
        // object must have found exactly that one.
        const GUID expected = {0x9C3F, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAB}};
        EXPECT_TRUE(IsEqualGUID(*type, expected));
    }
    {
        // The outer frame comes first in pre-order, so the search returns it and its
        // siblings-to-be are still unread children.
        auto frame = FindInFile(hostile_files::SiblingFrames(kCount), TID_D3DRMFrame);
        ASSERT_TRUE(frame);
        ComPtr<IDirectXFileObject> child;
        size_t children = 0;
        while (frame->GetNextObject(child.ReleaseAndGetAddressOf()) == S_OK) {
            ++children;
        }
        EXPECT_EQ(children, kCount);
    }
}

// Readers take a standard template's data by its layout, so a file's own
// template with that GUID and another layout gets its objects' data withheld;
// the same layout under other member names is the standard one.
TEST(DxFile, StandardGuidWithAnotherLayoutWithholdsTheData) {
    const std::string h = "xof 0302txt 0032\n";
    const std::string textureGuid = "<A42790E1-7810-11CF-8F52-0040333594A3>";
    // The matrix case shows why comparing sizes is not enough: eight string pointers of 8 bytes
    // are 64 bytes, just like the sixteen floats of the standard matrix. A reader would then take
    // pointers for numbers.
    const struct {
        const char* Case;
        std::string File;
        GUID Type;
        DWORD Size;
    } cases[] = {
        {"two DWORDs for the name",
         h + "template TextureFilename { " + textureGuid + " DWORD a; DWORD b; }\n" +
             "TextureFilename { 1; 2; }",
         TID_D3DRMTextureFilename, 0},
        {"an array for the name",
         h + "template TextureFilename { " + textureGuid + " array DWORD a[2]; }\n" +
             "TextureFilename { 1, 2; }",
         TID_D3DRMTextureFilename, 0},
        {"the name under another template name and member name",
         h + "template Tex { " + textureGuid + " CSTRING file; }\nTex { \"t.bmp\"; }",
         TID_D3DRMTextureFilename, sizeof(char*)},
        {"a matrix of strings as large as the floats",
         h + "template FrameTransformMatrix { <F6F23F41-7686-11CF-8F52-0040333594A3> "
             "array STRING m[8]; }\nFrameTransformMatrix { \"a\",\"b\",\"c\",\"d\",\"e\",\"f\","
             "\"g\",\"h\"; }",
         TID_D3DRMFrameTransformMatrix, 0},
        {"a member template redeclared under a new GUID",
         h + "template ColorRGBA { <00000000-0000-0000-0000-0000000000C1> STRING r; STRING g; "
             "STRING b; STRING a; }\nMaterial { \"r\";\"g\";\"b\";\"a\";; 1.0; 0;0;0;; 0;0;0;; }",
         TID_D3DRMMaterial, 0},
        {"the standard material", h + "Material { 1;1;1;1;; 1.0; 0;0;0;; 0;0;0;; }",
         TID_D3DRMMaterial, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        auto d = FindInFile(ToBytes(c.File), c.Type);
        ASSERT_TRUE(d);
        // Starts with a value that no case expects, so the result must have been written by
        // GetData.
        DWORD size = 99;
        void* data = nullptr;
        ASSERT_EQ(d->GetData(nullptr, &size, &data), S_OK);
        EXPECT_EQ(size, c.Size);
        // Withheld data has size 0 but still a valid pointer, and the call itself succeeds.
        EXPECT_NE(data, nullptr);
        if (c.Size == 0) {
            // In the first two cases the file does declare a member a; withholding applies to
            // access by name as well.
            EXPECT_EQ(d->GetData("a", &size, &data), DXFILEERR_NOTFOUND);
        }
    }
    {
        // This layout agrees with the standard one, so the data is there, and the member answers
        // to the name that the file gave it.
        auto d = FindInFile(ToBytes(cases[2].File), TID_D3DRMTextureFilename);
        DWORD size = 0;
        void* data = nullptr;
        ASSERT_EQ(d->GetData("file", &size, &data), S_OK);
        const char* text = nullptr;
        std::memcpy(&text, data, sizeof text);
        EXPECT_STREQ(text, "t.bmp");
    }
    // A mesh with the standard layout under other member names still has its
    // face indices checked against its vertices.
    HRESULT end = S_OK;
    // Three vertices allow the indices 0 to 2, and the face uses 3.
    DumpAll(ToBytes(h + "template Mesh { <3D82AB44-62DA-11CF-AB39-0020AF71E433> DWORD n; "
                        "array Vector v[n]; DWORD f; array MeshFace fs[f]; [...] }\n"
                        "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }"),
            &end);
    EXPECT_EQ(end, DXFILEERR_BADVALUE);
}

// An allocation that fails inside the file API comes out as its error code,
// not as an exception. A child process whose address space is capped reads a
// file whose data outgrows the cap: 64 MiB of "0," into a DOUBLE array make
// 256 MiB of data.
TEST(DxFileLimits, AllocationFailureBecomesItsErrorCode) {
    const Bytes file = hostile_files::CompressedRepeat(
        "template Doubles { <0A0A0A0A-0000-0000-0000-000000000002> DWORD n; "
        "array DOUBLE v[n]; }\nDoubles { 33000000; ",
        "0,", (64u << 20) - 16);
    // The limit set below cannot be lifted safely within the test run, so it is applied to a
    // forked copy, and only its exit code comes back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        // The first number in statm is the size of the whole address space in pages.
        std::ifstream("/proc/self/statm") >> pages;
        // Relative to what the process already uses, as that varies between builds. The 192 MiB on
        // top leave room to start reading, but not for 33,000,000 doubles, which need about 252
        // MiB.
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (192u << 20);
        const rlimit limit = {cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        HRESULT end = S_OK;
        try {
            CountTopLevel(file, &end);
        } catch (...) {
            // _exit ends the child without running the exit handlers and buffer flushes it
            // inherited from the test program. Code 2 stands for an exception that got out, 1 for
            // a wrong result and 0 for the expected one.
            _exit(2);
        }
        _exit(end == DXFILEERR_BADALLOC ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code below has a meaning only if the child ended by itself, so a death by signal is
    // ruled out first.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
