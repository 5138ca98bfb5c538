// Real programs under test: a temporary directory, a child process with a chosen environment
// and its standard error captured, and a running server on a free loopback port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Environment = std::map<std::string, std::string>;

class ChildProcess {
 public:
  // Starts `program` with `args` in `workDir` with exactly `env` (nothing inherited), standard
  // input from /dev/null (or `stdinText`), standard output and error captured to files.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Environment& env, const std::filesystem::path& workDir,
               std::optional<std::string> stdinText = std::nullopt);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child exited (within the timeout), or nullopt.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill();
  bool running();
  std::string stdoutText() const;
  std::string stderrText() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stdoutPath_;
  std::filesystem::path stderrPath_;
};

// The result of running a program to its end.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const Environment& env, const std::filesystem::path& workDir,
                     std::optional<std::string> stdinText = std::nullopt,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True once something accepts connections on 127.0.0.1:port (within the timeout).
bool waitForPort(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The real server binary in its own temporary directory on a free loopback port, with SQLite
// in that directory unless `env` says otherwise.
class RunningServer {
 public:
  explicit RunningServer(Environment env = {});
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  ChildProcess& process() { return *process_; }
  bool ready() const { return ready_; }

 private:
  TempDir dir_;
  uint16_t port_;
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace norvel::testing
