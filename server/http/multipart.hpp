// multipart/form-data bodies read as they arrive, in bounded memory: form values are kept in
// memory (up to a limit), file parts go straight to temporary files in the upload directory
// (never whole into memory), and anything malformed is a clean error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "server/http/body_limit.hpp"
#include "server/http/headers.hpp"
#include "server/http/spilled_file.hpp"

namespace norvel::http {

// Not a well-formed multipart/form-data body: no boundary, a part header without a name,
// truncated parts, a boundary that never closes...
inline const Error kMalformedMultipart = Error::sentinel("malformed multipart form");
// More than the limits below allow.
inline const Error kMultipartTooLarge = Error::sentinel("request entity too large");

struct MultipartLimits {
  // The whole body.
  uint64_t maxBodyBytes = 22020096;
  // A file part keeps this many bytes plus one on disk; its size goes on counting, so that the
  // caller can tell the file was too large.
  uint64_t maxFileBytes = 20971520;
  // All form values together, held in memory.
  size_t maxValueBytes = kMaxInMemoryBodyBytes;
  // Parts of any kind, and file parts (each holds a descriptor while the request runs).
  size_t maxParts = 1000;
  size_t maxFileParts = 100;
  // The header block of one part.
  size_t maxPartHeaderBytes = 16 * 1024;
};

struct FilePart {
  std::string fieldName;
  // The last "/"-separated element of the part's file name ("a/b.png" gives "b.png").
  std::string fileName;
  Headers headers;    // the part's own header fields
  uint64_t size = 0;  // bytes the part held, counted also beyond what was kept
  std::unique_ptr<SpilledFile> content;
};

// A form read whole. Owns the temporary files of its file parts; move-only.
struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // in body order
  std::vector<FilePart> files;                              // in body order

  // Every value of the field, in order.
  std::vector<std::string> valuesOf(std::string_view name) const;
  // The first value of the field, if any.
  std::optional<std::string> firstValue(std::string_view name) const;
  // The first file of the field, or null.
  FilePart* firstFile(std::string_view name);
};

// Reads one body fed in pieces of any size. Not thread-safe; one per request.
class MultipartReader {
 public:
  // The boundary of a "multipart/form-data" Content-Type (1 to 70 characters).
  // kMalformedMultipart for another type, an unparsable value or no usable boundary.
  static Result<std::string> boundaryOf(std::string_view contentType);

  // File parts are spilled into `spillDir`.
  MultipartReader(std::string_view boundary, std::string spillDir, MultipartLimits limits = {});

  // Takes the next bytes of the body. Errors: kMalformedMultipart, kMultipartTooLarge, or a
  // storage failure of a temporary file (wrapped "spill file part"). After a failure every call
  // returns it again and nothing more is stored.
  Result<void> feed(std::string_view bytes);

  // The body ended: the form, or the failure (a body that ends before its closing boundary is
  // malformed). Call once.
  Result<MultipartForm> finish();

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kBody, kEpilogue, kFailed };

  Result<void> process();
  // Steps of `process`; each returns false when it needs more bytes.
  bool scanForDelimiter(Result<void>& status);
  bool readDelimiterEnd(Result<void>& status);
  bool readPartHeaders(Result<void>& status);
  Result<void> startPart(std::string_view headerBlock);
  Result<void> partData(std::string_view bytes);
  void endPart();
  Result<void> failWith(const Error& error);

  std::string delimiter_;  // CR LF "--" boundary
  std::string spillDir_;
  MultipartLimits limits_;
  State state_ = State::kPreamble;
  std::string pending_;  // bytes received but not yet consumed
  uint64_t bodyBytes_ = 0;
  size_t valueBytes_ = 0;
  size_t parts_ = 0;
  std::optional<Error> failure_;

  // The part being read: a file part or a value.
  std::optional<FilePart> file_;
  std::optional<std::pair<std::string, std::string>> value_;
  MultipartForm form_;
};

// Reads a body already held whole in memory (a request that was not streamed).
Result<MultipartForm> readMultipartForm(std::string_view contentType, std::string_view body,
                                        const std::string& spillDir,
                                        const MultipartLimits& limits = {});

}  // namespace norvel::http
