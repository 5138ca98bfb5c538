#include "common/mime.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/text.hpp"

namespace norvel::mime {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

constexpr std::pair<std::string_view, std::string_view> kExtensionTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

uint8_t byteAt(std::string_view data, size_t index) {
  return static_cast<uint8_t>(data[index]);
}

// White space that may precede markup.
bool isLeadingSpace(uint8_t byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

size_t skipLeadingSpace(std::string_view data) {
  size_t pos = 0;
  while (pos < data.size() && isLeadingSpace(byteAt(data, pos)))
    ++pos;
  return pos;
}

// A byte pattern at the start of the content.
struct Signature {
  std::string_view pattern;
  std::string_view mask;  // "?" where any byte will do; empty when every byte must match
  std::string_view type;
};

bool matches(std::string_view data, size_t pos, const Signature& signature) {
  if (data.size() - pos < signature.pattern.size())
    return false;
  for (size_t i = 0; i < signature.pattern.size(); ++i) {
    if (!signature.mask.empty() && signature.mask[i] == '?')
      continue;
    if (data[pos + i] != signature.pattern[i])
      return false;
  }
  return true;
}

std::optional<std::string_view> firstMatch(std::string_view data,
                                           std::initializer_list<Signature> signatures) {
  for (const Signature& signature : signatures) {
    if (matches(data, 0, signature))
      return signature.type;
  }
  return std::nullopt;
}

// "<" followed by a tag name (any letter case) and a blank or ">", after optional white space.
bool startsWithTag(std::string_view data, std::string_view tag) {
  const size_t pos = skipLeadingSpace(data);
  if (data.size() - pos < tag.size() + 1)
    return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = data[pos + i];
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (c != tag[i])
      return false;
  }
  const char terminator = data[pos + tag.size()];
  return terminator == ' ' || terminator == '>';
}

std::optional<std::string_view> sniffMarkup(std::string_view data) {
  static constexpr std::string_view kHTMLTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
      "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
      "<!--",
  };
  for (std::string_view tag : kHTMLTags) {
    if (startsWithTag(data, tag))
      return "text/html; charset=utf-8";
  }
  if (data.substr(skipLeadingSpace(data)).starts_with("<?xml"))
    return "text/xml; charset=utf-8";
  return firstMatch(data, {
                              {"%PDF-", "", "application/pdf"},
                              {"%!PS-Adobe-", "", "application/postscript"},
                              {"\xFE\xFF", "", "text/plain; charset=utf-16be"},
                              {"\xFF\xFE", "", "text/plain; charset=utf-16le"},
                              {"\xEF\xBB\xBF", "", kPlainText},
                          });
}

