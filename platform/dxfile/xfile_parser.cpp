// From tokens to templates and data objects. Both file forms arrive here as
// the same token stream: the binary form's integer and float lists are split
// into single values, so a member takes the next value whichever list it is
// in. Separators between values carry no meaning and are stepped over.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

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

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool IsNilGuid(const GUID& g) {
    return SameGuid(g, GUID{});
}

// The member an array dimension takes its length from: the last earlier
// scalar integer member of that name, as ParseMembers finds it; -1 for none.
int CountIndex(const XTemplate& t, size_t before, const std::string& name) {
    int found = -1;
    for (size_t j = 0; j < before; ++j) {
        const XMember& m = t.Members[j];
        if (m.Name == name && m.Dims.empty() && IsInteger(m.Prim)) {
            found = static_cast<int>(j);
        }
    }
    return found;
}

// Whether a (its member templates found in as) and b (in bs) lay out their
// data alike: the same primitive types, array dimensions and member
// templates, member by member. Names do not matter.
bool SameLayout(const XTemplate& a, const XTemplateSet& as, const XTemplate& b,
                const XTemplateSet& bs, int depth) {
    if (depth > kMaxMemberDepth || a.Members.size() != b.Members.size()) {
        return false;
    }
    for (size_t i = 0; i < a.Members.size(); ++i) {
        const XMember& ma = a.Members[i];
        const XMember& mb = b.Members[i];
        if (ma.Prim != mb.Prim || ma.Dims.size() != mb.Dims.size()) {
            return false;
        }
        for (size_t d = 0; d < ma.Dims.size(); ++d) {
            const XDim& da = ma.Dims[d];
            const XDim& db = mb.Dims[d];
            if (da.CountMember.empty() != db.CountMember.empty()) {
                return false;
            }
            if (da.CountMember.empty()
                    ? da.Fixed != db.Fixed
                    : CountIndex(a, i, da.CountMember) != CountIndex(b, i, db.CountMember)) {
                return false;
            }
        }
        if (ma.Prim == XPrim::Template) {
            const auto sa = as.Find(ma.TypeName);
            const auto sb = bs.Find(mb.TypeName);
            if (!sa || !sb || !SameLayout(*sa, as, *sb, bs, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// Every index of a face list (n, n indices, ...) below limit.
bool FacesWithin(const uint8_t* countAt, const uint8_t* p, size_t left) {
    uint32_t limit = 0;
    std::memcpy(&limit, countAt, 4);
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

// What the parsed structure costs in memory, roughly, in bytes: a hostile
// file of empty objects, names or references is refused once it has cost
// more than its size can explain. Values in the data are not counted; each
// one takes bytes of the file.
constexpr size_t kNodeCost = sizeof(XNode) + sizeof(XChild);
constexpr size_t kReferenceCost = sizeof(XChild);
constexpr size_t kTextCost = sizeof(std::string);
constexpr size_t kSpanCost = sizeof(XMemberSpan);
constexpr size_t kTemplateCost = 256;
constexpr size_t kMemberCost = sizeof(XMember) + 16;
// Far more than a model of this program needs (some hundred thousand named
// objects); a larger file earns a sixteenth of its size on top.
constexpr size_t kCostFloor = size_t{16} << 20;
constexpr size_t kCostPerByteDivisor = 16;

class Parser {
  public:
    Parser(XLexer& lexer, XDocument& doc, const XTemplateSet* standard, size_t bodySize)
        : lex_(lexer),
          doc_(doc),
          standard_(standard),
          budget_(4 * bodySize + 4096),
          costLimit_(kCostFloor + bodySize / kCostPerByteDivisor),
          scratch_(kMaxObjectDepth + 2) {
        lex_.Next(cur_);
    }

    void Run() {
        for (;;) {
            SkipSeparators();
            const XTok kind = Peek().Kind;
            HRESULT hr = S_OK;
            if (kind == XTok::End) {
                doc_.End = DXFILEERR_NOMOREOBJECTS;
                return;
            }
            if (kind == XTok::Template) {
                hr = ParseTemplate();
            } else if (kind == XTok::Name) {
                uint32_t node = kNoObject;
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
    // The lexer goes on giving End at the end, and Take never steps past it.
    // Take's result stays valid until the next Take.
    const XToken& Peek() const { return cur_; }
    const XToken& Take() {
        if (cur_.Kind == XTok::End) {
            return cur_;
        }
        std::swap(prev_, cur_);
        lex_.Next(cur_);
        return prev_;
    }
    bool TakeIf(XTok kind) {
        if (cur_.Kind != kind) {
            return false;
        }
        Take();
        return true;
    }
    void SkipSeparators() {
        while (cur_.Kind == XTok::Comma || cur_.Kind == XTok::Semicolon) {
            Take();
        }
    }
    // The current token included.
    size_t Remaining() const { return lex_.Remaining() + 1; }

    bool Charge(size_t cost) {
        cost_ += cost;
        return cost_ <= costLimit_;
    }
    bool ChargeText(const std::string& s) {
        return Charge(kTextCost + (s.size() > 15 ? s.size() + 1 : 0));
    }
    uint32_t AddText(const std::string& s) {
        if (s.empty()) {
            return 0;
        }
        doc_.Texts.push_back(s);
        return static_cast<uint32_t>(doc_.Texts.size() - 1);
    }
    uint32_t AddId(const GUID& g) {
        doc_.Ids.push_back(g);
        return static_cast<uint32_t>(doc_.Ids.size() - 1);
    }
    uint32_t UsedIndex(const std::shared_ptr<const XTemplate>& t) {
        auto [it, added] = usedIndex_.emplace(t.get(), static_cast<uint32_t>(doc_.Used.size()));
        if (added) {
            doc_.Used.push_back(t);
        }
        return it->second;
    }

    // Readers take the data of a standard template's GUID by that template's
    // layout. A template that carries such a GUID but lays its data out
    // otherwise (as declared, or through the member templates its names find
    // now) has objects whose data is withheld.
    bool OtherLayout(const XTemplate& t) {
        if (!standard_ || IsNilGuid(t.Id)) {
            return false;
        }
        const auto standard = standard_->FindById(t.Id);
        if (!standard) {
            return false;
        }
        auto [it, added] = checked_.emplace(&t, false);
        if (added) {
            it->second = !SameLayout(t, doc_.Templates, *standard, *standard_, 0);
        }
        return it->second;
    }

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
        const std::string& word = k.Text;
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
        t->Name = Take().Text;
        if (!TakeIf(XTok::OBrace)) {
            return DXFILEERR_PARSEERROR;
        }
        if (Peek().Kind == XTok::Guid) {
            t->Id = Take().Guid;
        }
        if (!Charge(kTemplateCost)) {
            return DXFILEERR_BADALLOC;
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
                    if (!ChargeText(r.Text)) {
                        return DXFILEERR_BADALLOC;
                    }
                    t->Restrictions.push_back(r.Text);
                    TakeIf(XTok::Guid);
                }
                continue;
            }
            XMember m;
            const bool array =
                k.Kind == XTok::TypeArray || (k.Kind == XTok::Name && k.Text == "array");
            if (array) {
                Take();
            }
            HRESULT hr = ParseMemberType(m);
            if (FAILED(hr)) {
                return hr;
            }
            if (Peek().Kind == XTok::Name) {
                m.Name = Take().Text;
            } else if (array) {
                return DXFILEERR_PARSEERROR;
            }
            while (array && TakeIf(XTok::OBracket)) {
                XDim d;
                const XToken& v = Take();
                if (v.Kind == XTok::Integer) {
                    d.Fixed = v.Int;
                } else if (v.Kind == XTok::Name) {
                    d.CountMember = v.Text;
                    if (CountIndex(*t, t->Members.size(), d.CountMember) < 0) {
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
            if (!Charge(kMemberCost + m.Name.size() + m.TypeName.size())) {
                return DXFILEERR_BADALLOC;
            }
            t->Members.push_back(std::move(m));
        }
        // A declaration may change how names resolve inside other templates.
        checked_.clear();
        last_ = LastLookup{};
        doc_.Templates.Add(std::move(t));
        return S_OK;
    }

    HRESULT ParseValue(XPrim p, uint32_t& intValue) {
        SkipSeparators();
        const XToken& k = Peek();
        std::vector<uint8_t>& data = doc_.Data;
        if (IsInteger(p)) {
            if (k.Kind != XTok::Integer) {
                return DXFILEERR_PARSEERROR;
            }
            intValue = k.Int;
            // Little-endian host: the low bytes come first.
            Append(data, &k.Int, IntegerBytes(p));
        } else if (p == XPrim::Float) {
            if (k.Kind != XTok::Integer && k.Kind != XTok::Float) {
                return DXFILEERR_PARSEERROR;
            }
            const float f = Narrow(k.Real);
            Append(data, &f, sizeof(f));
        } else if (p == XPrim::Double) {
            if (k.Kind != XTok::Integer && k.Kind != XTok::Float) {
                return DXFILEERR_PARSEERROR;
            }
            Append(data, &k.Real, sizeof(k.Real));
        } else if (p == XPrim::String) {
            if (k.Kind != XTok::String) {
                return DXFILEERR_PARSEERROR;
            }
            if (!ChargeText(k.Text)) {
                return DXFILEERR_BADALLOC;
            }
            const char* text = doc_.Texts[AddText(k.Text)].c_str();
            Append(data, &text, sizeof(text));
        } else {
            return DXFILEERR_INTERNALERROR;
        }
        Take();
        return S_OK;
    }

    HRESULT ParseMembers(const XTemplate& t, size_t nodeStart, int depth, bool top) {
        if (depth > kMaxMemberDepth) {
            return DXFILEERR_PARSEERROR;
        }
        // The scalar integer members read so far: the array lengths.
        std::vector<std::pair<const std::string*, uint32_t>> counts;
        for (const XMember& m : t.Members) {
            const size_t start = doc_.Data.size();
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
                // Each element takes at least one value, and each value at
                // least one byte: a count beyond the bytes left cannot be met.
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
                const HRESULT hr = sub ? ParseMembers(*sub, nodeStart, depth + 1, false)
                                       : ParseValue(m.Prim, value);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            if (m.Dims.empty() && IsInteger(m.Prim)) {
                counts.emplace_back(&m.Name, value);
            }
            if (doc_.Data.size() > UINT32_MAX) {
                return DXFILEERR_BADALLOC;
            }
            if (top) {
                if (!Charge(kSpanCost)) {
                    return DXFILEERR_BADALLOC;
                }
                doc_.Spans.push_back({&m.Name, static_cast<uint32_t>(start - nodeStart),
                                      static_cast<uint32_t>(doc_.Data.size() - start)});
            }
        }
        return S_OK;
    }

    HRESULT ParseReference(XChild& c) {
        Take();
        SkipSeparators();
        if (!Charge(kReferenceCost)) {
            return DXFILEERR_BADALLOC;
        }
        if (Peek().Kind == XTok::Name) {
            if (!ChargeText(Peek().Text)) {
                return DXFILEERR_BADALLOC;
            }
            c.RefName = AddText(Take().Text);
        }
        if (Peek().Kind == XTok::Guid) {
            c.RefId = AddId(Take().Guid);
        }
        if (c.RefName == 0 && c.RefId == 0) {
            return DXFILEERR_BADDATAREFERENCE;
        }
        ++doc_.References;
        SkipSeparators();
        return TakeIf(XTok::CBrace) ? S_OK : DXFILEERR_PARSEERROR;
    }

    HRESULT ParseObject(int depth, uint32_t* out) {
        if (depth > kMaxObjectDepth) {
            return DXFILEERR_PARSEERROR;
        }
        // Files repeat one template many times over; the last lookup is kept
        // until the next declaration.
        const std::string& name = Take().Text;
        if (!last_.Template || name != last_.Name) {
            last_.Template = doc_.Templates.Find(name);
            if (!last_.Template) {
                return DXFILEERR_NOTEMPLATE;
            }
            last_.Name = name;
            last_.Used = UsedIndex(last_.Template);
            last_.Withheld = OtherLayout(*last_.Template);
        }
        const XTemplate* t = last_.Template.get();
        if (!Charge(kNodeCost) || doc_.Nodes.size() >= kNoObject) {
            return DXFILEERR_BADALLOC;
        }
        const auto index = static_cast<uint32_t>(doc_.Nodes.size());
        // Growing a deque at its end keeps references to its elements.
        XNode& node = doc_.Nodes.emplace_back();
        node.Template = last_.Used;
        node.Withheld = last_.Withheld;
        if (Peek().Kind == XTok::Name) {
            if (!ChargeText(Peek().Text)) {
                return DXFILEERR_BADALLOC;
            }
            node.Name = AddText(Take().Text);
        }
        if (Peek().Kind == XTok::Guid) {
            node.Id = AddId(Take().Guid);
        }
        if (!TakeIf(XTok::OBrace)) {
            return DXFILEERR_PARSEERROR;
        }
        if (Peek().Kind == XTok::Guid) {
            node.Id = AddId(Take().Guid);
        }
        const size_t dataStart = doc_.Data.size();
        node.DataOffset = static_cast<uint32_t>(dataStart);
        node.FirstSpan = static_cast<uint32_t>(doc_.Spans.size());
        HRESULT hr = ParseMembers(*t, dataStart, 0, true);
        if (FAILED(hr)) {
            return hr;
        }
        node.DataSize = static_cast<uint32_t>(doc_.Data.size() - dataStart);
        std::vector<XChild>& children = scratch_[static_cast<size_t>(depth)];
        children.clear();
        for (;;) {
            SkipSeparators();
            const XTok kind = Peek().Kind;
            if (kind == XTok::CBrace) {
                Take();
                break;
            }
            XChild c;
            if (kind == XTok::Name) {
                hr = ParseObject(depth + 1, &c.Object);
            } else if (kind == XTok::OBrace) {
                hr = ParseReference(c);
            } else {
                hr = DXFILEERR_PARSEERROR;
            }
            if (FAILED(hr)) {
                return hr;
            }
            children.push_back(c);
        }
        node.FirstChild = static_cast<uint32_t>(doc_.Children.size());
        node.ChildCount = static_cast<uint32_t>(children.size());
        doc_.Children.insert(doc_.Children.end(), children.begin(), children.end());
        children.clear();
        // The loader walks these face lists by their counts into vertex
        // arrays. Both templates have the standard layout here: count first,
        // face list fourth.
        if (!node.Withheld &&
            (SameGuid(t->Id, TID_D3DRMMesh) || SameGuid(t->Id, TID_D3DRMMeshNormals))) {
            const XMemberSpan* spans = doc_.Spans.data() + node.FirstSpan;
            const uint8_t* data = doc_.Data.data() + dataStart;
            if (!FacesWithin(data + spans[0].Offset, data + spans[3].Offset, spans[3].Size)) {
                return DXFILEERR_BADVALUE;
            }
        }
        node.Complete = true;
        *out = index;
        return S_OK;
    }

    XLexer& lex_;
    XDocument& doc_;
    const XTemplateSet* standard_;
    XToken cur_;
    XToken prev_;
    size_t work_ = 0;
    size_t budget_ = 0;
    size_t cost_ = 0;
    size_t costLimit_ = 0;
    // Per depth, the children of the object being read there.
    std::vector<std::vector<XChild>> scratch_;
    std::unordered_map<const XTemplate*, uint32_t> usedIndex_;
    struct LastLookup {
        std::string Name;
        std::shared_ptr<const XTemplate> Template;
        uint32_t Used = 0;
        bool Withheld = false;
    } last_;
    // What OtherLayout found for each template since the last declaration.
    std::unordered_map<const XTemplate*, bool> checked_;
};

// The lookups of references: the first complete object in pre-order by name
// and by id.
void IndexReferenceTargets(XDocument& doc) {
    for (size_t i = 0; i < doc.Nodes.size(); ++i) {
        const XNode& n = doc.Nodes[i];
        if (!n.Complete) {
            continue;
        }
        if (n.Name != 0) {
            doc.ByName.emplace(doc.Texts[n.Name], static_cast<uint32_t>(i));
        }
        if (n.Id != 0 && !IsNilGuid(doc.Ids[n.Id])) {
            doc.ById.emplace(doc.Ids[n.Id], static_cast<uint32_t>(i));
        }
    }
}

void RunParser(XLexer& lexer, XDocument& doc, const XTemplateSet* standard, size_t size) {
    try {
        Parser(lexer, doc, standard, size).Run();
        // The objects before a bad token still come out, then the fault.
        if (FAILED(lexer.Error()) && doc.End == DXFILEERR_NOMOREOBJECTS) {
            doc.End = lexer.Error();
        }
        if (doc.References > 0) {
            IndexReferenceTargets(doc);
        }
    } catch (const std::bad_alloc&) {
        doc.End = DXFILEERR_BADALLOC;
    } catch (const std::length_error&) {
        doc.End = DXFILEERR_BADALLOC;
    }
}

bool AllDigits(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void ParseXBody(const uint8_t* data, size_t size, XDocument& doc, bool checkStandard) {
    XLexer lexer(data, size, XFormat::Text, 4);
    RunParser(lexer, doc, checkStandard ? &StandardXTemplates() : nullptr, size);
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
        HRESULT hr = S_OK;
        try {
            hr = InflateMsZip(body, bodySize, inflated);
        } catch (const std::bad_alloc&) {
            hr = DXFILEERR_BADALLOC;
        }
        if (FAILED(hr)) {
            doc.End = hr;
            return S_OK;
        }
        body = inflated.data();
        bodySize = inflated.size();
    }
    XLexer lexer(body, bodySize, text ? XFormat::Text : XFormat::Binary, floatBytes);
    RunParser(lexer, doc, &StandardXTemplates(), bodySize);
    return S_OK;
}
