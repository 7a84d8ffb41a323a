// The parsed form of an X file behind the COM objects of dxfile.h: templates,
// the tokens both file forms are read as, and the tree of data objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/windef.h"

enum class XPrim : uint8_t {
    Template,  // a member of a template type, named by XMember::TypeName
    Word,
    Dword,
    Float,
    Double,
    Char,
    Uchar,
    Byte,
    Sword,
    Sdword,
    String,  // STRING, LPSTR, CSTRING and UNICODE alike
};

// One array dimension: a fixed length, or the name of an earlier integer
// member of the same template that holds it.
struct XDim {
    uint32_t Fixed = 0;
    std::string CountMember;
};

struct XMember {
    XPrim Prim = XPrim::Dword;
    std::string TypeName;
    std::string Name;
    // Empty for a single value.
    std::vector<XDim> Dims;
};

struct XTemplate {
    std::string Name;
    GUID Id{};
    std::vector<XMember> Members;
    // "[...]" or a restriction list: the template may have children. Children
    // are accepted either way, as a lenient reader does.
    bool Open = false;
    std::vector<std::string> Restrictions;
};

struct XGuidHash {
    size_t operator()(const GUID& g) const {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const uint8_t*>(&g) + 8, 8);
        return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};
struct XGuidEqual {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};

// Templates by name. Names compare exactly first, then without regard to case
// (files in the wild write "TextureFileName").
class XTemplateSet {
  public:
    std::shared_ptr<const XTemplate> Find(const std::string& name) const;
    // The template declared last with that GUID.
    std::shared_ptr<const XTemplate> FindById(const GUID& id) const;
    // A template of the same name is replaced.
    void Add(std::shared_ptr<const XTemplate> t);
    size_t Count() const { return list_.size(); }

  private:
    std::vector<std::shared_ptr<const XTemplate>> list_;
    std::unordered_map<std::string, uint32_t> exact_;
    // Lower-cased name to the first template in list order with that name.
    std::unordered_map<std::string, uint32_t> folded_;
    std::unordered_map<GUID, uint32_t, XGuidHash, XGuidEqual> byId_;
};

// The standard retained-mode templates and the mesh extensions that exporters
// use without declaring them.
const XTemplateSet& StandardXTemplates();

enum class XTok : uint8_t {
    End,
    Name,
    String,
    Integer,
    Float,
    Guid,
    OBrace,
    CBrace,
    OParen,
    CParen,
    OBracket,
    CBracket,
    OAngle,
    CAngle,
    Dot,
    Comma,
    Semicolon,
    Template,
    // Type keywords of the binary form; the text form writes them as names.
    TypeWord,
    TypeDword,
    TypeFloat,
    TypeDouble,
    TypeChar,
    TypeUchar,
    TypeSword,
    TypeSdword,
    TypeVoid,
    TypeString,
    TypeArray,
};

struct XToken {
    XTok Kind = XTok::End;
    // Integer: the value as 32 bits (a negative literal wraps).
    uint32_t Int = 0;
    // Integer and Float.
    double Real = 0.0;
    // Name, String.
    std::string Text;
    GUID Guid{};
};

enum class XFormat : uint8_t { Text, Binary };

// Reads a body (the bytes after the 16-byte header, inflated already) one
// token at a time, so that no token list as large as the file is ever built.
// The binary form's integer and float lists come out as single values.
class XLexer {
  public:
    // floatBytes is 4 or 8 (binary form only).
    XLexer(const uint8_t* data, size_t size, XFormat format, unsigned floatBytes)
        : data_(data), size_(size), format_(format), floatBytes_(floatBytes) {}
    // The next token; End at the end of the body and from then on. A body that
    // cannot be read further gives End as well, and Error() the reason.
    void Next(XToken& t);
    HRESULT Error() const { return error_; }
    // Bytes not read yet; every value still to come takes at least one.
    size_t Remaining() const { return size_ - pos_; }

  private:
    void NextText(XToken& t);
    void NextBinary(XToken& t);
    void Fail(XToken& t);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    XFormat format_;
    unsigned floatBytes_;
    HRESULT error_ = S_OK;
    // What is left of a binary integer (6) or float (7) list.
    uint16_t listKind_ = 0;
    uint32_t listLeft_ = 0;
};

// Inflates an MSZIP body (after the 16-byte header): a DWORD size of the
// uncompressed file, then blocks of {WORD uncompressed size, WORD compressed
// size, "CK", raw deflate}. The deflate history carries from block to block.
HRESULT InflateMsZip(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Indices into XDocument's tables; 0 is the empty name or the absent id.
constexpr uint32_t kNoObject = UINT32_MAX;

struct XChild {
    // A nested data object (index into XDocument::Nodes), or kNoObject for a
    // reference.
    uint32_t Object = kNoObject;
    uint32_t RefName = 0;
    uint32_t RefId = 0;
};

struct XMemberSpan {
    // The template member's name; the template outlives the document's nodes.
    const std::string* Name = nullptr;
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

// Kept small: a hostile file of empty objects makes millions of these.
struct XNode {
    // Index into XDocument::Used.
    uint32_t Template = 0;
    uint32_t Name = 0;
    uint32_t Id = 0;
    // Into XDocument::Data: the packed layout of dxfile.h.
    uint32_t DataOffset = 0;
    uint32_t DataSize = 0;
    // Into XDocument::Spans, one span per top-level member of the template.
    uint32_t FirstSpan = 0;
    // Into XDocument::Children.
    uint32_t FirstChild = 0;
    uint32_t ChildCount = 0;
    // Set when the object and all its children parsed; references resolve
    // only to complete objects, and only complete objects are handed out.
    bool Complete = false;
    // The template has a standard GUID but another layout: GetData hands out
    // nothing.
    bool Withheld = false;
};

struct XDocument {
    XTemplateSet Templates;
    // The templates objects were made with (a later declaration may replace
    // one in Templates).
    std::vector<std::shared_ptr<const XTemplate>> Used;
    // Every object in pre-order (an object before its children).
    std::deque<XNode> Nodes;
    std::vector<uint32_t> TopLevel;
    std::vector<XChild> Children;
    std::vector<XMemberSpan> Spans;
    std::vector<uint8_t> Data;
    // Names and string values; the data's string pointers point in here.
    std::deque<std::string> Texts{std::string()};
    std::vector<GUID> Ids{GUID{}};
    // The first complete object in pre-order with a name and with an id;
    // built when the file holds references.
    std::unordered_map<std::string, uint32_t> ByName;
    std::unordered_map<GUID, uint32_t, XGuidHash, XGuidEqual> ById;
    size_t References = 0;
    // What the enumeration answers after the last top-level object.
    HRESULT End = static_cast<HRESULT>(0x88760367u);

    const XTemplate& TemplateOf(const XNode& n) const { return *Used[n.Template]; }
    const uint8_t* DataOf(const XNode& n) const { return Data.data() + n.DataOffset; }
};

// Parses a whole X file (header included) with the templates known. Returns a
// failure for a source that is not an X file at all (bad header); otherwise
// S_OK, with doc.End telling whether the body parsed.
HRESULT ParseXFile(const uint8_t* data, size_t size, const XTemplateSet& known, XDocument& doc);
// Parses a text body without header (template blocks). checkStandard: refuse
// declarations that reuse a standard template's GUID with another layout (off
// only while the standard set itself is read).
void ParseXBody(const uint8_t* data, size_t size, XDocument& doc, bool checkStandard = true);
