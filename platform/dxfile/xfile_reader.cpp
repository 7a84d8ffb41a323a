// From bytes to tokens, one at a time: the text and binary forms and the
// MSZIP inflate.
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
    // Each byte is widened to uint32_t before the shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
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
    // Takes two digits a turn: i stands on the first and the inner ++i steps over the second. For
    // "3D" hi is 3 and lo is 13, so the byte is 3 * 16 + 13 = 0x3D. A dash outside the four fixed
    // places either splits a pair and fails here, or leaves fewer than 16 bytes for the count
    // below to catch.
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
    // The text writes the first three fields with the highest digit first, so 3D82AB43 becomes
    // Data1 = 0x3D82AB43; the last eight bytes keep their written order. g is touched only here,
    // after the checks have passed.
    g.Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
              (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return true;
}

// Signs and the dot belong to words, so -1.5e+3 and a name such as Arm-01 each come out whole.
// Bytes from 0x80 up count too, which keeps non-ASCII names in one piece.
bool IsWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.' || c >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void SetKind(XToken& t, XTok kind) {
    t.Kind = kind;
    t.Text.clear();
}

void SetInteger(XToken& t, int64_t v) {
    t.Kind = XTok::Integer;
    // Int wraps while Real keeps the sign: -1 gives Int 0xFFFFFFFF and Real -1.0. Text isn't
    // cleared here; the binary reader does that itself.
    t.Int = static_cast<uint32_t>(v);
    t.Real = static_cast<double>(v);
}

void SetFloat(XToken& t, double v) {
    t.Kind = XTok::Float;
    t.Int = 0;
    t.Real = v;
}

// A word that reads as a number becomes one; anything else is a name.
void SetWord(XToken& t, std::string_view w) {
    // w must not be empty; NextText passes at least one character. After a leading sign or dot the
    // second character decides, so a lone - or -x stays a name. Words such as inf and nan never
    // reach from_chars, which would accept them as numbers.
    const bool numeric = IsDigit(w[0]) || ((w[0] == '-' || w[0] == '+' || w[0] == '.') &&
                                           w.size() > 1 && (IsDigit(w[1]) || w[1] == '.'));
    if (numeric) {
        std::string_view body = w[0] == '+' ? w.substr(1) : w;
        int64_t iv = 0;
        auto ir = std::from_chars(body.data(), body.data() + body.size(), iv);
        // The whole word has to be consumed: 1.5 stops the integer parse at the dot and goes on as
        // a float, while 2ndArm stops both parses and ends as a name. The range spans int32_t and
        // uint32_t together because Int holds either in 32 bits; 4294967296 is past it and becomes
        // a float.
        if (ir.ec == std::errc() && ir.ptr == body.data() + body.size() &&
            iv >= std::numeric_limits<int32_t>::min() &&
            iv <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            SetInteger(t, iv);
            return;
        }
        double dv = 0.0;
        auto fr = std::from_chars(body.data(), body.data() + body.size(), dv);
        if (fr.ec == std::errc() && fr.ptr == body.data() + body.size()) {
            SetFloat(t, dv);
            return;
        }
    }
    if (w.size() == 8 && base_ascii::SameText(w, "template")) {
        SetKind(t, XTok::Template);
        return;
    }
    t.Kind = XTok::Name;
    t.Text.assign(w.data(), w.size());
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

// The keyword and punctuation tokens of the binary form; End for others.
XTok BinaryKind(uint16_t tok) {
    // Codes that carry data (1, 2, 3, 5, 6 and 7) are handled in NextBinary and never get here.
    // End means no match, which the caller turns into a failure.
    switch (tok) {
        case 0x0a:
            return XTok::OBrace;
        case 0x0b:
            return XTok::CBrace;
        case 0x0c:
            return XTok::OParen;
        case 0x0d:
            return XTok::CParen;
        case 0x0e:
            return XTok::OBracket;
        case 0x0f:
            return XTok::CBracket;
        case 0x10:
            return XTok::OAngle;
        case 0x11:
            return XTok::CAngle;
        case 0x12:
            return XTok::Dot;
        case 0x13:
            return XTok::Comma;
        case 0x14:
            return XTok::Semicolon;
        case 0x1f:
            return XTok::Template;
        case 0x28:
            return XTok::TypeWord;
        case 0x29:
            return XTok::TypeDword;
        case 0x2a:
            return XTok::TypeFloat;
        case 0x2b:
            return XTok::TypeDouble;
        case 0x2c:
            return XTok::TypeChar;
        case 0x2d:
            return XTok::TypeUchar;
        case 0x2e:
            return XTok::TypeSword;
        case 0x2f:
            return XTok::TypeSdword;
        case 0x30:
            return XTok::TypeVoid;
        case 0x31:
        case 0x32:
        case 0x33:
            return XTok::TypeString;
        case 0x34:
            return XTok::TypeArray;
        default:
            return XTok::End;
    }
}

}  // namespace

