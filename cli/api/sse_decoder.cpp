#include "cli/api/sse_decoder.hpp"

#include <utility>

namespace norvel::api {

namespace {

constexpr std::string_view kEventField = "event: ";
constexpr std::string_view kDataField = "data: ";
constexpr std::string_view kIDField = "id: ";

}  // namespace

Result<void> SSEDecoder::feed(std::string_view bytes) {
  const auto tooLong = [this] {
    overflowed_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
    return fail("event stream line exceeds " + std::to_string(maxLineBytes_) + " bytes");
  };
  if (overflowed_)
    return tooLong();
  size_t pos = 0;
  if (skipLineFeed_ && !bytes.empty()) {
    skipLineFeed_ = false;
    if (bytes.front() == '\n')
      pos = 1;
  }
  while (pos < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", pos);
    const std::string_view piece =
        bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (partial_.size() + piece.size() > maxLineBytes_)
      return tooLong();
    if (end == std::string_view::npos) {
      partial_.append(piece);
      break;
    }
    if (partial_.empty()) {
      takeLine(piece);
    } else {
      partial_.append(piece);
      takeLine(partial_);
      partial_.clear();
    }
    pos = end + 1;
    if (bytes[end] == '\r') {
      if (pos == bytes.size())
        skipLineFeed_ = true;
      else if (bytes[pos] == '\n')
        ++pos;
    }
  }
  return {};
}

std::optional<SSEEvent> SSEDecoder::next() {
  if (ready_.empty())
    return std::nullopt;
  SSEEvent event = std::move(ready_.front());
  ready_.pop_front();
  return event;
}

void SSEDecoder::takeLine(std::string_view line) {
  if (line.empty()) {
    lastEventID_ = pendingID_;
    if (!type_.empty() && !data_.empty()) {
      ready_.push_back(SSEEvent{std::move(type_), std::move(data_), lastEventID_});
      type_.clear();
      data_.clear();
    }
    return;
  }
  if (line.starts_with(kEventField))
    type_.assign(line.substr(kEventField.size()));
  else if (line.starts_with(kDataField))
    data_.assign(line.substr(kDataField.size()));
  else if (line.starts_with(kIDField) && line.find('\0') == std::string_view::npos)
    pendingID_.assign(line.substr(kIDField.size()));
}

}  // namespace norvel::api
