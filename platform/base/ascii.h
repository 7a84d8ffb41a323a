// ASCII case folding and comparison, as Windows file, resource and module
// names and X-file keywords compare. Bytes outside A-Z/a-z (UTF-8 included)
// are left alone.
#pragma once

#include <string>
#include <string_view>

namespace base_ascii {

char Lower(char c);
char Upper(char c);
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
// < 0, 0 or > 0 as the upper-cased texts compare byte by byte.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

}  // namespace base_ascii
