// Percent-decoding of one URL path segment (and of the RFC 2231 header values that share the
// escape): "%XY" becomes the byte XY, every other character, "+" included, stays itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvel {

// The value of one hexadecimal digit (either letter case), or -1 for any other character.
int hexDigitValue(char c);

// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> unescapePercent(std::string_view text);

}  // namespace norvel
