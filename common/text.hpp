// Text helpers shared by both programs: white-space trimming, ASCII case folding, splitting and
// UTF-8 decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Unicode white space: the ASCII blanks and controls \t \n \v \f \r, plus U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpaceRune(char32_t rune);

// The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);
inline std::string trimmed(std::string_view text) {
  return std::string(trimSpace(text));
}

std::string toLowerASCII(std::string_view text);
bool equalFoldASCII(std::string_view a, std::string_view b);

// Splits at every occurrence of `separator` (non-empty); "" gives one empty piece.
// The `count` (at most 9) decimal digits at `pos` as a number, `pos` moved past them; nullopt,
// `pos` unchanged, when fewer digits stand there.
std::optional<int> takeDigits(std::string_view text, size_t& pos, size_t count);

std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementRune for an invalid sequence
  size_t width;   // bytes consumed: 1 for an invalid byte
  bool valid;
};

// Decodes the UTF-8 sequence at `text[pos]` (pos < text.size()).
DecodedRune decodeRune(std::string_view text, size_t pos);

void appendRune(std::string& out, char32_t rune);

// Code points in the text; each byte that is not part of valid UTF-8 counts as one.
size_t countRunes(std::string_view text);
bool isValidUTF8(std::string_view text);

}  // namespace norvel
