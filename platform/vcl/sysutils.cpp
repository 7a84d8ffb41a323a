/*
 * Turns numbers, dates and GUIDs into text and back, and takes file names apart. Floating-point
 * text passes through one chain: ToDecimal extracts digits, RoundDigits shortens them, and
 * FloatGeneral, FloatFixed or FloatExponent lays them out, as chosen by Format or FloatToStr.
 * Integers share UnsignedToText, with the sign added by the caller. Text that cannot be converted
 * raises EConvertError, except that StrToIntDef returns its default. Dates are day counts from
 * 1899-12-30, converted through day counts from 1970-01-01.
 */
#include "platform/vcl/sysutils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/base/ascii.h"
#include "platform/win/files.h"

namespace {

[[noreturn]] void FormatError(const std::string& fmt) {
    throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
}

// Digits come out lowest first and are then reversed; the do loop makes 0 give "0". The buffer
// suits bases 10 and 16, where 64 bits need at most 20 digits. Base 2 would need 64.
std::string UnsignedToText(uint64_t v, unsigned base) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buf[24] = {};
    int n = 0;
    do {
        buf[n++] = kDigits[v % base];
        v /= base;
    } while (v != 0);
    std::string s;
    s.reserve(static_cast<size_t>(n));
    while (n > 0) {
        s.push_back(buf[--n]);
    }
    return s;
}

// A finite double as its decimal digits: value = 0.D1D2D3... * 10^Exponent, no
// trailing zeros; zero has no digits. Rounding works on these digits, half away
// from zero, as the runtime's float-to-text conversion does, so that 0.125
// gives "0.13" with two decimals where printf would give "0.12".
struct DecimalRec {
    bool Negative = false;
    std::string Digits;
    // Places the decimal point relative to the first digit: 123.45 is "12345" with 3, and 0.05 is
    // "5" with -1.
    int Exponent = 0;
};

DecimalRec ToDecimal(double value) {
    DecimalRec rec;
    // signbit also marks -0.0 as negative; RoundDigits takes that sign away again because there
    // are no digits.
    rec.Negative = std::signbit(value);
    const double a = std::fabs(value);
    if (a == 0.0) {
        return rec;
    }
    // 18 significant digits, the precision the runtime converts with.
    char buf[64] = {};
    std::snprintf(buf, sizeof(buf), "%.17e", a);
    const char* p = buf;
    while (*p != '\0' && *p != 'e') {
        // Collecting digits alone skips the decimal separator, whatever character the locale
        // prints.
        if (*p >= '0' && *p <= '9') {
            rec.Digits.push_back(*p);
        }
        ++p;
    }
    // printf puts the point after the first digit and DecimalRec before it, hence the 1: 12.5
    // prints as 1.25e+01 and gets exponent 2.
    rec.Exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    while (!rec.Digits.empty() && rec.Digits.back() == '0') {
        rec.Digits.pop_back();
    }
    return rec;
}

// Keeps the first `keep` digits, rounding the rest half up.
void RoundDigits(DecimalRec& rec, int keep) {
    // The value is too small to reach the last kept place even by rounding up: 0.0009 with two
    // decimals has exponent -3, so keep is -1 and the result is zero.
    if (keep < 0) {
        rec.Digits.clear();
    } else if (static_cast<size_t>(keep) < rec.Digits.size()) {
        const bool up = rec.Digits[static_cast<size_t>(keep)] >= '5';
        rec.Digits.resize(static_cast<size_t>(keep));
        if (up) {
            // The carry runs left over nines. If it runs off the front, a 1 is put there and the
            // exponent grows: 9.96 to two digits goes from "99" to "100" with exponent 2, which is
            // 10. With keep 0, the 1 is all that remains: 0.006 becomes 0.01.
            int i = keep - 1;
            while (i >= 0 && rec.Digits[static_cast<size_t>(i)] == '9') {
                rec.Digits[static_cast<size_t>(i)] = '0';
                --i;
            }
            if (i >= 0) {
                ++rec.Digits[static_cast<size_t>(i)];
            } else {
                rec.Digits.insert(rec.Digits.begin(), '1');
                ++rec.Exponent;
            }
        }
    }
    while (!rec.Digits.empty() && rec.Digits.back() == '0') {
        rec.Digits.pop_back();
    }
    // A value rounded away to nothing loses its sign, so -0.001 with two decimals reads "0.00".
    if (rec.Digits.empty()) {
        rec.Negative = false;
        rec.Exponent = 0;
    }
}