std::optional<std::string_view> sniffImage(std::string_view data) {
  return firstMatch(data, {
                              {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
                              {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
                              {"BM", "", "image/bmp"},
                              {"GIF87a", "", "image/gif"},
                              {"GIF89a", "", "image/gif"},
                              {"RIFF....WEBPVP", "xxxx????xxxxxx", "image/webp"},
                              {"\x89PNG\r\n\x1A\n", "", "image/png"},
                              {"\xFF\xD8\xFF", "", "image/jpeg"},
                          });
}

uint32_t bigEndian32(std::string_view data, size_t pos) {
  return (uint32_t{byteAt(data, pos)} << 24) | (uint32_t{byteAt(data, pos + 1)} << 16) |
         (uint32_t{byteAt(data, pos + 2)} << 8) | uint32_t{byteAt(data, pos + 3)};
}

// An ISO media file whose first box is "ftyp" naming an "mp4" brand.
bool isMP4(std::string_view data) {
  if (data.size() < 12)
    return false;
  const uint32_t boxSize = bigEndian32(data, 0);
  if (data.size() < boxSize || boxSize % 4 != 0)
    return false;
  if (data.substr(4, 4) != "ftyp")
    return false;
  if (data.substr(8, 3) == "mp4")
    return true;
  for (size_t pos = 16; pos < boxSize; pos += 4) {
    if (data.substr(pos, 3) == "mp4")
      return true;
  }
  return false;
}

// An EBML document whose DocType element (0x4282) near the start reads "webm".
bool isWebM(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3")
    return false;
  for (size_t pos = 4; pos + 1 < data.size() && pos < 38; ++pos) {
    if (byteAt(data, pos) != 0x42 || byteAt(data, pos + 1) != 0x82)
      continue;
    size_t at = pos + 2;
    if (at >= data.size())
      return false;
    // The element's size is a variable-length integer: its first byte's leading zero bits
    // give the count of bytes that follow.
    size_t sizeLength = 1;
    for (uint8_t mask = 0x80; sizeLength < 8 && (byteAt(data, at) & mask) == 0; mask >>= 1) {
      ++sizeLength;
    }
    at += sizeLength;
    if (at + 4 > data.size())
      return false;
    while (at < data.size() && data[at] == '\0')
      ++at;
    if (data.substr(at, 4) == "webm")
      return true;
  }
  return false;
}

// An MPEG audio frame header at `pos`: layer, bit rate and sample rate all valid.
struct MP3Frame {
  size_t size;
};

std::optional<MP3Frame> mp3FrameAt(std::string_view data, size_t pos) {
  if (data.size() < pos + 4)
    return std::nullopt;
  const uint8_t b1 = byteAt(data, pos + 1);
  const uint8_t b2 = byteAt(data, pos + 2);
  if (byteAt(data, pos) != 0xFF || (b1 & 0xE0) != 0xE0)
    return std::nullopt;
  const unsigned version = (b1 >> 3) & 0x03;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const unsigned layer = (b1 >> 1) & 0x03;
  const unsigned bitRateIndex = b2 >> 4;
  const unsigned sampleRateIndex = (b2 >> 2) & 0x03;
  if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 ||
      sampleRateIndex == 3) {
    return std::nullopt;
  }
  static constexpr uint32_t kMPEG1Rates[] = {0,      32000,  40000,  48000,  56000,
                                             64000,  80000,  96000,  112000, 128000,
                                             160000, 192000, 224000, 256000, 320000};
  static constexpr uint32_t kMPEG2Rates[] = {0,     8000,   16000,  24000,  32000,
                                             40000, 48000,  56000,  64000,  80000,
                                             96000, 112000, 128000, 144000, 160000};
  static constexpr uint32_t kSampleRates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t bitRate = mpeg1 ? kMPEG1Rates[bitRateIndex] : kMPEG2Rates[bitRateIndex];
  const uint32_t sampleRate = kSampleRates[sampleRateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const size_t padding = (b2 >> 1) & 0x01;
  return MP3Frame{size_t{mpeg1 ? 144u : 72u} * bitRate / sampleRate + padding};
}

// MPEG audio without an ID3 tag: a frame header, and another where the first frame ends.
bool isMP3WithoutID3(std::string_view data) {
  const auto first = mp3FrameAt(data, 0);
  if (!first || first->size < 4 || first->size > data.size())
    return false;
  return mp3FrameAt(data, first->size).has_value();
}

std::optional<std::string_view> sniffAudioVideo(std::string_view data) {
  if (auto type = firstMatch(data, {
                                       {"FORM....AIFF", "xxxx????xxxx", "audio/aiff"},
                                       {"ID3", "", "audio/mpeg"},
                                       {"OggS\x00"sv, "", "application/ogg"},
                                       {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
                                       {"RIFF....AVI ", "xxxx????xxxx", "video/avi"},
                                       {"RIFF....WAVE", "xxxx????xxxx", "audio/wave"},
                                   })) {
    return type;
  }
  if (isMP4(data))
    return "video/mp4";
  if (isWebM(data))
    return "video/webm";
  if (isMP3WithoutID3(data))
    return "audio/mpeg";
  return std::nullopt;
}

std::optional<std::string_view> sniffFont(std::string_view data) {
  // Embedded OpenType: "LP" after a 34-byte header of any content.
  if (data.size() >= 36 && data.substr(34, 2) == "LP")
    return "application/vnd.ms-fontobject";
  return firstMatch(data, {
                              {"\x00\x01\x00\x00"sv, "", "font/ttf"},
                              {"OTTO", "", "font/otf"},
                              {"ttcf", "", "font/collection"},
                              {"wOFF", "", "font/woff"},
                              {"wOF2", "", "font/woff2"},
                          });
}

std::optional<std::string_view> sniffArchive(std::string_view data) {
  return firstMatch(data, {
                              {"\x1F\x8B\x08", "", "application/x-gzip"},
                              {"PK\x03\x04", "", "application/zip"},
                              {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
                          });
}

// Control bytes that never occur in text (white space and escape excepted).
bool isBinaryByte(uint8_t byte) {
  return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
         (byte >= 0x1C && byte <= 0x1F);
}

}  // namespace

std::optional<std::string_view> typeByExtension(std::string_view extension) {
  for (const auto& [known, type] : kExtensionTypes) {
    if (equalFoldASCII(known, extension))
      return type;
  }
  return std::nullopt;
}

std::string_view extensionOf(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string_view sniff(std::string_view content) {
  const std::string_view data = content.substr(0, kSniffLength);
  for (auto sniffer : {sniffMarkup, sniffImage, sniffAudioVideo, sniffFont, sniffArchive}) {
    if (auto type = sniffer(data))
      return *type;
  }
  const bool binary = std::ranges::any_of(data, [](char c) { return isBinaryByte(uint8_t(c)); });
  return binary ? kOctetStream : kPlainText;
}

std::string typeOf(std::string_view fileName, std::string_view head) {
  if (auto type = typeByExtension(extensionOf(fileName)))
    return std::string(*type);
  return std::string(sniff(head));
}

}  // namespace norvel::mime