void XLexer::Next(XToken& t) {
    // Fail moves pos_ to size_ and sets error_, so each later call gives End again. The token
    // alone can't tell a broken file from a finished one; only error_ does.
    if (error_ != S_OK || pos_ >= size_) {
        if (format_ == XFormat::Binary && listLeft_ > 0 && error_ == S_OK) {
            NextBinary(t);
            return;
        }
        SetKind(t, XTok::End);
        pos_ = size_;
        return;
    }
    if (format_ == XFormat::Text) {
        NextText(t);
    } else {
        NextBinary(t);
    }
}

void XLexer::Fail(XToken& t) {
    error_ = DXFILEERR_PARSEERROR;
    pos_ = size_;
    listLeft_ = 0;
    SetKind(t, XTok::End);
}

void XLexer::NextText(XToken& t) {
    const char* s = reinterpret_cast<const char*>(data_);
    const size_t size = size_;
    size_t i = pos_;
    // i runs ahead, and pos_ moves only when a token is complete. Blanks and comments go round the
    // loop; everything else returns. Any byte up to the space counts as blank, NUL included.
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
            SetKind(t, single);
            pos_ = i + 1;
            return;
        }
        if (c == '<') {
            // The search for > gives up 64 characters on, so a stray < can't scan the whole file.
            // Up to 63 characters may stand between the brackets: the 36 of a GUID and some
            // blanks.
            size_t end = i + 1;
            while (end < size && end - i < 64 && s[end] != '>') {
                ++end;
            }
            GUID g;
            if (end >= size || s[end] != '>' ||
                !ParseGuidText(std::string_view(s + i + 1, end - i - 1), g)) {
                Fail(t);
                return;
            }
            SetKind(t, XTok::Guid);
            t.Guid = g;
            pos_ = end + 1;
            return;
        }
        if (c == '"') {
            size_t end = i + 1;
            // There are no escapes: the next quote ends the string, even on a later line. Two
            // quotes in a row give an empty String token.
            while (end < size && s[end] != '"') {
                ++end;
            }
            if (end >= size) {
                Fail(t);
                return;
            }
            t.Kind = XTok::String;
            t.Text.assign(s + i + 1, end - i - 1);
            pos_ = end + 1;
            return;
        }
        // Must come before the word test, since IsWordChar accepts the dot as well. A word such as
        // .5 falls through to become a number; [...] gives three Dot tokens between its brackets.
        if (c == '.' && !(i + 1 < size && IsDigit(s[i + 1]))) {
            SetKind(t, XTok::Dot);
            pos_ = i + 1;
            return;
        }
        if (IsWordChar(c)) {
            size_t end = i;
            while (end < size && IsWordChar(static_cast<unsigned char>(s[end]))) {
                ++end;
            }
            SetWord(t, std::string_view(s + i, end - i));
            pos_ = end;
            return;
        }
        Fail(t);
        return;
    }
    pos_ = size;
    SetKind(t, XTok::End);
}

