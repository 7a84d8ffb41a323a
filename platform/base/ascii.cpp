/*
 * Folds case byte by byte and builds the string conversions and the comparison on that, without
 * asking the locale. The conversions work on a copy of their input, while CompareText folds as it
 * walks and copies nothing.
 */
#include "platform/base/ascii.h"

#include <algorithm>

namespace base_ascii {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = Lower(c);
    }
    return r;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = Upper(c);
    }
    return r;
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Through unsigned char a byte such as 0xC3 ranks as 195, above the letters; where char is
        // signed it would turn negative and sort before them.
        const int ca = static_cast<unsigned char>(Upper(a[i]));
        const int cb = static_cast<unsigned char>(Upper(b[i]));
        if (ca != cb) {
            return ca - cb;
        }
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

}  // namespace base_ascii
