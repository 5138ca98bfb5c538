// Random text for the client's own identifiers (multipart boundaries, watcher session IDs).
#pragma once

#include <cstddef>
#include <string>

#include "common/error.hpp"

namespace norvel::api {

// `byteCount` bytes from the kernel's secure source, as lower-case hexadecimal (twice as many
// characters). Taken from the kernel directly: linking the process's crypto library for this
// would cost every command its loading time. Fails only when the kernel refuses.
Result<std::string> randomHex(size_t byteCount);

}  // namespace norvel::api
