// The content of an uploaded file part, written to disk as it arrives: an unnamed temporary file
// in the upload directory, which no crash, failure or disconnect can leave behind, and which
// becomes a stored file only when it is given a name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::http {

// Owns one open temporary file. Not thread-safe; used by one request at a time. Destroying it
// deletes the content unless `keepAs` named it.
class SpilledFile {
 public:
  // A new empty file in `dir`, which is created (mode 0755, with its parents) when missing.
  // Errors: "prepare upload dir: ..." or "create temporary file: ...", carrying the SystemError.
  static Result<std::unique_ptr<SpilledFile>> create(const std::string& dir);

  ~SpilledFile();
  SpilledFile(const SpilledFile&) = delete;
  SpilledFile& operator=(const SpilledFile&) = delete;

  // Appends to the content. Errors: "write temporary file: ..." (a full disk, say).
  Result<void> append(std::string_view bytes);

  // Gives the content the name `name` inside the directory, mode 0666 before the process's
  // file-creation mask; an existing file of that name is never replaced (a SystemError with
  // EEXIST). After success the file outlives this object. Errors: "store uploaded file: ...".
  Result<void> keepAs(std::string_view name);

  // Reads up to `into.size()` bytes of the content from `offset`: how many were read, 0 at the
  // end. Errors: "read temporary file: ...".
  Result<size_t> readAt(uint64_t offset, std::span<char> into) const;

  uint64_t size() const { return size_; }
  const std::string& dir() const { return dir_; }

 private:
  SpilledFile(std::string dir, int fd, std::string tempPath);

  std::string dir_;
  int fd_;
  // Set only where the file system cannot make unnamed files: a hidden random name that the
  // destructor removes.
  std::string tempPath_;
  uint64_t size_ = 0;
};

}  // namespace norvel::http
