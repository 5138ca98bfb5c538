#include "common/json/scan.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/text.hpp"

namespace norvel::json {

namespace {

std::string describe(char c) {
  if (c == '\'')
    return "'\\''";
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
  }
  return fmt::format("'{}'", c);
}

Failure invalid(char c, std::string_view context) {
  return fail(fmt::format("invalid character {} {}", describe(c), context));
}

Failure truncated() {
  return fail("unexpected end of JSON input");
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scans the string token at text[pos] == '"'; returns the offset past the closing quote.
Result<size_t> scanString(std::string_view text, size_t pos) {
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"')
      return pos + 1;
    if (static_cast<unsigned char>(c) < 0x20)
      return invalid(c, "in string literal");
    if (c != '\\') {
      ++pos;
      continue;
    }
    if (++pos >= text.size())
      return truncated();
    const char escaped = text[pos];
    if (escaped == 'u') {
      for (int i = 1; i <= 4; ++i) {
        if (pos + i >= text.size())
          return truncated();
        if (!isHex(text[pos + i]))
          return invalid(text[pos + i], "in \\u hexadecimal character escape");
      }
      pos += 5;
    } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
      ++pos;
    } else {
      return invalid(escaped, "in string escape code");
    }
  }
  return truncated();
}

Result<size_t> scanNumber(std::string_view text, size_t pos) {
  const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (at(pos) == '-')
    ++pos;
  if (at(pos) == '0') {
    ++pos;
  } else if (isDigit(at(pos))) {
    while (isDigit(at(pos)))
      ++pos;
  } else {
    return pos >= text.size() ? truncated() : invalid(at(pos), "in numeric literal");
  }
  if (at(pos) == '.') {
    ++pos;
    if (!isDigit(at(pos))) {
      return pos >= text.size() ? truncated()
                                : invalid(at(pos), "after decimal point in numeric literal");
    }
    while (isDigit(at(pos)))
      ++pos;
  }
  if (at(pos) == 'e' || at(pos) == 'E') {
    ++pos;
    if (at(pos) == '+' || at(pos) == '-')
      ++pos;
    if (!isDigit(at(pos))) {
      return pos >= text.size() ? truncated() : invalid(at(pos), "in exponent of numeric literal");
    }
    while (isDigit(at(pos)))
      ++pos;
  }
  return pos;
}

