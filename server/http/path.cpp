/*
 * Normalises request paths as plain text and encodes strings for a Location field or an HTML page.
 * canonicalRequestPath roots its input, runs it through cleanPath and restores the final slash
 * that cleaning drops. The two escapers make a single pass, byte by byte, and share no state with
 * the rest.
 */
#include "server/http/path.hpp"

#include <vector>

namespace norvel::http {

std::string cleanPath(std::string_view path) {
  if (path.empty())
    return ".";
  const bool rooted = path.front() == '/';
  // These views point into `path`; nothing is copied until the join at the end.
  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos)
      next = path.size();
    const std::string_view segment = path.substr(pos, next - pos);
    if (segment.empty() || segment == ".") {
      // nothing
    } else if (segment == "..") {
      // ".." cancels the last real segment. With none left, a relative path keeps it and a rooted
      // one drops it: "a/../../b" becomes "../b", "/a/../../b" becomes "/b".
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
      }
    } else {
      segments.push_back(segment);
    }
    pos = next + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0)
      out.push_back('/');
    out.append(segments[i]);
  }
  return out.empty() ? "." : out;
}

std::string canonicalRequestPath(std::string_view path) {
  if (path.empty())
    return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = cleanPath(rooted);
  // "/a/b/" cleans to "/a/b" and gets its slash back; the root already ends in one.
  if (rooted.back() == '/' && clean != "/")
    clean.push_back('/');
  return clean;
}

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // A plain char may be negative, which would index outside kHex after the shift. Byte 0xC3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') ||
                      std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace norvel::http
