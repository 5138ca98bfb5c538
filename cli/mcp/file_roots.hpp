// Which local files norvel-mcp may attach to messages: only those inside a root directory. A
// client that offers roots (it asks the client with roots/list, and again whenever the client
// says they changed) names them; for a client that offers none, the directories norvel-mcp was
// started with do. A model steered by text it read must not be able to send any file the
// process can read.
#pragma once

#include <boost/json/value.hpp>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/mutex.hpp"

namespace norvel::mcp {

// Thread-safe: the session records the client's answers on its reader thread while tools ask
// for the roots in force on their workers.
class FileRoots {
 public:
  // `fallback`: absolute directories for a client that offers no roots.
  explicit FileRoots(std::vector<std::string> fallback);

  // The client offers roots: from now on only its answers count, and a tool that asks before
  // the first answer waits for it.
  void expectClientRoots();
  // A roots/list request went out; its number, for answered().
  uint64_t requested();
  // The client's answer to request `number`: its roots/list result, or the failure to get one.
  // An answer older than one already recorded is dropped.
  void answered(uint64_t number, Result<boost::json::value> result);

  // The directories in force. While the answer to the latest request is outstanding, waits for
  // it up to the context's end or kAnswerWait. Fails when the client's answer was a failure or
  // did not come.
  Result<std::vector<std::string>> current(const Context& context);

  // How long a tool waits for the client to answer roots/list.
  static constexpr std::chrono::seconds kAnswerWait{10};

 private:
  const std::vector<std::string> fallback_;
  Mutex mutex_;
  std::condition_variable changed_;
  bool fromClient_ GUARDED_BY(mutex_) = false;
  uint64_t requested_ GUARDED_BY(mutex_) = 0;
  uint64_t answered_ GUARDED_BY(mutex_) = 0;
  // The latest answer.
  std::optional<Result<std::vector<std::string>>> clientRoots_ GUARDED_BY(mutex_);
};

// The directories named by a roots/list result: its file: URIs, decoded. Other schemes name no
// local directory and are left out.
Result<std::vector<std::string>> directoriesFromRootsList(const boost::json::value& result);

// The real path of each file (symbolic links followed, "." and ".." resolved) when every one is
// a regular file inside one of `roots`; else the first failure: a file that cannot be read, one
// that is not a regular file, or one outside every root, which names the rule.
Result<std::vector<std::string>> resolveInsideRoots(const std::vector<std::string>& paths,
                                                    const std::vector<std::string>& roots);

}  // namespace norvel::mcp
