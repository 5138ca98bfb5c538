// Media types of files: a table of file-name extensions, and content sniffing for files whose
// extension says nothing (the WHATWG MIME Sniffing rules for a resource of unknown type). The
// server labels the files it serves with it and the client labels the files it uploads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvel::mime {

// Sniffing looks at no more than this many leading bytes.
inline constexpr size_t kSniffLength = 512;

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The media type of an extension such as ".png" (dot included, letter case ignored); nullopt
// when the table does not know it. Text types carry "; charset=utf-8".
std::optional<std::string_view> typeByExtension(std::string_view extension);

// The extension of a file name: from the last "." of its last "/"-separated element to the end;
// "" when that element has no ".".
std::string_view extensionOf(std::string_view fileName);

// The media type of content judged by its first kSniffLength bytes: a recognised signature
// (markup, documents, images, audio, video, fonts, archives), else "text/plain; charset=utf-8"
// for text without binary control bytes, else "application/octet-stream".
std::string_view sniff(std::string_view content);

// The type of a file by the extension of its name, else sniffed from its first bytes.
std::string typeOf(std::string_view fileName, std::string_view head);

}  // namespace norvel::mime
