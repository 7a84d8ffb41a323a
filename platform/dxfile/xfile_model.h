// The parsed form of an X file behind the COM objects of dxfile.h: templates,
// the token stream both file forms are read into, and the tree of data objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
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

// Templates by name. Names compare exactly first, then without regard to case
// (files in the wild write "TextureFileName").
class XTemplateSet {
  public:
    std::shared_ptr<const XTemplate> Find(const std::string& name) const;
    // A template of the same name is replaced.
    void Add(std::shared_ptr<const XTemplate> t);
    size_t Count() const { return list_.size(); }

  private:
    std::vector<std::shared_ptr<const XTemplate>> list_;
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
    // Name, String: index into XTokens::Texts; Guid: into XTokens::Guids.
    uint32_t Index = 0;
    // Integer and Float.
    double Real = 0.0;
};

struct XTokens {
    std::vector<XToken> List;
    std::vector<std::string> Texts;
    std::vector<GUID> Guids;
};

enum class XFormat : uint8_t { Text, Binary };

// Splits a body (the bytes after the 16-byte header, inflated already) into
// tokens. floatBytes is 4 or 8 (binary form only). S_OK or a failure code.
HRESULT TokenizeXText(const uint8_t* data, size_t size, XTokens& out);
HRESULT TokenizeXBinary(const uint8_t* data, size_t size, unsigned floatBytes, XTokens& out);

// Inflates an MSZIP body (after the 16-byte header): a DWORD size of the
// uncompressed file, then blocks of {WORD uncompressed size, WORD compressed
// size, "CK", raw deflate}. The deflate history carries from block to block.
HRESULT InflateMsZip(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

struct XNode;

struct XChild {
    // A nested data object, or nil for a reference.
    XNode* Object = nullptr;
    std::string RefName;
    GUID RefId{};
    bool RefHasId = false;
};

struct XMemberSpan {
    std::string Name;
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

struct XNode {
    std::shared_ptr<const XTemplate> Template;
    std::string Name;
    GUID Id{};
    // The packed layout of dxfile.h; string members point into Strings.
    std::vector<uint8_t> Data;
    std::vector<XMemberSpan> Spans;
    std::deque<std::string> Strings;
    std::vector<XChild> Children;
    // Set when the object and all its children parsed; references resolve
    // only to complete objects.
    bool Complete = false;
};

struct XDocument {
    XTemplateSet Templates;
    // Every object in pre-order (an object before its children).
    std::vector<std::unique_ptr<XNode>> Nodes;
    std::vector<XNode*> TopLevel;
    // What the enumeration answers after the last top-level object.
    HRESULT End = static_cast<HRESULT>(0x88760367u);
};

// Parses a whole X file (header included) with the templates known. Returns a
// failure for a source that is not an X file at all (bad header); otherwise
// S_OK, with doc.End telling whether the body parsed.
HRESULT ParseXFile(const uint8_t* data, size_t size, const XTemplateSet& known, XDocument& doc);
// Parses a body without header in the given form (template blocks).
void ParseXBody(const XTokens& tokens, XDocument& doc);
