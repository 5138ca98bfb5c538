// Base64 with the URL-safe alphabet and no padding (tokens, Web Push keys).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvel {

std::string base64URLEncode(std::string_view bytes);

// Decodes unpadded (or padded) URL-safe base64; nullopt for any other character.
std::optional<std::string> base64URLDecode(std::string_view text);

}  // namespace norvel