void appendString(std::string& out, std::string_view token, bool escapeHTML) {
  if (!escapeHTML) {
    out.append(token);
    return;
  }
  for (size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '<' || c == '>' || c == '&') {
      out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
    } else if (c == '\xE2' && i + 2 < token.size() && token[i + 1] == '\x80' &&
               (token[i + 2] == '\xA8' || token[i + 2] == '\xA9')) {
      out.append(token[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

enum class Expect { kValue, kValueOrClose, kKeyOrClose, kKey, kColon, kCommaOrClose };

}  // namespace

Result<size_t> scanValue(std::string_view text, size_t pos, std::string* out, bool escapeHTML) {
  std::vector<char> open;  // '{' or '[' per nesting level
  Expect expect = Expect::kValue;
  const auto emit = [&](std::string_view piece) {
    if (out)
      out->append(piece);
  };
  while (true) {
    while (pos < text.size() && isSpace(text[pos]))
      ++pos;
    if (pos >= text.size())
      return truncated();
    const char c = text[pos];
    bool valueDone = false;
    switch (expect) {
      case Expect::kValueOrClose:
        if (c == ']') {
          open.pop_back();
          emit("]");
          ++pos;
          valueDone = true;
          break;
        }
        [[fallthrough]];
      case Expect::kValue:
        if (c == '{' || c == '[') {
          if (open.size() >= kMaxDepth)
            return fail("exceeded max depth");
          open.push_back(c);
          emit(std::string_view(&text[pos], 1));
          ++pos;
          expect = c == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
        } else if (c == '"') {
          auto end = scanString(text, pos);
          if (!end)
            return fail(end.error());
          if (out)
            appendString(*out, text.substr(pos, *end - pos), escapeHTML);
          pos = *end;
          valueDone = true;
        } else if (c == '-' || isDigit(c)) {
          auto end = scanNumber(text, pos);
          if (!end)
            return fail(end.error());
          emit(text.substr(pos, *end - pos));
          pos = *end;
          valueDone = true;
        } else {
          bool matched = false;
          for (const std::string_view literal : {"true", "false", "null"}) {
            if (c != literal[0])
              continue;
            for (size_t i = 1; i < literal.size(); ++i) {
              if (pos + i >= text.size())
                return truncated();
              if (text[pos + i] != literal[i])
                return invalid(text[pos + i], "in literal " + std::string(literal) +
                                                  " (expecting '" + literal[i] + "')");
            }
            emit(literal);
            pos += literal.size();
            matched = true;
          }
          if (!matched)
            return invalid(c, "looking for beginning of value");
          valueDone = true;
        }
        break;
      case Expect::kKeyOrClose:
        if (c == '}') {
          open.pop_back();
          emit("}");
          ++pos;
          valueDone = true;
          break;
        }
        [[fallthrough]];
      case Expect::kKey: {
        if (c != '"')
          return invalid(c, "looking for beginning of object key string");
        auto end = scanString(text, pos);
        if (!end)
          return fail(end.error());
        if (out)
          appendString(*out, text.substr(pos, *end - pos), escapeHTML);
        pos = *end;
        expect = Expect::kColon;
        break;
      }
      case Expect::kColon:
        if (c != ':')
          return invalid(c, "after object key");
        emit(":");
        ++pos;
        expect = Expect::kValue;
        break;
      case Expect::kCommaOrClose: {
        const bool inObject = open.back() == '{';
        if (c == ',') {
          emit(",");
          ++pos;
          expect = inObject ? Expect::kKey : Expect::kValue;
        } else if (c == (inObject ? '}' : ']')) {
          emit(std::string_view(&text[pos], 1));
          open.pop_back();
          ++pos;
          valueDone = true;
        } else {
          return invalid(c, inObject ? "after object key:value pair" : "after array element");
        }
        break;
      }
    }
    if (valueDone) {
      if (open.empty())
        return pos;
      expect = Expect::kCommaOrClose;
    }
  }
}

bool isValid(std::string_view text) {
  auto end = scanValue(text, 0);
  if (!end)
    return false;
  size_t pos = *end;
  while (pos < text.size() && isSpace(text[pos]))
    ++pos;
  return pos == text.size();
}

Result<std::string> compact(std::string_view text) {
  std::string out;
  auto end = scanValue(text, 0, &out);
  if (!end)
    return fail(end.error());
  size_t pos = *end;
  while (pos < text.size() && isSpace(text[pos]))
    ++pos;
  if (pos != text.size())
    return invalid(text[pos], "after top-level value");
  return out;
}

bool appendCompacted(std::string& out, std::string_view text, bool escapeHTML) {
  std::string piece;
  auto end = scanValue(text, 0, &piece, escapeHTML);
  if (!end)
    return false;
  size_t pos = *end;
  while (pos < text.size() && isSpace(text[pos]))
    ++pos;
  if (pos != text.size())
    return false;
  out.append(piece);
  return true;
}

std::string indent(std::string_view json, std::string_view indentUnit) {
  std::string out;
  size_t depth = 0;
  const auto newline = [&] {
    out.push_back('\n');
    for (size_t i = 0; i < depth; ++i)
      out.append(indentUnit);
  };
  const auto nextSignificant = [&](size_t pos) {
    while (pos < json.size() && isSpace(json[pos]))
      ++pos;
    return pos < json.size() ? json[pos] : '\0';
  };
  for (size_t pos = 0; pos < json.size(); ++pos) {
    const char c = json[pos];
    if (isSpace(c))
      continue;
    if (c == '"') {
      auto end = scanString(json, pos);
      const size_t stop = end ? *end : json.size();
      out.append(json.substr(pos, stop - pos));
      pos = stop - 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        out.push_back(c);
        const char next = nextSignificant(pos + 1);
        if (next == (c == '{' ? '}' : ']')) {
          out.push_back(next);
          pos = json.find(next, pos + 1);
        } else {
          ++depth;
          newline();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string decodeString(std::string_view token) {
  std::string out;
  std::string_view body = token.substr(1, token.size() - 2);
  const auto hexValue = [&](size_t at) {
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char h = body[at + i];
      value = value * 16 + static_cast<unsigned>(isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return value;
  };
  size_t pos = 0;
  while (pos < body.size()) {
    const char c = body[pos];
    if (c == '\\') {
      const char escaped = body[pos + 1];
      pos += 2;
      switch (escaped) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t rune = hexValue(pos);
          pos += 4;
          if (rune >= 0xD800 && rune < 0xDC00) {
            // A high surrogate needs its low half next; alone it is a replacement character.
            if (pos + 6 <= body.size() && body[pos] == '\\' && body[pos + 1] == 'u') {
              const char32_t low = hexValue(pos + 2);
              if (low >= 0xDC00 && low < 0xE000) {
                rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
                pos += 6;
              } else {
                rune = kReplacementRune;
              }
            } else {
              rune = kReplacementRune;
            }
          } else if (rune >= 0xDC00 && rune < 0xE000) {
            rune = kReplacementRune;
          }
          appendRune(out, rune);
          break;
        }
        default:
          out.push_back(escaped);  // " \ /
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++pos;
      continue;
    }
    const DecodedRune decoded = decodeRune(body, pos);
    if (decoded.valid) {
      out.append(body.substr(pos, decoded.width));
    } else {
      appendRune(out, kReplacementRune);
    }
    pos += decoded.width;
  }
  return out;
}

}  // namespace norvel::json
