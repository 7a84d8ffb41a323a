// From bytes to tokens: the text and binary forms and the MSZIP inflate.
#include <zlib.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/base/ascii.h"
#include "platform/dxfile/dxfile.h"
#include "platform/dxfile/xfile_model.h"

namespace {

// No model of this program comes near it; the bound keeps a crafted file of a
// few kilobytes from inflating into gigabytes.
constexpr size_t kMaxInflated = 64u << 20;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", surrounding blanks allowed.
bool ParseGuidText(std::string_view s, GUID& g) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') {
        s.remove_suffix(1);
    }
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
        return false;
    }
    uint8_t bytes[16] = {};
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-') {
            continue;
        }
        const int hi = HexDigit(s[i]);
        const int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= 16) {
            return false;
        }
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != 16) {
        return false;
    }
    g.Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
              (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return true;
}

bool IsWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.' || c >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void PushText(XTokens& out, XTok kind, std::string text) {
    XToken t;
    t.Kind = kind;
    t.Index = static_cast<uint32_t>(out.Texts.size());
    out.Texts.push_back(std::move(text));
    out.List.push_back(t);
}

void PushKind(XTokens& out, XTok kind) {
    XToken t;
    t.Kind = kind;
    out.List.push_back(t);
}

void PushInteger(XTokens& out, int64_t v) {
    XToken t;
    t.Kind = XTok::Integer;
    t.Int = static_cast<uint32_t>(v);
    t.Real = static_cast<double>(v);
    out.List.push_back(t);
}

void PushFloat(XTokens& out, double v) {
    XToken t;
    t.Kind = XTok::Float;
    t.Real = v;
    out.List.push_back(t);
}

void PushGuid(XTokens& out, const GUID& g) {
    XToken t;
    t.Kind = XTok::Guid;
    t.Index = static_cast<uint32_t>(out.Guids.size());
    out.Guids.push_back(g);
    out.List.push_back(t);
}

// A word that reads as a number becomes one; anything else is a name.
void PushWord(XTokens& out, std::string_view w) {
    const bool numeric = IsDigit(w[0]) || ((w[0] == '-' || w[0] == '+' || w[0] == '.') &&
                                           w.size() > 1 && (IsDigit(w[1]) || w[1] == '.'));
    if (numeric) {
        std::string_view body = w[0] == '+' ? w.substr(1) : w;
        int64_t iv = 0;
        auto ir = std::from_chars(body.data(), body.data() + body.size(), iv);
        if (ir.ec == std::errc() && ir.ptr == body.data() + body.size() &&
            iv >= std::numeric_limits<int32_t>::min() &&
            iv <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            PushInteger(out, iv);
            return;
        }
        double dv = 0.0;
        auto fr = std::from_chars(body.data(), body.data() + body.size(), dv);
        if (fr.ec == std::errc() && fr.ptr == body.data() + body.size()) {
            PushFloat(out, dv);
            return;
        }
    }
    if (base_ascii::SameText(std::string(w), "template")) {
        PushKind(out, XTok::Template);
        return;
    }
    PushText(out, XTok::Name, std::string(w));
}

// The one-character tokens of the text form; End for any other character.
XTok Punctuation(unsigned char c) {
    switch (c) {
        case '{':
            return XTok::OBrace;
        case '}':
            return XTok::CBrace;
        case '[':
            return XTok::OBracket;
        case ']':
            return XTok::CBracket;
        case '(':
            return XTok::OParen;
        case ')':
            return XTok::CParen;
        case ',':
            return XTok::Comma;
        case ';':
            return XTok::Semicolon;
        default:
            return XTok::End;
    }
}

}  // namespace