// Positions outside the stored digits read as zero, on both sides. FloatFixed relies on this for
// 0.05: its first decimal is position -1, giving '0', and its second is position 0, giving '5'.
char DigitAt(const DecimalRec& rec, int i) {
    return (i >= 0 && static_cast<size_t>(i) < rec.Digits.size())
               ? rec.Digits[static_cast<size_t>(i)]
               : '0';
}

std::string NonFinite(double value) {
    // Tested first because comparisons with NaN are false, so it would otherwise come out as
    // "INF".
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

std::string ExponentText(int e, bool plusSign, int minDigits) {
    std::string s = e < 0 ? "-" : (plusSign ? "+" : "");
    // Widened before negating, as the lowest int has no positive counterpart.
    std::string d = UnsignedToText(static_cast<uint64_t>(e < 0 ? -static_cast<int64_t>(e) : e), 10);
    if (static_cast<int>(d.size()) < minDigits) {
        d.insert(0, static_cast<size_t>(minDigits) - d.size(), '0');
    }
    return s + d;
}

// Shortest of fixed and scientific with `precision` significant digits.
std::string FloatGeneral(double value, int precision) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    DecimalRec rec = ToDecimal(value);
    RoundDigits(rec, precision);
    if (rec.Digits.empty()) {
        return "0";
    }
    std::string s = rec.Negative ? "-" : "";
    const int n = static_cast<int>(rec.Digits.size());
    // Scientific form is used when the integer part has more places than the precision, or when
    // more than three zeros would follow the point. 0.0001 has exponent -3 and stays fixed;
    // 0.00001 has -4 and becomes "1E-5". With precision 15, 1e15 has exponent 16 and becomes
    // "1E15".
    if (rec.Exponent > precision || rec.Exponent < -3) {
        s += rec.Digits[0];
        if (n > 1) {
            s += '.';
            s.append(rec.Digits, 1, std::string::npos);
        }
        return s + "E" + ExponentText(rec.Exponent - 1, false, 0);
    }
    if (rec.Exponent <= 0) {
        s += "0.";
        // One zero for each place between the point and the first digit: 0.05 has exponent -1 and
        // gets one.
        s.append(static_cast<size_t>(-rec.Exponent), '0');
        return s + rec.Digits;
    }
    for (int i = 0; i < rec.Exponent; ++i) {
        s += DigitAt(rec, i);
    }
    if (n > rec.Exponent) {
        s += '.';
        s.append(rec.Digits, static_cast<size_t>(rec.Exponent), std::string::npos);
    }
    return s;
}

// Fixed point with `decimals` places; `thousands` groups the integer part.
std::string FloatFixed(double value, int decimals, bool thousands) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    DecimalRec rec = ToDecimal(value);
    // ToDecimal supplies 18 digits, so a longer integer part would end in made-up zeros; 1e18 has
    // exponent 19 and comes out as "1E18".
    if (rec.Exponent > 18) {
        return FloatGeneral(value, 15);
    }
    // Digits to keep are the integer places plus the decimals: 1234.567 with two decimals keeps 4
    // + 2, giving 1234.57. The exponent must be read again afterwards, since a carry can raise it,
    // as when 9.996 becomes 10.00.
    RoundDigits(rec, rec.Exponent + decimals);
    std::string intPart;
    for (int i = 0; i < rec.Exponent; ++i) {
        intPart += DigitAt(rec, i);
    }
    if (intPart.empty()) {
        intPart = "0";
    }
    if (thousands) {
        // Works from the right, so an inserted comma does not shift the places still to come:
        // "1234567" becomes "1234,567", then "1,234,567". Stopping above 0 avoids a leading comma.
        for (int i = static_cast<int>(intPart.size()) - 3; i > 0; i -= 3) {
            intPart.insert(static_cast<size_t>(i), 1, ',');
        }
    }
    std::string s = rec.Negative ? "-" : "";
    s += intPart;
    if (decimals > 0) {
        s += '.';
        for (int i = 0; i < decimals; ++i) {
            s += DigitAt(rec, rec.Exponent + i);
        }
    }
    return s;
}

