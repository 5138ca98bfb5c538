#include "server/http/wire.hpp"

#include <fmt/format.h>

#include <chrono>

#include "common/http_status.hpp"
#include "common/text.hpp"
#include "server/http/http_date.hpp"

namespace norvel::http {

namespace {

void appendFieldText(std::string& out, std::string_view text) {
  // A line break in a value would let it forge further fields; it becomes a blank.
  for (const char c : text)
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// The Date field changes once a second; each I/O thread keeps the last one it formatted.
const std::string& currentDate() {
  thread_local std::chrono::sys_seconds cachedSecond{};
  thread_local std::string cachedText;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != cachedSecond || cachedText.empty()) {
    cachedSecond = now;
    cachedText = formatHTTPDate(now);
  }
  return cachedText;
}

}  // namespace

bool statusAllowsBody(int status) {
  return status >= 200 && status != 204 && status != 304;
}

std::string serializeHead(const Response& response, const HeadOptions& options) {
  std::string out;
  out.reserve(256);
  out.append(fmt::format("HTTP/1.1 {} {}\r\n", response.status, httpStatusText(response.status)));
  bool hasDate = false;
  bool hasLength = false;
  for (const auto& [name, value] : response.headers.fields()) {
    // The connection alone decides the framing.
    if (equalFoldASCII(name, "Transfer-Encoding"))
      continue;
    if (equalFoldASCII(name, "Content-Length")) {
      if (options.chunked || !statusAllowsBody(response.status))
        continue;
      hasLength = true;
    }
    if (equalFoldASCII(name, "Date"))
      hasDate = true;
    appendFieldText(out, name);
    out.append(": ");
    appendFieldText(out, value);
    out.append("\r\n");
  }
  if (!hasDate)
    out.append("Date: ").append(currentDate()).append("\r\n");
  if (options.chunked) {
    out.append("Transfer-Encoding: chunked\r\n");
  } else if (!hasLength && statusAllowsBody(response.status)) {
    out.append(fmt::format("Content-Length: {}\r\n", response.body.size()));
  }
  if (!options.keepAlive)
    out.append("Connection: close\r\n");
  out.append("\r\n");
  return out;
}

}  // namespace norvel::http
