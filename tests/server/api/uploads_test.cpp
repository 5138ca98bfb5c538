#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "common/file.hpp"
#include "server/api/limits.hpp"
#include "server/api/message_paths.hpp"
#include "server/api/upload_common.hpp"
#include "server/uploads/dir_upload_store.hpp"
#include "tests/support/process.hpp"

namespace norvel::api {
namespace {

namespace fs = std::filesystem;

TEST(UploadTypes, AcceptFilesByExtensionAndDeclaredType) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"photo.PNG", "image/png", true},
      {"photo.png", "application/pdf", false},
      {"report.pdf", "image/png", false},
      {"photo.png", "application/octet-stream", true},
      {"archive.tar", "application/octet-stream", true},
      {"notes.md", "", true},
      {"notes.md", "   ", true},
      {"script.sh", "", false},
      {"script.sh", "text/plain", false},
      {"noextension", "", false},
      {"trailingdot.", "", false},
      {"", "", false},
      {"  ", "", false},
      {"/", "", false},
      {"report.pdf", "application/pdf", true},
      {"report.PDF", " Application/PDF; charset=binary ", true},
      {"data.json", "application/json", true},
      {"book.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true},
      {"photo.webp", "image/anything", true},
      {"report.pdf", "text/html", false},
      {"report.pdf", "not a type", false},
      {"dir/photo.gif", "image/gif", true},
  };
  for (const auto& [name, type, accepted] : cases) {
    EXPECT_EQ(validateUploadHeader(name, type).has_value(), accepted) << name << " / " << type;
    if (!accepted) {
      EXPECT_TRUE(validateUploadHeader(name, type).error().is(kUnsupportedUploadType)) << name;
    }
  }
}

TEST(UploadTypes, AttachmentTypeFollowsTheDeclaredTypeOnly) {
  EXPECT_EQ(uploadAttachmentType("image/png"), "image");
  EXPECT_EQ(uploadAttachmentType(" IMAGE/JPEG; q=1"), "image");
  EXPECT_EQ(uploadAttachmentType(""), "file");
  EXPECT_EQ(uploadAttachmentType("application/octet-stream"), "file");
  EXPECT_EQ(uploadAttachmentType("image/png; broken="), "image");  // unparsable: the text itself
}

// A file part as the multipart reader leaves it, with `content` spilled into `dir`.
http::FilePart spilledPart(const fs::path& dir, std::string fileName, std::string contentType,
                           std::string_view content) {
  http::FilePart part;
  part.fieldName = "file";
  part.fileName = std::move(fileName);
  if (!contentType.empty())
    part.headers.add("Content-Type", contentType);
  part.content = std::move(http::SpilledFile::create(dir.string()).value());
  EXPECT_TRUE(part.content->append(content));
  part.size = content.size();
  return part;
}

size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SaveUploadedFile, StoresUnderARandomNameWithTheExtensionAsSent) {
  testing::TempDir dir;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  http::FilePart part = spilledPart(dir.path(), "photo.PNG", "image/png", "png bytes");
  uploads::DirUploadStore store(dir.path().string());
  auto saved = saveUploadedFile(store, Context(), part);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(std::regex_match(
      saved->url,
      std::regex("/static/uploads/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}"
                 "-[0-9a-f]{12}\\.PNG")))
      << saved->url;
  EXPECT_EQ(saved->type, "image");
  const fs::path stored = dir.path() / saved->url.substr(kUploadURLPrefix.size());
  EXPECT_EQ(readWholeFile(stored.string()).value_or(""), "png bytes");
  struct stat info {};
  ASSERT_EQ(::stat(stored.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  part.content.reset();
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(SaveUploadedFile, RefusedFilesLeaveNothingBehind) {
  testing::TempDir dir;
  uploads::DirUploadStore store(dir.path().string());
  http::FilePart big = spilledPart(dir.path(), "big.pdf", "application/pdf", "x");
  big.size = kMaxUploadBytes + 1;
  auto tooLarge = saveUploadedFile(store, Context(), big);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(tooLarge.error().is(kRequestEntityTooLarge));

  http::FilePart exact = spilledPart(dir.path(), "exact.pdf", "application/pdf", "x");
  exact.size = kMaxUploadBytes;
  EXPECT_TRUE(saveUploadedFile(store, Context(), exact));

  http::FilePart script = spilledPart(dir.path(), "script.sh", "", "echo");
  auto refused = saveUploadedFile(store, Context(), script);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kUnsupportedUploadType));

  big.content.reset();
  exact.content.reset();
  script.content.reset();
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // only the accepted one
}

TEST(MessagePaths, RecogniseExactlyTheirForms) {
  using Found = std::optional<std::string>;
  const std::pair<const char*, Found> conversations[] = {
      {"/api/conversations/abc/messages", "abc"},
      {"/api/conversations/ abc /messages", "abc"},
      {"/api/conversations//messages", std::nullopt},
      {"/api/conversations/ /messages", std::nullopt},
      {"/api/conversations/a/b/messages", std::nullopt},
      {"/api/conversations/messages", std::nullopt},
      {"/api/conversations/abc", std::nullopt},
      {"/api/conversations/abc/messages/", std::nullopt},
  };
  for (const auto& [path, want] : conversations)
    EXPECT_EQ(conversationMessagesPath(path), want) << path;

  const std::pair<const char*, Found> messages[] = {
      {"/api/messages/m1", "m1"},
      {"/api/messages/ m1 ", "m1"},
      {"/api/messages/", std::nullopt},
      {"/api/messages/m1/reactions", std::nullopt},
  };
  for (const auto& [path, want] : messages)
    EXPECT_EQ(messageIDFromPath(path), want) << path;

  const std::pair<const char*, Found> reactions[] = {
      {"/api/messages/m1/reactions", "m1"},
      {"/api/messages//reactions", std::nullopt},
      {"/api/messages/m1/x/reactions", std::nullopt},
      {"/api/messages/reactions", std::nullopt},
  };
  for (const auto& [path, want] : reactions)
    EXPECT_EQ(messageReactionsPath(path), want) << path;
}

TEST(MessagePaths, DecodeTheEmojiOfAReactionPathOnceMore) {
  const std::tuple<const char*, const char*, const char*> matches[] = {
      {"/api/messages/m1/reactions/\xF0\x9F\x91\x8D", "m1", "\xF0\x9F\x91\x8D"},
      // The network layer decoded %25 to "%": the rest is decoded here.
      {"/api/messages/m1/reactions/%F0%9F%91%8D", "m1", "\xF0\x9F\x91\x8D"},
      {"/api/messages/m1/reactions/%20ok%20", "m1", "ok"},
      {"/api/messages/m1/reactions/a+b", "m1", "a+b"},
  };
  for (const auto& [path, id, emoji] : matches) {
    const auto found = messageReactionByEmojiPath(path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->messageID, id) << path;
    EXPECT_EQ(found->emoji, emoji) << path;
  }
  for (const char* path :
       {"/api/messages/m1/reactions/", "/api/messages/m1/reactions/a/b",
        "/api/messages//reactions/x", "/api/messages/m1/reactions/%2",
        "/api/messages/m1/reactions/%zz", "/api/messages/m1/reactions/%20",
        "/api/messages/m1/reactions", "/api/messages/m1/reactions/x/reactions/y"}) {
    EXPECT_FALSE(messageReactionByEmojiPath(path)) << path;
  }
}

}  // namespace
}  // namespace norvel::api