// d.ddd...E+ddd with `precision` significant digits.
std::string FloatExponent(double value, int precision) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    DecimalRec rec = ToDecimal(value);
    RoundDigits(rec, precision);
    std::string s = rec.Negative ? "-" : "";
    // For zero there are no stored digits, and DigitAt supplies the '0'.
    s += DigitAt(rec, 0);
    if (precision > 1) {
        s += '.';
        for (int i = 1; i < precision; ++i) {
            s += DigitAt(rec, i);
        }
    }
    // The exponent counts from before the first digit, while this form shows one digit ahead of
    // the point: 1234.5 with four digits gives "1.235E+003". Zero is shown with exponent 0.
    const int e = rec.Digits.empty() ? 0 : rec.Exponent - 1;
    return s + "E" + ExponentText(e, true, 3);
}

// Reinterprets a negative Integer-sized value as the runtime does for %u and %x
// (Cardinal); wider negatives become their 64-bit pattern.
uint64_t AsUnsigned(const TVarRec& v) {
    if (const auto* u = std::get_if<uint64_t>(&v)) {
        return *u;
    }
    // Throws for a value that holds no integer, so Format tests with IsInteger beforehand.
    const int64_t i = std::get<int64_t>(v);
    // -1 becomes 4294967295, or FFFFFFFF in hex, while -4294967296 stays 64 bits wide as
    // FFFFFFFF00000000.
    if (i < 0 && i >= INT32_MIN) {
        return static_cast<uint32_t>(static_cast<int32_t>(i));
    }
    return static_cast<uint64_t>(i);
}

bool IsInteger(const TVarRec& v) {
    return std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v);
}

