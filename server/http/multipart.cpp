#include "server/http/multipart.hpp"

#include <algorithm>

#include "server/http/media_type.hpp"

namespace norvel::http {

namespace {

constexpr size_t kMaxBoundaryLength = 70;
// Blanks allowed between a boundary and the end of its line.
constexpr size_t kMaxBoundaryPadding = 256;
constexpr std::string_view kCRLF = "\r\n";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The last element of a "/"-separated name, as a file name is reduced on arrival: trailing
// slashes dropped, "/" for a name of slashes only.
std::string baseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/')
    name.remove_suffix(1);
  if (name == "/")
    return "/";
  const size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool isFieldNameChar(char c) {
  return c > 0x20 && c < 0x7f && c != ':';
}

// "Name: value" lines separated by CR LF; folded or malformed lines are refused.
Result<Headers> parseHeaderBlock(std::string_view block) {
  Headers headers;
  while (!block.empty()) {
    const size_t end = block.find(kCRLF);
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + kCRLF.size());
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
      return fail(kMalformedMultipart);
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isFieldNameChar))
      return fail(kMalformedMultipart);
    std::string_view value = line.substr(colon + 1);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      return fail(kMalformedMultipart);
    while (!value.empty() && isBlank(value.front()))
      value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back()))
      value.remove_suffix(1);
    headers.add(name, value);
  }
  return headers;
}

}  // namespace

std::vector<std::string> MultipartForm::valuesOf(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [field, value] : values) {
    if (field == name)
      found.push_back(value);
  }
  return found;
}

std::optional<std::string> MultipartForm::firstValue(std::string_view name) const {
  for (const auto& [field, value] : values) {
    if (field == name)
      return value;
  }
  return std::nullopt;
}

FilePart* MultipartForm::firstFile(std::string_view name) {
  for (FilePart& file : files) {
    if (file.fieldName == name)
      return &file;
  }
  return nullptr;
}

Result<std::string> MultipartReader::boundaryOf(std::string_view contentType) {
  auto parsed = parseMediaType(contentType);
  if (!parsed || parsed->type != "multipart/form-data")
    return fail(kMalformedMultipart);
  const auto boundary = parsed->params.find("boundary");
  if (boundary == parsed->params.end() || boundary->second.empty() ||
      boundary->second.size() > kMaxBoundaryLength) {
    return fail(kMalformedMultipart);
  }
  return boundary->second;
}

MultipartReader::MultipartReader(std::string_view boundary, std::string spillDir,
                                 MultipartLimits limits)
    : delimiter_("\r\n--" + std::string(boundary)),
      spillDir_(std::move(spillDir)),
      limits_(limits),
      // The first boundary may open the body without a line break before it: pretend one.
      pending_(kCRLF) {}

Result<void> MultipartReader::feed(std::string_view bytes) {
  if (failure_)
    return fail(*failure_);
  bodyBytes_ += bytes.size();
  if (bodyBytes_ > limits_.maxBodyBytes)
    return failWith(kMultipartTooLarge);
  if (state_ == State::kEpilogue)
    return {};  // after the closing boundary: ignored
  pending_.append(bytes);
  return process();
}

Result<MultipartForm> MultipartReader::finish() {
  if (failure_)
    return fail(*failure_);
  if (state_ != State::kEpilogue) {
    (void)failWith(kMalformedMultipart);  // drops the parts read so far
    return fail(kMalformedMultipart);
  }
  return std::move(form_);
}

Result<void> MultipartReader::process() {
  Result<void> status;
  bool progressed = true;
  while (progressed && status) {
    switch (state_) {
      case State::kPreamble:
      case State::kBody:
        progressed = scanForDelimiter(status);
        break;
      case State::kAfterDelimiter:
        progressed = readDelimiterEnd(status);
        break;
      case State::kHeaders:
        progressed = readPartHeaders(status);
        break;
      case State::kEpilogue:
        pending_.clear();
        progressed = false;
        break;
      case State::kFailed:
        return fail(*failure_);
    }
  }
  if (!status)
    return failWith(status.error());
  return {};
}

// Passes on the bytes before the next delimiter (part content, or the ignored preamble) and
// consumes the delimiter. Bytes that may begin a delimiter are kept until the next piece.
bool MultipartReader::scanForDelimiter(Result<void>& status) {
  const auto pass = [&](size_t count) {
    if (count == 0)
      return;
    if (state_ == State::kBody)
      status = partData(std::string_view(pending_).substr(0, count));
    pending_.erase(0, count);
  };
  size_t from = 0;
  while (true) {
    const size_t found = pending_.find(delimiter_, from);
    if (found == std::string::npos) {
      pass(pending_.size() - std::min(pending_.size(), delimiter_.size() - 1));
      return false;
    }
    const size_t after = found + delimiter_.size();
    if (after == pending_.size()) {
      pass(found);  // one more byte tells a delimiter from content that resembles one
      return false;
    }
    const char next = pending_[after];
    if (next == '-' || next == '\r' || isBlank(next)) {
      pass(found);
      if (!status)
        return false;
      pending_.erase(0, delimiter_.size());
      if (state_ == State::kBody)
        endPart();
      state_ = State::kAfterDelimiter;
      return true;
    }
    from = found + 1;
  }
}

