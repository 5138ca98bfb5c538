#include "server/admin/password_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>

namespace norvel::server::admin {

namespace {

// Far beyond the longest password the rules accept, so a longer one is still refused as such.
constexpr size_t kMaxLine = 4096;

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_)
      return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_)
      (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

std::string readLine(std::istream& in) {
  std::string line;
  char c = 0;
  while (line.size() < kMaxLine && in.get(c) && c != '\n')
    line.push_back(c);
  if (c == '\n' && line.ends_with('\r'))
    line.pop_back();
  return line;
}

}  // namespace

std::string readPassword(Streams& io) {
  if (!io.inIsTerminal)
    return readLine(io.in);
  io.err << "password: " << std::flush;
  std::string password;
  {
    EchoOff quiet;
    password = readLine(io.in);
  }
  io.err << "\n";
  return password;
}

}  // namespace norvel::server::admin
