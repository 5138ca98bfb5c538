#include "cli/mcp/file_roots.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cli/api/validation.hpp"
#include "common/file.hpp"
#include "common/quote.hpp"
#include "common/text.hpp"

namespace norvel::mcp {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// How often a waiting tool looks at its context, which has no way to notify.
constexpr std::chrono::milliseconds kContextPoll{100};

// The real path (every symbolic link followed), or the reason there is none.
Result<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       std::free);
  if (!resolved)
    return fail(errnoText(errno));
  return std::string(resolved.get());
}

bool isInside(const fs::path& file, const fs::path& root) {
  auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return rootEnd == root.end() && fileAt != file.end();
}

std::string describeRoots(const std::vector<std::string>& roots) {
  return roots.empty() ? "none" : join(roots, ", ");
}

}  // namespace

FileRoots::FileRoots(std::vector<std::string> fallback) : fallback_(std::move(fallback)) {}

void FileRoots::expectClientRoots() {
  MutexLock lock(mutex_);
  fromClient_ = true;
}

uint64_t FileRoots::requested() {
  MutexLock lock(mutex_);
  return ++requested_;
}

void FileRoots::answered(uint64_t number, Result<json::value> result) {
  Result<std::vector<std::string>> roots =
      result ? directoriesFromRootsList(*result)
             : Result<std::vector<std::string>>(
                   fail(result.error().wrap("the client's roots/list failed")));
  {
    MutexLock lock(mutex_);
    if (number <= answered_)
      return;
    answered_ = number;
    clientRoots_ = std::move(roots);
  }
  changed_.notify_all();
}

Result<std::vector<std::string>> FileRoots::current(const Context& context) {
  MutexLock lock(mutex_);
  if (!fromClient_)
    return fallback_;
  const auto giveUp = std::chrono::steady_clock::now() + kAnswerWait;
  while (answered_ < requested_ || !clientRoots_) {
    if (auto live = checkContext(context); !live)
      return fail(live.error());
    if (std::chrono::steady_clock::now() >= giveUp) {
      return fail("the client did not answer roots/list within " +
                  std::to_string(kAnswerWait.count()) + " seconds: no file can be attached");
    }
    lock.waitFor(changed_, kContextPoll);
  }
  return *clientRoots_;
}

Result<std::vector<std::string>> directoriesFromRootsList(const json::value& result) {
  const json::object* fields = result.if_object();
  const json::value* list = fields != nullptr ? fields->if_contains("roots") : nullptr;
  if (list == nullptr || !list->is_array())
    return fail("the client's roots/list answer holds no \"roots\" list");
  std::vector<std::string> directories;
  for (const json::value& root : list->get_array()) {
    const json::value* uri = root.is_object() ? root.get_object().if_contains("uri") : nullptr;
    if (uri == nullptr || !uri->is_string())
      return fail("a root in the client's roots/list answer has no \"uri\"");
    auto parsed = boost::urls::parse_uri(std::string_view(uri->get_string()));
    if (!parsed || !equalFoldASCII(parsed->scheme(), "file"))
      continue;
    const std::string host = parsed->host();
    const std::string path = parsed->path();
    if ((!host.empty() && !equalFoldASCII(host, "localhost")) || !path.starts_with('/'))
      continue;  // another machine's files, or no absolute path: nothing here to allow
    directories.push_back(path);
  }
  return directories;
}

Result<std::vector<std::string>> resolveInsideRoots(const std::vector<std::string>& paths,
                                                    const std::vector<std::string>& roots) {
  // Roots are resolved like the files, so a root reached through a link still holds its files;
  // one that does not exist holds nothing.
  std::vector<fs::path> realRoots;
  for (const std::string& root : roots) {
    if (auto real = realPath(root))
      realRoots.emplace_back(*real);
  }
  std::vector<std::string> resolved;
  for (const std::string& path : paths) {
    auto valid = api::validateAttachmentPath(path);
    if (!valid)
      return fail(valid.error());
    auto real = realPath(*valid);
    if (!real)
      return fail("attachment " + quoteText(path) + " cannot be read: " + real.error().message());
    struct stat info {};
    if (::stat(real->c_str(), &info) != 0)
      return fail("attachment " + quoteText(path) + " cannot be read: " + errnoText(errno));
    if (!S_ISREG(info.st_mode))
      return fail("attachment " + quoteText(path) + " is not a file");
    const fs::path file(*real);
    const bool allowed =
        std::any_of(realRoots.begin(), realRoots.end(),
                    [&file](const fs::path& root) { return isInside(file, root); });
    if (!allowed) {
      return fail("attachment " + quoteText(path) + " (" + quoteText(*real) +
                  ") is outside the allowed roots (" + describeRoots(roots) +
                  "): only files inside a root directory may be attached, symbolic links "
                  "followed");
    }
    resolved.push_back(*real);
  }
  return resolved;
}

}  // namespace norvel::mcp
