#include "common/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norvel::mime {
namespace {

using namespace std::string_literals;

TEST(MimeTable, LooksUpExtensionsWithoutRegardToCase) {
  const std::pair<std::string, std::string> known[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".json", "application/json"},
      {".PNG", "image/png"},
      {".Jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".avif", "image/avif"},
      {".pdf", "application/pdf"},
      {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".zip", "application/zip"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const auto& [extension, type] : known)
    EXPECT_EQ(typeByExtension(extension), type);
  for (const char* unknown : {".xyz", "png", "", ".", ".png.bak"}) {
    EXPECT_FALSE(typeByExtension(unknown).has_value()) << unknown;
  }
}

TEST(MimeTable, TakesTheExtensionOfTheLastPathElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.PNG", ".PNG"}, {"archive.tar.gz", ".gz"}, {"dir.d/file", ""},
      {"noext", ""},         {".hidden", ".hidden"},    {"a/b/c.txt", ".txt"},
  };
  for (const auto& [name, extension] : cases)
    EXPECT_EQ(extensionOf(name), extension) << name;
  EXPECT_EQ(typeOf("x.PNG", "%PDF-"), "image/png");
  EXPECT_EQ(typeOf("blob", "%PDF-1.7"), "application/pdf");
  EXPECT_EQ(typeOf("picture.unknown", "GIF89a"), "image/gif");
}

std::string mp3Frames() {
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: frames of 144 * 128000 / 44100 = 417 bytes.
  const std::string header = "\xFF\xFB\x90\x64"s;
  std::string data = header + std::string(413, '\0');
  return data + header;
}

TEST(MimeSniff, RecognisesSignatures) {
  const std::pair<std::string, std::string> cases[] = {
      // Markup, after optional white space, with a blank or ">" after the tag.
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {" \n\t<HTML lang=en>", "text/html; charset=utf-8"},
      {"<h1>Title</h1>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"<bogus>", "text/plain; charset=utf-8"},
      {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      // Documents and byte order marks.
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      // Images.
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM\x00\x00"s, "image/bmp"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      // Audio and video.
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x24\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"FORM\x00\x00\x00\x10"
       "AIFF"s,
       "audio/aiff"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isommp42"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00"
       "isommp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypqt  \x00\x00\x02\x00"
       "qt  qt  "s,
       "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\xA3\x42\x82\x84webm\x42\x87\x81\x02"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\xA3\x42\x82\x88matroska\x42\x87"s, "application/octet-stream"},
      {mp3Frames(), "audio/mpeg"},
      {mp3Frames().substr(0, 418), "application/octet-stream"},
      // Fonts.
      {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
  };
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(sniff(content), type) << testing::PrintToString(content);
  }
}

TEST(MimeSniff, TellsTextFromBinary) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello, world\r\n\tindented\f", "text/plain; charset=utf-8"},
      {"escape \x1B[1m bold", "text/plain; charset=utf-8"},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", "text/plain; charset=utf-8"},
      {"nul \x00 inside"s, "application/octet-stream"},
      {"vertical \x0B tab", "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + '\0', "text/plain; charset=utf-8"},
      {std::string(511, 'a') + '\0', "application/octet-stream"},
  };
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(sniff(content), type) << testing::PrintToString(content);
  }
}

}  // namespace
}  // namespace norvel::mime
