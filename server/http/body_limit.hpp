// How much of a request body the server holds in memory.
#pragma once

#include <cstddef>

namespace norvel::http {

// A body read whole (a JSON request, any body whose route sets no other limit), and the values
// of a multipart form together; a form's file parts go to disk and have limits of their own.
inline constexpr size_t kMaxInMemoryBodyBytes = 4 * 1024 * 1024;

}  // namespace norvel::http
