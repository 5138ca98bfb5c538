// A streaming JSON writer with the wire rules of the system: keys in the order written, strings
// escaped like the server's encoder (optionally HTML-safe), raw values embedded compactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::json {

struct WriterOptions {
  // Write "<", ">" and "&" as \u003c, \u003e and \u0026 (the server's answers do; the client's
  // output does not).
  bool escapeHTML = true;
};

class Writer {
 public:
  explicit Writer(WriterOptions options = {}) : options_(options) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& integer(int64_t value);
  Writer& number(double value);
  Writer& boolean(bool value);
  Writer& null();
  // Embeds one valid JSON text, compacted; invalid text is written as null.
  Writer& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();

  WriterOptions options_;
  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written into it yet
  bool afterKey_ = false;
};

// Appends `text` as a quoted JSON string: \" \\ \b \f \n \r \t, other controls as \u00XX,
// U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd.
void appendQuoted(std::string& out, std::string_view text, bool escapeHTML);

std::string quote(std::string_view text, bool escapeHTML = true);

}  // namespace norvel::json