void XLexer::NextBinary(XToken& t) {
    const uint8_t* data = data_;
    auto left = [&] { return size_ - pos_; };
    // An open list is served first, one element a call, so the parser sees a run of plain Integer
    // or Float tokens. The floats are copied with memcpy because nothing aligns them in the file.
    if (listLeft_ > 0) {
        // The list's length was checked against the bytes when it began.
        --listLeft_;
        if (listKind_ == 6) {
            SetInteger(t, Le32(data + pos_));
            pos_ += 4;
        } else if (floatBytes_ == 4) {
            float f = 0.0f;
            std::memcpy(&f, data + pos_, 4);
            SetFloat(t, f);
            pos_ += 4;
        } else {
            double d = 0.0;
            std::memcpy(&d, data + pos_, 8);
            SetFloat(t, d);
            pos_ += 8;
        }
        t.Text.clear();
        return;
    }
    while (left() >= 2) {
        const uint16_t tok = Le16(data + pos_);
        pos_ += 2;
        switch (tok) {
            case 0:
                // Padding at the end of some files.
                pos_ = size_;
                SetKind(t, XTok::End);
                return;
            case 1:
            case 2: {
                if (left() < 4) {
                    Fail(t);
                    return;
                }
                const uint32_t n = Le32(data + pos_);
                pos_ += 4;
                // n is compared with what is left rather than added to pos_, so a huge length
                // can't wrap round.
                if (n > left()) {
                    Fail(t);
                    return;
                }
                t.Kind = tok == 1 ? XTok::Name : XTok::String;
                t.Text.assign(reinterpret_cast<const char*>(data + pos_), n);
                pos_ += n;
                return;
            }
            case 3:
                if (left() < 4) {
                    Fail(t);
                    return;
                }
                SetInteger(t, Le32(data + pos_));
                t.Text.clear();
                pos_ += 4;
                return;
            case 5: {
                if (left() < 16) {
                    Fail(t);
                    return;
                }
                SetKind(t, XTok::Guid);
                // The first three fields are stored low byte first here, unlike the digits of the
                // text form; Data4 is plain bytes in both.
                t.Guid.Data1 = Le32(data + pos_);
                t.Guid.Data2 = Le16(data + pos_ + 4);
                t.Guid.Data3 = Le16(data + pos_ + 6);
                std::memcpy(t.Guid.Data4, data + pos_ + 8, 8);
                pos_ += 16;
                return;
            }
            case 6:
            case 7: {
                if (left() < 4) {
                    Fail(t);
                    return;
                }
                const uint32_t n = Le32(data + pos_);
                pos_ += 4;
                const size_t each = tok == 6 ? 4 : floatBytes_;
                // Dividing avoids the overflow that n * each could bring. With 10 bytes left and
                // 4-byte elements, 2 fit and a count of 3 fails. This check is what lets the list
                // branch above read without testing for the end.
                if (n > left() / each) {
                    Fail(t);
                    return;
                }
                // An empty list gives no token, so the loop reads on. Sending it through the
                // recursion below would add a call level for each empty list in a row; a filled
                // list needs just one.
                if (n == 0) {
                    continue;
                }
                listKind_ = tok;
                listLeft_ = n;
                NextBinary(t);
                return;
            }
            default: {
                const XTok kind = BinaryKind(tok);
                if (kind == XTok::End) {
                    Fail(t);
                    return;
                }
                SetKind(t, kind);
                return;
            }
        }
    }
    pos_ = size_;
    SetKind(t, XTok::End);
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
    // Untouched capacity costs no memory; growing by doubling would cost half
    // as much again at the end.
    out.reserve(total);
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    // Negative window bits select raw deflate: the blocks carry no zlib header or checksum.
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
        // Each block starts with its unpacked and its packed size, two bytes each. The packed size
        // includes the letters CK, which is why inflate gets packed - 2 bytes from i + 2.
        const size_t plain = Le16(data + i);
        const size_t packed = Le16(data + i + 2);
        i += 4;
        // The packed size is tested first, so data[i] and data[i + 1] are known to exist.
        // out.size() never exceeds total, so the subtraction can't wrap, and this test keeps it so
        // for the next block.
        if (packed < 2 || packed > size - i || data[i] != 'C' || data[i + 1] != 'K' || plain == 0 ||
            plain > total - out.size()) {
            hr = DXFILEERR_BADFILE;
            break;
        }
        inflateReset(&zs);
        // Each block is a deflate stream of its own but may refer back to earlier output, so after
        // the reset the last 32768 bytes, or all there are, become the dictionary. With 40000
        // bytes out, it starts at 7232.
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
        // The stream has to end and fill exactly plain bytes; a block that yields fewer or more
        // fails.
        if (r != Z_STREAM_END || zs.avail_out != 0) {
            hr = DXFILEERR_BADFILE;
            break;
        }
        i += packed;
    }
    // Success and failure both come through here, so zlib's state is freed either way, and a
    // failed call hands back an empty out rather than the blocks done so far.
    inflateEnd(&zs);
    if (FAILED(hr)) {
        out.clear();
    }
    return hr;
}
