#include "cli/mcp/line_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace norvel::mcp {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, int wakeFd, size_t maxBytes)
    : fd_(fd), wakeFd_(wakeFd), maxBytes_(maxBytes) {}

bool LineReader::fill() {
  if (ended_ || woken_)
    return false;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      ended_ = true;
      return false;
    }
    if (wakeFd_ >= 0 && fds[1].revents != 0) {
      woken_ = true;
      return false;
    }
    if (fds[0].revents == 0)
      continue;
    char chunk[kReadChunk];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  size_t scanned = start_;
  for (;;) {
    const size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      const bool wasSkipping = skipping_;
      skipping_ = false;
      size_t end = newline;
      if (end > start_ && buffer_[end - 1] == '\r')
        --end;
      line.assign(buffer_, start_, end - start_);
      start_ = newline + 1;
      if (wasSkipping) {
        scanned = start_;
        continue;  // the tail of a line already reported
      }
      return Status::kLine;
    }
    if (buffer_.size() - start_ > maxBytes_) {
      // Drop what is held of the oversized line and keep dropping until its end.
      buffer_.clear();
      start_ = 0;
      scanned = 0;
      if (!skipping_) {
        skipping_ = true;
        return Status::kTooLong;
      }
    }
    scanned = buffer_.size();
    const size_t offset = scanned - start_;
    if (!fill()) {
      if (woken_)
        return Status::kWoken;
      // A last line without its newline still counts.
      if (!skipping_ && start_ < buffer_.size()) {
        line.assign(buffer_, start_, std::string::npos);
        buffer_.clear();
        start_ = 0;
        return Status::kLine;
      }
      return Status::kEnd;
    }
    scanned = start_ + offset;
  }
}

bool LineWriter::write(std::string_view text) {
  MutexLock lock(mutex_);
  if (closed_)
    return false;
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text).push_back('\n');
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t wrote = ::write(fd_, out.data() + sent, out.size() - sent);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      closed_ = true;
      return false;
    }
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace norvel::mcp
