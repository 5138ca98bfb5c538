// Newline-delimited messages over file descriptors: a bounded reader that a second descriptor
// can wake (so a signal ends a blocked read), and a writer that several threads share.
#pragma once

#include <string>
#include <string_view>

#include "common/mutex.hpp"

namespace norvel::mcp {

// Used by one thread.
class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd, kWoken };

  // Reads `fd`; readable `wakeFd` (or -1 for none) ends reading with kWoken. Lines longer than
  // `maxBytes` are skipped whole and reported once as kTooLong.
  LineReader(int fd, int wakeFd, size_t maxBytes);

  // The next line without its "\n" (and a "\r" before it) in `line`.
  Status next(std::string& line);

 private:
  bool fill();  // false at the end of input or when woken

  int fd_;
  int wakeFd_;
  size_t maxBytes_;
  std::string buffer_;
  size_t start_ = 0;
  bool skipping_ = false;  // inside a line already reported as too long
  bool ended_ = false;
  bool woken_ = false;
};

// Thread-safe: each line goes out whole, never interleaved with another.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes the text and "\n"; false once the reader has gone (later lines are dropped).
  bool write(std::string_view text);

 private:
  const int fd_;
  Mutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace norvel::mcp
