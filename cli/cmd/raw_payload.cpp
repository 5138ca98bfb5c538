#include "cli/cmd/raw_payload.hpp"

#include <iterator>

#include "common/file.hpp"
#include "common/json/scan.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && json::isSpace(text[pos]))
    ++pos;
  return pos;
}

}  // namespace

Result<std::optional<std::string>> resolveRawPayload(std::istream* stdinReader,
                                                     std::string_view payload,
                                                     std::string_view payloadFile,
                                                     bool payloadStdin) {
  int sources = 0;
  std::optional<std::string> raw;
  if (const std::string_view text = trimSpace(payload); !text.empty()) {
    raw = std::string(text);
    ++sources;
  }
  if (const std::string_view path = trimSpace(payloadFile); !path.empty()) {
    auto content = readWholeFile(std::string(path));
    if (!content)
      return wrapped(content.error(), "read payload file");
    raw = std::move(*content);
    ++sources;
  }
  if (payloadStdin) {
    if (stdinReader == nullptr)
      return fail("stdin reader is not initialized");
    std::string content{std::istreambuf_iterator<char>(*stdinReader),
                        std::istreambuf_iterator<char>()};
    if (stdinReader->bad())
      return fail("read payload stdin: read error");
    raw = std::move(content);
    ++sources;
  }
  if (sources == 0)
    return std::optional<std::string>();
  if (sources > 1) {
    return fail(
        "choose only one raw payload source among --payload, --payload-file, and "
        "--payload-stdin");
  }
  if (trimSpace(*raw).empty())
    return fail("raw payload must not be empty");
  return raw;
}

Result<void> decodeStrictJSONObject(std::string_view raw, std::string_view label,
                                    const json::Fields& fields) {
  const std::string name(label);
  if (trimSpace(raw).empty())
    return fail(name + " must not be empty");

  const size_t start = skipSpace(raw, 0);
  auto end = json::scanValue(raw, start);
  if (!end)
    return wrapped(end.error(), "decode " + name);
  const std::string_view value = raw.substr(start, *end - start);
  const std::string_view kind = json::kindOf(value);
  if (kind != "object" && kind != "null") {
    return fail("decode " + name + ": cannot decode " + std::string(kind) + " into an object");
  }
  if (auto decoded = fields.decodeObject(value, {}); !decoded) {
    return wrapped(decoded.error(), "decode " + name);
  }

  const size_t next = skipSpace(raw, *end);
  if (next == raw.size())
    return {};
  if (auto second = json::scanValue(raw, next); !second) {
    return wrapped(second.error(), "decode " + name + " trailing data");
  }
  return fail(name + " must contain exactly one JSON object");
}

}  // namespace norvel::cmd
