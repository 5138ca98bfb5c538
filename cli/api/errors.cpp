#include "cli/api/errors.hpp"

#include <memory>

#include "common/text.hpp"

namespace norvel::api {

std::string APIError::text() const {
  const std::string status = std::to_string(StatusCode);
  if (trimSpace(Message).empty())
    return "api request failed (" + status + ")";
  return "api request failed (" + status + "): " + Message;
}

Error APIError::make(int statusCode, std::string message) {
  auto detail = std::make_shared<const APIError>(statusCode, std::move(message));
  std::string text = detail->text();
  return Error(std::move(text), std::move(detail));
}

bool isAPIStatus(const Error& error, int statusCode) {
  const APIError* detail = error.as<APIError>();
  return detail != nullptr && detail->StatusCode == statusCode;
}

}  // namespace norvel::api
