// The text form of every timestamp column: UTC RFC 3339 with up to nine fraction digits.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"

namespace norvel::store {

// "2025-03-01T09:30:00Z", "2025-03-01T09:30:00.25Z": trailing fraction zeros dropped.
std::string formatTime(Time time);

// Reads stored text (surrounding white space ignored, any offset or "Z") as a UTC time.
Result<Time> parseStoredTime(std::string_view text);

}  // namespace norvel::store
