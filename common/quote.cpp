#include "common/quote.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace norvel {

namespace {

bool isPrintableRune(char32_t rune) {
  if (rune < 0xA0) {
    return rune >= 0x20 && rune < 0x7F;  // C0, DEL and C1 controls
  }
  if (rune != U' ' && isSpaceRune(rune))
    return false;
  switch (rune) {
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x180E:
    case 0xFEFF:
      return false;
    default:
      break;
  }
  if ((rune >= 0x600 && rune <= 0x605) || (rune >= 0x200B && rune <= 0x200F) ||
      (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2060 && rune <= 0x206F) ||
      (rune >= 0xFFF9 && rune <= 0xFFFB)) {
    return false;  // format characters
  }
  if ((rune >= 0xE000 && rune <= 0xF8FF) || rune >= 0xF0000)
    return false;  // private use
  if ((rune & 0xFFFE) == 0xFFFE || (rune >= 0xFDD0 && rune <= 0xFDEF))
    return false;
  return true;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '"':
          out.append("\\\"");
          continue;
        case '\\':
          out.append("\\\\");
          continue;
        case '\a':
          out.append("\\a");
          continue;
        case '\b':
          out.append("\\b");
          continue;
        case '\f':
          out.append("\\f");
          continue;
        case '\n':
          out.append("\\n");
          continue;
        case '\r':
          out.append("\\r");
          continue;
        case '\t':
          out.append("\\t");
          continue;
        case '\v':
          out.append("\\v");
          continue;
        default:
          break;
      }
      if (byte < 0x20 || byte == 0x7F) {
        out.append(fmt::format("\\x{:02x}", byte));
      } else {
        out.push_back(static_cast<char>(byte));
      }
      continue;
    }
    const DecodedRune decoded = decodeRune(text, pos);
    if (!decoded.valid) {
      out.append(fmt::format("\\x{:02x}", byte));
    } else if (isPrintableRune(decoded.rune)) {
      out.append(text.substr(pos, decoded.width));
    } else if (decoded.rune < 0x10000) {
      out.append(fmt::format("\\u{:04x}", static_cast<uint32_t>(decoded.rune)));
    } else {
      out.append(fmt::format("\\U{:08x}", static_cast<uint32_t>(decoded.rune)));
    }
    pos += decoded.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace norvel