bool IsBlank(char c) {
    // Control characters count as blank along with the space. Without the cast, bytes of UTF-8
    // text above 0x7F would be negative where char is signed, and would be trimmed.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

// Parses specifiers of the form %[index:][-][width][.precision]type in a single pass. An unknown
// letter, an absent argument or one of the wrong type throws EConvertError; arguments left over
// are ignored.
std::string Format(const std::string& fmt, std::initializer_list<FormatArg> args) {
    const FormatArg* argv = args.begin();
    const int argc = static_cast<int>(args.size());
    int next = 0;
    std::string out;
    const size_t len = fmt.size();
    size_t p = 0;

    auto takeArg = [&]() -> const TVarRec& {
        // The lower bound matters too: an index given as "*" may be negative.
        if (next < 0 || next >= argc) {
            FormatError(fmt);
        }
        return argv[next++].value;
    };
    // A number or "*" (taken from the arguments); false when neither is there.
    auto readNumber = [&](int& value) -> bool {
        if (p < len && fmt[p] == '*') {
            ++p;
            const TVarRec& a = takeArg();
            if (!std::holds_alternative<int64_t>(a)) {
                FormatError(fmt);
            }
            value = static_cast<int>(std::get<int64_t>(a));
            return true;
        }
        if (p >= len || fmt[p] < '0' || fmt[p] > '9') {
            // The caller's variable is left alone, so its default stands when no number is
            // written.
            return false;
        }
        int64_t v = 0;
        while (p < len && fmt[p] >= '0' && fmt[p] <= '9') {
            v = v * 10 + (fmt[p] - '0');
            // Checked after each digit, so v can neither overflow nor exceed what an int holds.
            if (v > 0x7FFFFFF) {
                FormatError(fmt);
            }
            ++p;
        }
        value = static_cast<int>(v);
        return true;
    };

    while (p < len) {
        const char c = fmt[p++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (p < len && fmt[p] == '%') {
            out += '%';
            ++p;
            continue;
        }
        bool left = false;
        int width = -1;
        int prec = -1;
        int first = 0;
        // A leading number may be an argument index or a width, and only the colon after it tells
        // which: "%1:d" picks argument 1, "%5d" pads to 5.
        bool haveFirst = readNumber(first);
        if (haveFirst && p < len && fmt[p] == ':') {
            ++p;
            // Indexes start at 0, and later specifiers carry on from here: "%1:s %s" takes
            // arguments 1 and 2.
            next = first;
            haveFirst = false;
        }
        if (haveFirst) {
            width = first;
        } else {
            if (p < len && fmt[p] == '-') {
                left = true;
                ++p;
            }
            readNumber(width);
        }
        if (p < len && fmt[p] == '.') {
            ++p;
            // A point without digits means precision 0, so "%.f" prints no decimals.
            prec = 0;
            readNumber(prec);
        }
        if (p >= len) {
            FormatError(fmt);
        }
        const char type = base_ascii::Upper(fmt[p++]);
        // Taken after width and precision, because "*" consumes arguments too: "%*.*f" reads
        // width, precision and then the value.
        const TVarRec& a = takeArg();
        std::string s;
        switch (type) {
            case 'D':
            case 'U':
            case 'X': {
                if (!IsInteger(a)) {
                    FormatError(fmt);
                }
                bool negative = false;
                uint64_t magnitude = 0;
                // An unsigned 64-bit argument keeps its full value under %d; a signed one is split
                // into sign and magnitude here.
                if (type == 'D' && std::holds_alternative<int64_t>(a)) {
                    const int64_t i = std::get<int64_t>(a);
                    negative = i < 0;
                    // Negated as unsigned because the lowest int64_t has no positive counterpart;
                    // this gives its magnitude, 2^63.
                    magnitude = negative ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
                } else {
                    magnitude = AsUnsigned(a);
                }
                s = UnsignedToText(magnitude, type == 'X' ? 16 : 10);
                // Precision is a minimum number of digits and excludes the sign, which is added
                // afterwards: -5 with "%.3d" gives "-005".
                if (prec > static_cast<int>(s.size())) {
                    s.insert(0, static_cast<size_t>(prec) - s.size(), '0');
                }
                if (negative) {
                    s.insert(0, 1, '-');
                }
                break;
            }
            case 'S': {
                const auto* str = std::get_if<std::string>(&a);
                if (str == nullptr) {
                    FormatError(fmt);
                }
                s = *str;
                // For strings the precision is a maximum, counted in bytes.
                if (prec >= 0 && static_cast<size_t>(prec) < s.size()) {
                    s.resize(static_cast<size_t>(prec));
                }
                break;
            }
            case 'F':
            case 'N':
            case 'G':
            case 'E': {
                const auto* d = std::get_if<double>(&a);
                if (d == nullptr) {
                    FormatError(fmt);
                }
                if (type == 'F' || type == 'N') {
                    // Two decimals when none are given, 18 at most.
                    s = FloatFixed(*d, prec < 0 ? 2 : std::min(prec, 18), type == 'N');
                } else {
                    const int digits = prec < 0 ? 15 : std::clamp(prec, 1, 18);
                    s = type == 'G' ? FloatGeneral(*d, digits) : FloatExponent(*d, digits);
                }
                break;
            }
            default:
                FormatError(fmt);
        }
        // Width pads but does not cut: a longer text passes through whole.
        if (width > static_cast<int>(s.size())) {
            const size_t pad = static_cast<size_t>(width) - s.size();
            if (left) {
                s.append(pad, ' ');
            } else {
                s.insert(0, pad, ' ');
            }
        }
        out += s;
    }
    return out;
}

std::string IntToStr(int64_t value) {
    if (value < 0) {
        // The unsigned negation covers the lowest int64_t as well.
        return "-" + UnsignedToText(0 - static_cast<uint64_t>(value), 10);
    }
    return UnsignedToText(static_cast<uint64_t>(value), 10);
}

// digits is a minimum: 255 with 4 gives "00FF", and a longer number is not cut.
std::string IntToHex(uint64_t value, int digits) {
    std::string s = UnsignedToText(value, 16);
    if (digits > static_cast<int>(s.size())) {
        s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    }
    return s;
}

namespace {

// Decimal within the 32-bit signed range, or $/0x hex of up to 32 bits (which
// wraps to negative above $7FFFFFFF, as the runtime reads it).
bool TryStrToInt(const std::string& text, int32_t& result) {
    size_t p = 0;
    size_t end = text.size();
    while (p < end && IsBlank(text[p])) {
        ++p;
    }
    while (end > p && IsBlank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    // The sign comes before any hex prefix, so "-$10" reads as -16.
    if (p < end && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    bool hex = false;
    if (p < end && text[p] == '$') {
        hex = true;
        ++p;
    } else if (end - p >= 2 && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        hex = true;
        p += 2;
    }
    // Catches blank text as well as a sign or prefix with nothing behind it, such as "-" or "$".
    if (p >= end) {
        return false;
    }
    uint64_t v = 0;
    for (; p < end; ++p) {
        const char c = text[p];
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && base_ascii::Upper(c) >= 'A' && base_ascii::Upper(c) <= 'F') {
            d = static_cast<unsigned>(base_ascii::Upper(c) - 'A' + 10);
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + d;
        // Testing after each digit keeps v within 32 bits before the next multiplication, so long
        // input cannot overflow the 64-bit value.
        if (v > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (hex) {
        const uint32_t bits = static_cast<uint32_t>(v);
        // "$FFFFFFFF" gives -1, and so does "-$1"; negating the unsigned bits avoids signed
        // overflow.
        result = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) {
        return false;
    }
    result = static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
    return true;
}

}  // namespace

int32_t StrToInt(const std::string& s) {
    int32_t v = 0;
    if (!TryStrToInt(s, v)) {
        throw EConvertError("'" + s + "' is not a valid integer value");
    }
    return v;
}

// Text that StrToInt would reject with an exception gives def here.
int32_t StrToIntDef(const std::string& s, int32_t def) {
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

std::string FloatToStr(double value) {
    // Fifteen digits hide the binary remainder: 0.1 has a trailing 6 as its 18th digit, which
    // rounding removes, leaving "0.1".
    return FloatGeneral(value, 15);
}

std::string Trim(const std::string& s) {
    return TrimLeft(TrimRight(s));
}

std::string TrimLeft(const std::string& s) {
    size_t p = 0;
    while (p < s.size() && IsBlank(s[p])) {
        ++p;
    }
    return s.substr(p);
}

std::string TrimRight(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) {
        --end;
    }
    return s.substr(0, end);
}

std::string UpperCase(const std::string& s) {
    return base_ascii::UpperCase(s);
}

std::string LowerCase(const std::string& s) {
    return base_ascii::LowerCase(s);
}

int CompareText(const std::string& a, const std::string& b) {
    return base_ascii::CompareText(a, b);
}

bool SameText(const std::string& a, const std::string& b) {
    return base_ascii::SameText(a, b);
}

std::string GUIDToString(const GUID& g) {
    std::string s =
        "{" + IntToHex(g.Data1, 8) + "-" + IntToHex(g.Data2, 4) + "-" + IntToHex(g.Data3, 4) + "-";
    for (int i = 0; i < 8; ++i) {
        // The first two bytes of Data4 form the fourth group and the other six the last.
        if (i == 2) {
            s += '-';
        }
        s += IntToHex(g.Data4[i], 2);
    }
    return s + "}";
}

GUID StringToGUID(const std::string& s) {
    // {8-4-4-4-12}: 38 characters, dashes at fixed places.
    auto fail = [&]() -> GUID { throw EConvertError("'" + s + "' is not a valid GUID value"); };
    // The length is tested first, so the fixed positions read here and below all lie within the
    // string.
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-') {
        return fail();
    }
    auto hex = [&](size_t pos, size_t count) -> uint64_t {
        uint64_t v = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            const char c = base_ascii::Upper(s[i]);
            if (c >= '0' && c <= '9') {
                v = v * 16 + static_cast<uint64_t>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                v = v * 16 + static_cast<uint64_t>(c - 'A' + 10);
            } else {
                fail();
            }
        }
        return v;
    };
    GUID g;
    g.Data1 = static_cast<uint32_t>(hex(1, 8));
    g.Data2 = static_cast<uint16_t>(hex(10, 4));
    g.Data3 = static_cast<uint16_t>(hex(15, 4));
    g.Data4[0] = static_cast<uint8_t>(hex(20, 2));
    g.Data4[1] = static_cast<uint8_t>(hex(22, 2));
    // The last group starts at 25, after the dash at 24; its sixth pair ends at 36, just before
    // the closing brace.
    for (size_t i = 0; i < 6; ++i) {
        g.Data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
    }
    return g;
}

bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

HRESULT CreateGUID(GUID& g) {
    uint8_t bytes[16] = {};
    // random_device may throw when no random source is available. That becomes E_FAIL, and g is
    // left unchanged because nothing has been copied yet.
    try {
        std::random_device rd;
        for (size_t i = 0; i < sizeof(bytes); i += 4) {
            const uint32_t r = rd();
            std::memcpy(bytes + i, &r, 4);
        }
    } catch (const std::exception&) {
        return E_FAIL;
    }
    std::memcpy(&g.Data1, bytes, 4);
    std::memcpy(&g.Data2, bytes + 4, 2);
    std::memcpy(&g.Data3, bytes + 6, 2);
    std::memcpy(g.Data4, bytes + 8, 8);
    // Version 4 (random), RFC 4122 variant.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    // Keeps six random bits and fixes the top two, so this byte lies between 80 and BF in hex.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

namespace {

bool IsPathDelimiter(char c) {
    return c == '\\' || c == '/';
}

// Index just past the path part: the last separator (or the drive colon), 0 when none.
size_t NameStart(const std::string& fileName) {
    // Counts one past the character examined, so the unsigned index can end at 0 without wrapping.
    // "C:\a\b.txt" gives 5 and "C:b.txt" gives 2.
    for (size_t i = fileName.size(); i > 0; --i) {
        const char c = fileName[i - 1];
        if (IsPathDelimiter(c) || c == ':') {
            return i;
        }
    }
    return 0;
}

// Index of the extension's dot within the name part, npos when there is none.
size_t ExtStart(const std::string& fileName) {
    const size_t start = NameStart(fileName);
    const size_t dot = fileName.rfind('.');
    // A dot before the name belongs to a folder: "a.b/c" has no extension. In ".profile" the dot
    // opens the name, so the whole name counts as extension.
    return (dot != std::string::npos && dot >= start) ? dot : std::string::npos;
}

}  // namespace

std::string ExtractFilePath(const std::string& fileName) {
    // The final separator or colon stays with the path, so path plus ExtractFileName gives the
    // original name again.
    return fileName.substr(0, NameStart(fileName));
}

std::string ExtractFileName(const std::string& fileName) {
    return fileName.substr(NameStart(fileName));
}

std::string ExtractFileExt(const std::string& fileName) {
    const size_t dot = ExtStart(fileName);
    // The dot is part of the result.
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// ext is appended as given and should bring its own dot; an empty one strips the extension.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    const size_t dot = ExtStart(fileName);
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& s) {
    if (!s.empty() && IsPathDelimiter(s.back())) {
        return s;
    }
    // Keep the style the name is written in; Windows style when it shows none.
    const size_t last = s.find_last_of("\\/");
    // "a/b" becomes "a/b/", while "name" and an empty string get a backslash.
    const char sep = last == std::string::npos ? '\\' : s[last];
    return s + sep;
}

bool FileExists(const std::string& fileName) {
    return PathIsFile(fileName);
}

bool DirectoryExists(const std::string& dirName) {
    return PathIsDirectory(dirName);
}

bool DeleteFile(const std::string& fileName) {
    // Directories and names that do not exist give false without an attempt to remove them.
    if (!PathIsFile(fileName)) {
        return false;
    }
    return ::unlink(ResolvePath(fileName).c_str()) == 0;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // The shift by 399 makes the division round down for negative years: -1 falls in era -1, not
    // 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March. The month term gives 0 for March, 31 for April and 61
    // for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so the
    // sum is 719468 and the result 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous year, so the year is raised again for
    // them.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// 1899-12-30, day 0 of TDateTime, counted from 1970-01-01.
constexpr int64_t kDateTimeEpochDays = -25569;

std::string TwoDigits(unsigned v) {
    char buf[8] = {};
    std::snprintf(buf, sizeof(buf), "%02u", v % 100);
    return buf;
}

}  // namespace

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections. Subtracting the negative
    // epoch adds 25569 days, so noon on 1970-01-01 gives 25569.5 in all.
    const int64_t days =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) -
        kDateTimeEpochDays;
    // Local time of day, with the nanoseconds cut to whole milliseconds.
    const double secOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                            static_cast<double>(ts.tv_nsec / 1000000) / 1000.0;
    return static_cast<double>(days) + secOfDay / 86400.0;
}

std::string DateTimeToStr(TDateTime t) {
    // NaN and infinities have no integer value to convert, so they are shown as day 0, 30.12.1899
    // 00:00:00.
    if (!std::isfinite(t)) {
        t = 0;
    }
    // The date is the whole part toward zero and the time the absolute
    // fraction, to the millisecond; seconds are not rounded up.
    int64_t day = static_cast<int64_t>(std::trunc(t));
    int64_t ms = static_cast<int64_t>(std::llround(std::fabs(t - std::trunc(t)) * 86400000.0));
    // A fraction just below 1 can round up to a whole day; the cap shows 23:59:59 instead of hour
    // 24.
    if (ms >= 86400000) {
        ms = 86400000 - 1;
    }
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(day + kDateTimeEpochDays, y, m, d);
    char year[24] = {};
    std::snprintf(year, sizeof(year), "%04lld", static_cast<long long>(y));
    const unsigned secs = static_cast<unsigned>(ms / 1000);
    return TwoDigits(d) + "." + TwoDigits(m) + "." + year + " " + TwoDigits(secs / 3600) + ":" +
           TwoDigits(secs / 60 % 60) + ":" + TwoDigits(secs % 60);
}
