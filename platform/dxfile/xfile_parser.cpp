// From tokens to templates and data objects. Both file forms arrive here as
// the same token stream: the binary form's integer and float lists are split
// into single values, so a member takes the next value whichever list it is
// in. Separators between values carry no meaning and are stepped over.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/dxfile/dxfile.h"
#include "platform/dxfile/xfile_model.h"

namespace {

// Deeper frame hierarchies than any exporter writes; the bound keeps the
// recursion off the end of the stack.
constexpr int kMaxObjectDepth = 128;
// Also stops a template that contains itself.
constexpr int kMaxMemberDepth = 16;

bool IsInteger(XPrim p) {
    switch (p) {
        case XPrim::Word:
        case XPrim::Dword:
        case XPrim::Char:
        case XPrim::Uchar:
        case XPrim::Byte:
        case XPrim::Sword:
        case XPrim::Sdword:
            return true;
        default:
            return false;
    }
}

size_t IntegerBytes(XPrim p) {
    switch (p) {
        case XPrim::Word:
        case XPrim::Sword:
            return 2;
        case XPrim::Dword:
        case XPrim::Sdword:
            return 4;
        default:
            return 1;
    }
}

// Converting a double outside the float range is undefined; clamp to infinity.
float Narrow(double v) {
    if (std::isnan(v)) {
        return std::nanf("");
    }
    if (v > FLT_MAX) {
        return HUGE_VALF;
    }
    if (v < -FLT_MAX) {
        return -HUGE_VALF;
    }
    return static_cast<float>(v);
}

void Append(std::vector<uint8_t>& data, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
}

const XMemberSpan* FindSpan(const XNode& node, const char* name) {
    for (const auto& s : node.Spans) {
        if (s.Name == name) {
            return &s;
        }
    }
    return nullptr;
}

// Every index of a face list (n, n indices, ...) below limit.
bool FacesWithin(const XNode& node, const char* countName, const char* facesName) {
    const XMemberSpan* count = FindSpan(node, countName);
    const XMemberSpan* faces = FindSpan(node, facesName);
    if (!count || !faces || count->Size != 4) {
        return true;
    }
    uint32_t limit = 0;
    std::memcpy(&limit, node.Data.data() + count->Offset, 4);
    const uint8_t* p = node.Data.data() + faces->Offset;
    size_t left = faces->Size;
    while (left > 0) {
        if (left < 4) {
            return false;
        }
        uint32_t n = 0;
        std::memcpy(&n, p, 4);
        p += 4;
        left -= 4;
        if (n > left / 4) {
            return false;
        }
        for (uint32_t k = 0; k < n; ++k, p += 4) {
            uint32_t index = 0;
            std::memcpy(&index, p, 4);
            if (index >= limit) {
                return false;
            }
        }
        left -= static_cast<size_t>(n) * 4;
    }
    return true;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

class Parser {
  public:
    Parser(const XTokens& tokens, XDocument& doc)
        : t_(tokens), doc_(doc), budget_(4 * tokens.List.size() + 4096) {}

    void Run() {
        for (;;) {
            SkipSeparators();
            const XToken& k = Peek();
            HRESULT hr = S_OK;
            if (k.Kind == XTok::End) {
                doc_.End = DXFILEERR_NOMOREOBJECTS;
                return;
            }
            if (k.Kind == XTok::Template) {
                hr = ParseTemplate();
            } else if (k.Kind == XTok::Name) {
                XNode* node = nullptr;
                hr = ParseObject(0, &node);
                if (SUCCEEDED(hr)) {
                    doc_.TopLevel.push_back(node);
                }
            } else {
                hr = DXFILEERR_PARSEERROR;
            }
            if (FAILED(hr)) {
                doc_.End = hr;
                return;
            }
        }
    }

  private:
    // The list always ends with an End token, and Take never steps past it.
    const XToken& Peek() const { return t_.List[pos_]; }
    const XToken& Take() {
        const XToken& k = t_.List[pos_];
        if (k.Kind != XTok::End) {
            ++pos_;
        }
        return k;
    }
    bool TakeIf(XTok kind) {
        if (Peek().Kind != kind) {
            return false;
        }
        ++pos_;
        return true;
    }
    void SkipSeparators() {
        while (Peek().Kind == XTok::Comma || Peek().Kind == XTok::Semicolon) {
            ++pos_;
        }
    }
    const std::string& Text(const XToken& k) const { return t_.Texts[k.Index]; }
    size_t Remaining() const { return t_.List.size() - pos_; }

    // A primitive type keyword (either form) or a template name.
    HRESULT ParseMemberType(XMember& m) {
        const XToken& k = Take();
        switch (k.Kind) {
            case XTok::TypeWord:
                m.Prim = XPrim::Word;
                return S_OK;
            case XTok::TypeDword:
                m.Prim = XPrim::Dword;
                return S_OK;
            case XTok::TypeFloat:
                m.Prim = XPrim::Float;
                return S_OK;
            case XTok::TypeDouble:
                m.Prim = XPrim::Double;
                return S_OK;
            case XTok::TypeChar:
                m.Prim = XPrim::Char;
                return S_OK;
            case XTok::TypeUchar:
                m.Prim = XPrim::Uchar;
                return S_OK;
            case XTok::TypeSword:
                m.Prim = XPrim::Sword;
                return S_OK;
            case XTok::TypeSdword:
                m.Prim = XPrim::Sdword;
                return S_OK;
            case XTok::TypeString:
                m.Prim = XPrim::String;
                return S_OK;
            case XTok::Name:
                break;
            default:
                return DXFILEERR_PARSEERROR;
        }
        static const struct {
            const char* Word;
            XPrim Prim;
        } kKeywords[] = {
            {"WORD", XPrim::Word},      {"DWORD", XPrim::Dword},  {"FLOAT", XPrim::Float},
            {"DOUBLE", XPrim::Double},  {"CHAR", XPrim::Char},    {"UCHAR", XPrim::Uchar},
            {"BYTE", XPrim::Byte},      {"SWORD", XPrim::Sword},  {"SDWORD", XPrim::Sdword},
            {"STRING", XPrim::String},  {"LPSTR", XPrim::String}, {"CSTRING", XPrim::String},
            {"UNICODE", XPrim::String},
        };
        const std::string& word = Text(k);
        for (const auto& kw : kKeywords) {
            if (base_ascii::SameText(word, kw.Word)) {
                m.Prim = kw.Prim;
                return S_OK;
            }
        }
        m.Prim = XPrim::Template;
        m.TypeName = word;
        return S_OK;
    }

    HRESULT ParseTemplate() {
        Take();
        if (Peek().Kind != XTok::Name) {
            return DXFILEERR_PARSEERROR;
        }
        auto t = std::make_shared<XTemplate>();
        t->Name = Text(Take());
        if (!TakeIf(XTok::OBrace)) {
            return DXFILEERR_PARSEERROR;
        }
        if (Peek().Kind == XTok::Guid) {
            t->Id = t_.Guids[Take().Index];
        }
        for (;;) {
            SkipSeparators();
            const XToken& k = Peek();
            if (k.Kind == XTok::CBrace) {
                Take();
                break;
            }
            if (k.Kind == XTok::OBracket) {
                Take();
                t->Open = true;
                for (;;) {
                    SkipSeparators();
                    const XToken& r = Take();
                    if (r.Kind == XTok::CBracket) {
                        break;
                    }
                    if (r.Kind == XTok::Dot) {
                        continue;
                    }
                    if (r.Kind != XTok::Name) {
                        return DXFILEERR_PARSEERROR;
                    }
                    t->Restrictions.push_back(Text(r));
                    TakeIf(XTok::Guid);
                }
                continue;
            }
            XMember m;
            const bool array =
                k.Kind == XTok::TypeArray || (k.Kind == XTok::Name && Text(k) == "array");
            if (array) {
                Take();
            }
            HRESULT hr = ParseMemberType(m);
            if (FAILED(hr)) {
                return hr;
            }
            if (Peek().Kind == XTok::Name) {
                m.Name = Text(Take());
            } else if (array) {
                return DXFILEERR_PARSEERROR;
            }
            while (array && TakeIf(XTok::OBracket)) {
                XDim d;
                const XToken& v = Take();
                if (v.Kind == XTok::Integer) {
                    d.Fixed = v.Int;
                } else if (v.Kind == XTok::Name) {
                    d.CountMember = Text(v);
                    bool known = false;
                    for (const auto& earlier : t->Members) {
                        known |= earlier.Name == d.CountMember && earlier.Dims.empty() &&
                                 IsInteger(earlier.Prim);
                    }
                    if (!known) {
                        return DXFILEERR_PARSEERROR;
                    }
                } else {
                    return DXFILEERR_PARSEERROR;
                }
                if (!TakeIf(XTok::CBracket)) {
                    return DXFILEERR_PARSEERROR;
                }
                m.Dims.push_back(std::move(d));
            }
            if (array && m.Dims.empty()) {
                return DXFILEERR_PARSEERROR;
            }
            t->Members.push_back(std::move(m));
        }
        doc_.Templates.Add(std::move(t));
        return S_OK;
    }

    HRESULT ParseValue(XPrim p, XNode& node, uint32_t& intValue) {
        SkipSeparators();
        const XToken& k = Peek();
        if (IsInteger(p)) {
            if (k.Kind != XTok::Integer) {
                return DXFILEERR_PARSEERROR;
            }
            intValue = k.Int;
            // Little-endian host: the low bytes come first.
            Append(node.Data, &k.Int, IntegerBytes(p));
        } else if (p == XPrim::Float) {
            if (k.Kind != XTok::Integer && k.Kind != XTok::Float) {
                return DXFILEERR_PARSEERROR;
            }
            const float f = Narrow(k.Real);
            Append(node.Data, &f, sizeof(f));
        } else if (p == XPrim::Double) {
            if (k.Kind != XTok::Integer && k.Kind != XTok::Float) {
                return DXFILEERR_PARSEERROR;
            }
            Append(node.Data, &k.Real, sizeof(k.Real));
        } else if (p == XPrim::String) {
            if (k.Kind != XTok::String) {
                return DXFILEERR_PARSEERROR;
            }
            node.Strings.push_back(Text(k));
            const char* text = node.Strings.back().c_str();
            Append(node.Data, &text, sizeof(text));
        } else {
            return DXFILEERR_INTERNALERROR;
        }
        Take();
        return S_OK;
    }

    HRESULT ParseMembers(const XTemplate& t, XNode& node, int depth, bool top) {
        if (depth > kMaxMemberDepth) {
            return DXFILEERR_PARSEERROR;
        }
        // The scalar integer members read so far: the array lengths.
        std::vector<std::pair<const std::string*, uint32_t>> counts;
        for (const XMember& m : t.Members) {
            const size_t start = node.Data.size();
            uint64_t count = 1;
            for (const XDim& d : m.Dims) {
                uint64_t n = d.Fixed;
                if (!d.CountMember.empty()) {
                    bool found = false;
                    for (const auto& c : counts) {
                        if (*c.first == d.CountMember) {
                            n = c.second;
                            found = true;
                        }
                    }
                    if (!found) {
                        return DXFILEERR_BADARRAYSIZE;
                    }
                }
                count *= n;
                // Each element takes at least one value: a count beyond the
                // tokens left cannot be met.
                if (count > Remaining()) {
                    return DXFILEERR_BADARRAYSIZE;
                }
            }
            std::shared_ptr<const XTemplate> sub;
            if (m.Prim == XPrim::Template) {
                sub = doc_.Templates.Find(m.TypeName);
                if (!sub) {
                    return DXFILEERR_NOTEMPLATE;
                }
            }
            uint32_t value = 0;
            for (uint64_t i = 0; i < count; ++i) {
                // Arrays of empty templates take no values; bound the work.
                if (++work_ > budget_) {
                    return DXFILEERR_PARSEERROR;
                }
                const HRESULT hr = sub ? ParseMembers(*sub, node, depth + 1, false)
                                       : ParseValue(m.Prim, node, value);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            if (m.Dims.empty() && IsInteger(m.Prim)) {
                counts.emplace_back(&m.Name, value);
            }
            if (node.Data.size() > UINT32_MAX) {
                return DXFILEERR_BADALLOC;
            }
            if (top) {
                node.Spans.push_back({m.Name, static_cast<uint32_t>(start),
                                      static_cast<uint32_t>(node.Data.size() - start)});
            }
        }
        return S_OK;
    }

    HRESULT ParseReference(XChild& c) {
        Take();
        SkipSeparators();
        if (Peek().Kind == XTok::Name) {
            c.RefName = Text(Take());
        }
        if (Peek().Kind == XTok::Guid) {
            c.RefId = t_.Guids[Take().Index];
            c.RefHasId = true;
        }
        if (c.RefName.empty() && !c.RefHasId) {
            return DXFILEERR_BADDATAREFERENCE;
        }
        SkipSeparators();
        return TakeIf(XTok::CBrace) ? S_OK : DXFILEERR_PARSEERROR;
    }

    HRESULT ParseObject(int depth, XNode** out) {
        if (depth > kMaxObjectDepth) {
            return DXFILEERR_PARSEERROR;
        }
        auto t = doc_.Templates.Find(Text(Take()));
        if (!t) {
            return DXFILEERR_NOTEMPLATE;
        }
        doc_.Nodes.push_back(std::make_unique<XNode>());
        XNode& node = *doc_.Nodes.back();
        node.Template = t;
        if (Peek().Kind == XTok::Name) {
            node.Name = Text(Take());
        }
        if (Peek().Kind == XTok::Guid) {
            node.Id = t_.Guids[Take().Index];
        }
        if (!TakeIf(XTok::OBrace)) {
            return DXFILEERR_PARSEERROR;
        }
        if (Peek().Kind == XTok::Guid) {
            node.Id = t_.Guids[Take().Index];
        }
        HRESULT hr = ParseMembers(*t, node, 0, true);
        if (FAILED(hr)) {
            return hr;
        }
        for (;;) {
            SkipSeparators();
            const XToken& k = Peek();
            if (k.Kind == XTok::CBrace) {
                Take();
                break;
            }
            XChild c;
            if (k.Kind == XTok::Name) {
                hr = ParseObject(depth + 1, &c.Object);
            } else if (k.Kind == XTok::OBrace) {
                hr = ParseReference(c);
            } else {
                hr = DXFILEERR_PARSEERROR;
            }
            if (FAILED(hr)) {
                return hr;
            }
            node.Children.push_back(std::move(c));
        }
        // The loader walks these face lists by their counts into vertex arrays.
        if (SameGuid(t->Id, TID_D3DRMMesh) && !FacesWithin(node, "nVertices", "faces")) {
            return DXFILEERR_BADVALUE;
        }
        if (SameGuid(t->Id, TID_D3DRMMeshNormals) &&
            !FacesWithin(node, "nNormals", "faceNormals")) {
            return DXFILEERR_BADVALUE;
        }
        node.Complete = true;
        *out = &node;
        return S_OK;
    }

    const XTokens& t_;
    XDocument& doc_;
    size_t pos_ = 0;
    size_t work_ = 0;
    size_t budget_ = 0;
};

bool AllDigits(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void ParseXBody(const XTokens& tokens, XDocument& doc) {
    if (tokens.List.empty() || tokens.List.back().Kind != XTok::End) {
        doc.End = DXFILEERR_INTERNALERROR;
        return;
    }
    Parser(tokens, doc).Run();
}

HRESULT ParseXFile(const uint8_t* data, size_t size, const XTemplateSet& known, XDocument& doc) {
    doc.Templates = known;
    if (size < 16 || std::memcmp(data, "xof ", 4) != 0) {
        return DXFILEERR_BADFILETYPE;
    }
    if (!AllDigits(data + 4, 4)) {
        return DXFILEERR_BADFILEVERSION;
    }
    const uint8_t* format = data + 8;
    const bool text = std::memcmp(format, "txt ", 4) == 0 || std::memcmp(format, "tzip", 4) == 0;
    const bool binary = std::memcmp(format, "bin ", 4) == 0 || std::memcmp(format, "bzip", 4) == 0;
    const bool zipped = format[1] == 'z';
    if (!text && !binary) {
        return DXFILEERR_BADFILETYPE;
    }
    unsigned floatBytes = 0;
    if (std::memcmp(data + 12, "0032", 4) == 0) {
        floatBytes = 4;
    } else if (std::memcmp(data + 12, "0064", 4) == 0) {
        floatBytes = 8;
    } else {
        return DXFILEERR_BADFILEFLOATSIZE;
    }
    const uint8_t* body = data + 16;
    size_t bodySize = size - 16;
    std::vector<uint8_t> inflated;
    if (zipped) {
        const HRESULT hr = InflateMsZip(body, bodySize, inflated);
        if (FAILED(hr)) {
            doc.End = hr;
            return S_OK;
        }
        body = inflated.data();
        bodySize = inflated.size();
    }
    XTokens tokens;
    const HRESULT lexed = text ? TokenizeXText(body, bodySize, tokens)
                               : TokenizeXBinary(body, bodySize, floatBytes, tokens);
    // The objects before a bad token still come out, then the fault.
    if (tokens.List.empty() || tokens.List.back().Kind != XTok::End) {
        tokens.List.push_back(XToken{});
    }
    ParseXBody(tokens, doc);
    if (FAILED(lexed) && doc.End == DXFILEERR_NOMOREOBJECTS) {
        doc.End = lexed;
    }
    return S_OK;
}