HRESULT TokenizeXText(const uint8_t* data, size_t size, XTokens& out) {
    const char* s = reinterpret_cast<const char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= ' ') {
            ++i;
            continue;
        }
        if (c == '#' || (c == '/' && i + 1 < size && s[i + 1] == '/')) {
            while (i < size && s[i] != '\n') {
                ++i;
            }
            continue;
        }
        const XTok single = Punctuation(c);
        if (single != XTok::End) {
            PushKind(out, single);
            ++i;
            continue;
        }
        if (c == '<') {
            size_t end = i + 1;
            while (end < size && end - i < 64 && s[end] != '>') {
                ++end;
            }
            GUID g;
            if (end >= size || s[end] != '>' ||
                !ParseGuidText(std::string_view(s + i + 1, end - i - 1), g)) {
                return DXFILEERR_PARSEERROR;
            }
            PushGuid(out, g);
            i = end + 1;
            continue;
        }
        if (c == '"') {
            size_t end = i + 1;
            while (end < size && s[end] != '"') {
                ++end;
            }
            if (end >= size) {
                return DXFILEERR_PARSEERROR;
            }
            PushText(out, XTok::String, std::string(s + i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (c == '.' && !(i + 1 < size && IsDigit(s[i + 1]))) {
            PushKind(out, XTok::Dot);
            ++i;
            continue;
        }
        if (IsWordChar(c)) {
            size_t end = i;
            while (end < size && IsWordChar(static_cast<unsigned char>(s[end]))) {
                ++end;
            }
            PushWord(out, std::string_view(s + i, end - i));
            i = end;
            continue;
        }
        return DXFILEERR_PARSEERROR;
    }
    PushKind(out, XTok::End);
    return S_OK;
}

HRESULT TokenizeXBinary(const uint8_t* data, size_t size, unsigned floatBytes, XTokens& out) {
    size_t i = 0;
    auto left = [&] { return size - i; };
    while (left() >= 2) {
        const uint16_t tok = Le16(data + i);
        i += 2;
        switch (tok) {
            case 0:
                // Padding at the end of some files.
                i = size;
                break;
            case 1:
            case 2: {
                if (left() < 4) {
                    return DXFILEERR_PARSEERROR;
                }
                const uint32_t n = Le32(data + i);
                i += 4;
                if (n > left()) {
                    return DXFILEERR_PARSEERROR;
                }
                PushText(out, tok == 1 ? XTok::Name : XTok::String,
                         std::string(reinterpret_cast<const char*>(data + i), n));
                i += n;
                break;
            }
            case 3:
                if (left() < 4) {
                    return DXFILEERR_PARSEERROR;
                }
                PushInteger(out, Le32(data + i));
                i += 4;
                break;
            case 5: {
                if (left() < 16) {
                    return DXFILEERR_PARSEERROR;
                }
                GUID g;
                g.Data1 = Le32(data + i);
                g.Data2 = Le16(data + i + 4);
                g.Data3 = Le16(data + i + 6);
                std::memcpy(g.Data4, data + i + 8, 8);
                PushGuid(out, g);
                i += 16;
                break;
            }
            case 6:
            case 7: {
                if (left() < 4) {
                    return DXFILEERR_PARSEERROR;
                }
                const uint32_t n = Le32(data + i);
                i += 4;
                const size_t each = tok == 6 ? 4 : floatBytes;
                if (n > left() / each) {
                    return DXFILEERR_PARSEERROR;
                }
                out.List.reserve(out.List.size() + n);
                for (uint32_t k = 0; k < n; ++k, i += each) {
                    if (tok == 6) {
                        PushInteger(out, Le32(data + i));
                    } else if (each == 4) {
                        float f = 0.0f;
                        std::memcpy(&f, data + i, 4);
                        PushFloat(out, f);
                    } else {
                        double d = 0.0;
                        std::memcpy(&d, data + i, 8);
                        PushFloat(out, d);
                    }
                }
                break;
            }
            case 0x0a:
                PushKind(out, XTok::OBrace);
                break;
            case 0x0b:
                PushKind(out, XTok::CBrace);
                break;
            case 0x0c:
                PushKind(out, XTok::OParen);
                break;
            case 0x0d:
                PushKind(out, XTok::CParen);
                break;
            case 0x0e:
                PushKind(out, XTok::OBracket);
                break;
            case 0x0f:
                PushKind(out, XTok::CBracket);
                break;
            case 0x10:
                PushKind(out, XTok::OAngle);
                break;
            case 0x11:
                PushKind(out, XTok::CAngle);
                break;
            case 0x12:
                PushKind(out, XTok::Dot);
                break;
            case 0x13:
                PushKind(out, XTok::Comma);
                break;
            case 0x14:
                PushKind(out, XTok::Semicolon);
                break;
            case 0x1f:
                PushKind(out, XTok::Template);
                break;
            case 0x28:
                PushKind(out, XTok::TypeWord);
                break;
            case 0x29:
                PushKind(out, XTok::TypeDword);
                break;
            case 0x2a:
                PushKind(out, XTok::TypeFloat);
                break;
            case 0x2b:
                PushKind(out, XTok::TypeDouble);
                break;
            case 0x2c:
                PushKind(out, XTok::TypeChar);
                break;
            case 0x2d:
                PushKind(out, XTok::TypeUchar);
                break;
            case 0x2e:
                PushKind(out, XTok::TypeSword);
                break;
            case 0x2f:
                PushKind(out, XTok::TypeSdword);
                break;
            case 0x30:
                PushKind(out, XTok::TypeVoid);
                break;
            case 0x31:
            case 0x32:
            case 0x33:
                PushKind(out, XTok::TypeString);
                break;
            case 0x34:
                PushKind(out, XTok::TypeArray);
                break;
            default:
                return DXFILEERR_PARSEERROR;
        }
    }
    PushKind(out, XTok::End);
    return S_OK;
}

HRESULT InflateMsZip(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (size < 4) {
        return DXFILEERR_BADFILE;
    }
    // The size of the whole uncompressed file; it bounds what the blocks may
    // produce.
    const size_t total = Le32(data);
    if (total > kMaxInflated) {
        return DXFILEERR_BADFILE;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        return DXFILEERR_BADALLOC;
    }
    HRESULT hr = S_OK;
    size_t i = 4;
    while (i < size) {
        if (size - i < 4) {
            hr = DXFILEERR_BADFILE;
            break;
        }
        const size_t plain = Le16(data + i);
        const size_t packed = Le16(data + i + 2);
        i += 4;
        if (packed < 2 || packed > size - i || data[i] != 'C' || data[i + 1] != 'K' || plain == 0 ||
            plain > total - out.size()) {
            hr = DXFILEERR_BADFILE;
            break;
        }
        inflateReset(&zs);
        if (!out.empty()) {
            const size_t dict = out.size() < 32768 ? out.size() : 32768;
            inflateSetDictionary(&zs, out.data() + out.size() - dict, static_cast<uInt>(dict));
        }
        const size_t start = out.size();
        out.resize(start + plain);
        zs.next_in = const_cast<Bytef*>(data + i + 2);
        zs.avail_in = static_cast<uInt>(packed - 2);
        zs.next_out = out.data() + start;
        zs.avail_out = static_cast<uInt>(plain);
        const int r = inflate(&zs, Z_FINISH);
        if (r != Z_STREAM_END || zs.avail_out != 0) {
            hr = DXFILEERR_BADFILE;
            break;
        }
        i += packed;
    }
    inflateEnd(&zs);
    if (FAILED(hr)) {
        out.clear();
    }
    return hr;
}
