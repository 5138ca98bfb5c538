#include "server/http/headers.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace norvel::http {

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return equalFoldASCII(field.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Field& field : fields_) {
    if (equalFoldASCII(field.first, name))
      return field.second;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const Field& field : fields_) {
    if (equalFoldASCII(field.first, name))
      found.push_back(field.second);
  }
  return found;
}

}  // namespace norvel::http