// After a delimiter: "--" closes the body; otherwise optional blanks and CR LF open a part.
bool MultipartReader::readDelimiterEnd(Result<void>& status) {
  if (pending_.size() < 2)
    return false;
  if (pending_.starts_with("--")) {
    state_ = State::kEpilogue;
    pending_.clear();
    return true;
  }
  size_t blanks = 0;
  while (blanks < pending_.size() && isBlank(pending_[blanks]))
    ++blanks;
  if (blanks > kMaxBoundaryPadding) {
    status = fail(kMalformedMultipart);
    return false;
  }
  if (blanks + kCRLF.size() > pending_.size())
    return false;
  if (pending_.compare(blanks, kCRLF.size(), kCRLF) != 0) {
    status = fail(kMalformedMultipart);
    return false;
  }
  pending_.erase(0, blanks + kCRLF.size());
  state_ = State::kHeaders;
  return true;
}

bool MultipartReader::readPartHeaders(Result<void>& status) {
  if (pending_.size() < kCRLF.size())
    return false;
  size_t blockEnd = 0;  // the header block without its final empty line
  size_t consumed = 0;
  if (pending_.starts_with(kCRLF)) {
    consumed = kCRLF.size();
  } else {
    const size_t found = pending_.find("\r\n\r\n");
    const bool tooLong = found == std::string::npos
                             ? pending_.size() > limits_.maxPartHeaderBytes + 4
                             : found > limits_.maxPartHeaderBytes;
    if (tooLong)
      status = fail(kMalformedMultipart);
    if (tooLong || found == std::string::npos)
      return false;
    blockEnd = found;
    consumed = found + 4;
  }
  status = startPart(std::string_view(pending_).substr(0, blockEnd));
  if (!status)
    return false;
  pending_.erase(0, consumed);
  state_ = State::kBody;
  return true;
}

Result<void> MultipartReader::startPart(std::string_view headerBlock) {
  if (++parts_ > limits_.maxParts)
    return fail(kMultipartTooLarge);
  auto headers = parseHeaderBlock(headerBlock);
  if (!headers)
    return fail(headers.error());
  const auto disposition = headers->get("Content-Disposition");
  if (!disposition)
    return fail(kMalformedMultipart);
  auto parsed = parseMediaType(*disposition);
  if (!parsed || parsed->type != "form-data")
    return fail(kMalformedMultipart);
  const auto name = parsed->params.find("name");
  if (name == parsed->params.end() || name->second.empty())
    return fail(kMalformedMultipart);

  const auto fileName = parsed->params.find("filename");
  if (fileName == parsed->params.end() || fileName->second.empty()) {
    value_.emplace(name->second, std::string());
    return {};
  }
  if (form_.files.size() >= limits_.maxFileParts)
    return fail(kMultipartTooLarge);
  auto spilled = SpilledFile::create(spillDir_);
  if (!spilled)
    return wrapped(spilled.error(), "spill file part");
  file_.emplace(FilePart{name->second, baseName(fileName->second), std::move(*headers), 0,
                         std::move(*spilled)});
  return {};
}

Result<void> MultipartReader::partData(std::string_view bytes) {
  if (value_) {
    valueBytes_ += bytes.size();
    if (valueBytes_ > limits_.maxValueBytes)
      return fail(kMultipartTooLarge);
    value_->second.append(bytes);
    return {};
  }
  // Past its limit a file is only counted: one byte over is enough to refuse it.
  file_->size += bytes.size();
  const uint64_t keep = limits_.maxFileBytes + 1;
  const uint64_t stored = file_->content->size();
  if (stored >= keep)
    return {};
  const auto room = static_cast<size_t>(std::min<uint64_t>(keep - stored, bytes.size()));
  if (auto appended = file_->content->append(bytes.substr(0, room)); !appended) {
    return wrapped(appended.error(), "spill file part");
  }
  return {};
}

void MultipartReader::endPart() {
  if (value_) {
    form_.values.push_back(std::move(*value_));
    value_.reset();
  }
  if (file_) {
    form_.files.push_back(std::move(*file_));
    file_.reset();
  }
}

Result<void> MultipartReader::failWith(const Error& error) {
  failure_ = error;
  state_ = State::kFailed;
  // Dropping the parts deletes every temporary file at once.
  file_.reset();
  value_.reset();
  form_ = MultipartForm();
  pending_.clear();
  pending_.shrink_to_fit();
  return fail(error);
}

Result<MultipartForm> readMultipartForm(std::string_view contentType, std::string_view body,
                                        const std::string& spillDir,
                                        const MultipartLimits& limits) {
  auto boundary = MultipartReader::boundaryOf(contentType);
  if (!boundary)
    return fail(boundary.error());
  MultipartReader reader(*boundary, spillDir, limits);
  if (auto fed = reader.feed(body); !fed)
    return fail(fed.error());
  return reader.finish();
}

}  // namespace norvel::http
