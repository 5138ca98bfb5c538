// norvel-mcp: norvel's messaging tools for agent runtimes, over the Model Context Protocol on
// standard input and output. Standard output carries protocol messages only; everything else
// goes to standard error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli/mcp/file_roots.hpp"
#include "cli/mcp/line_io.hpp"
#include "cli/mcp/options.hpp"
#include "cli/mcp/session.hpp"
#include "common/log.hpp"

namespace {

using norvel::mcp::LineReader;

const char* lookupEnv(const char* name) {
  return std::getenv(name);
}

// Turns SIGINT, SIGTERM and SIGHUP into a byte on `wakeFd`, so the reader stops and the session
// ends the way it does when standard input closes: requests cancelled, watcher sessions ended.
class SignalWatcher {
 public:
  explicit SignalWatcher(int wakeFd) : wakeFd_(wakeFd) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    // Blocked before any other thread starts, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~SignalWatcher() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const timespec poll{0, 200'000'000};
    while (!stop_) {
      if (sigtimedwait(&signals_, nullptr, &poll) > 0) {
        const char byte = 1;
        (void)::write(wakeFd_, &byte, 1);
        return;
      }
    }
  }

  int wakeFd_;
  sigset_t signals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The directories whose files a client without roots may have attached: those given, made
// absolute now (the working directory could change), or the working directory itself.
norvel::Result<std::vector<std::string>> startingRoots(const std::vector<std::string>& given) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error)
    return norvel::fail("read the working directory: " + error.message());
  if (given.empty()) {
    if (here == here.root_path())
      norvel::logf(
          "warning: any file on this machine may be attached; start norvel-mcp in a "
          "narrower directory or with --root DIR");
    return std::vector<std::string>{here.string()};
  }
  std::vector<std::string> roots;
  for (const std::string& root : given)
    roots.push_back((here / root).lexically_normal().string());
  return roots;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvel;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = mcp::parseOptions(args, lookupEnv);
  if (!options) {
    std::cerr << "norvel-mcp: " << options.error().message() << "\n\n" << mcp::usageText();
    return 2;
  }
  if (options->help) {
    std::cout << mcp::usageText();
    return 0;
  }
  if (options->version) {
    std::cout << "norvel-mcp 1.0.0\n";
    return 0;
  }

  // A client that goes away makes writes fail; that must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  int wake[2];
  if (pipe(wake) != 0) {
    std::cerr << "norvel-mcp: create pipe failed\n";
    return 1;
  }
  SignalWatcher signals(wake[1]);

  // Starting without a usable account is allowed (the user may log in later); say so early.
  if (auto account = mcp::loadAccount(options->account); !account)
    logf("warning: {}", account.error().message());

  auto fallbackRoots = startingRoots(options->roots);
  if (!fallbackRoots) {
    std::cerr << "norvel-mcp: " << fallbackRoots.error().message() << "\n";
    return 1;
  }
  mcp::FileRoots roots(std::move(*fallbackRoots));

  mcp::LineWriter out(STDOUT_FILENO);
  mcp::Toolbox toolbox(options->account,
                       mcp::makeTools(mcp::serverEvents(), {roots, options->toMasterOnly}));
  {
    mcp::Session session(toolbox, out, roots);
    LineReader reader(STDIN_FILENO, wake[0], mcp::kMaxMessageBytes);
    std::string line;
    for (;;) {
      const LineReader::Status status = reader.next(line);
      if (status == LineReader::Status::kTooLong) {
        session.handleOversizedLine();
        continue;
      }
      if (status != LineReader::Status::kLine)
        break;
      if (line.find_first_not_of(" \t\r") == std::string::npos)
        continue;
      session.handleLine(line);
    }
    session.shutdown();
  }
  close(wake[0]);
  close(wake[1]);
  return 0;
}
