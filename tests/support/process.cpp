#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/http_client.hpp"

namespace norvel::testing {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvel-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Environment& env, const std::filesystem::path& workDir,
                           std::optional<std::string> stdinText) {
  static int counter = 0;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  stdoutPath_ = workDir / (".stdout-" + tag);
  stderrPath_ = workDir / (".stderr-" + tag);
  std::filesystem::path stdinPath = "/dev/null";
  if (stdinText) {
    stdinPath = workDir / (".stdin-" + tag);
    std::ofstream(stdinPath, std::ios::binary) << *stdinText;
  }

  std::vector<std::string> argvStorage{program};
  argvStorage.insert(argvStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argvStorage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStorage;
  for (const auto& [name, value] : env)
    envStorage.push_back(name + "=" + value);
  // Sanitizer settings of the test run reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value && !env.contains(name)) {
      envStorage.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : envStorage)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    const int in = ::open(stdinPath.c_str(), O_RDONLY);
    const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(workDir.c_str()) != 0)
      ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  kill();
  std::error_code ignored;
  std::filesystem::remove(stdoutPath_, ignored);
  std::filesystem::remove(stderrPath_, ignored);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_)
    return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::running() {
  return !wait(std::chrono::milliseconds(0)).has_value();
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

std::string ChildProcess::stdoutText() const {
  return readFile(stdoutPath_);
}
std::string ChildProcess::stderrText() const {
  return readFile(stderrPath_);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const Environment& env, const std::filesystem::path& workDir,
                     std::optional<std::string> stdinText, std::chrono::milliseconds timeout) {
  ChildProcess child(program, args, env, workDir, std::move(stdinText));
  RunResult result;
  result.status = child.wait(timeout).value_or(-1);
  result.out = child.stdoutText();
  result.err = child.stderrText();
  return result;
}

bool waitForPort(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Connection(port).connected())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RunningServer::RunningServer(Environment env) : port_(freePort()) {
  env.try_emplace("SERVER_ADDR", "127.0.0.1:" + std::to_string(port_));
  env.try_emplace("SQLITE_DSN", (dir_.path() / "norvel.sqlite").string());
  env.try_emplace("UPLOAD_DIR", (dir_.path() / "uploads").string());
  // Sanitizer builds on a loaded machine hash passwords many times slower than a release build:
  // a burst of registrations would outlast the usual request deadline. Tests that are about the
  // deadline set their own.
  env.try_emplace("REQUEST_TIMEOUT", "120s");
  process_.emplace(NORVEL_SERVER_BIN, std::vector<std::string>{}, env, dir_.path());
  ready_ = waitForPort(port_);
}

}  // namespace norvel::testing
