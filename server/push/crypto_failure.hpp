// The push code's one way of turning a failed OpenSSL call into a Failure.
#pragma once

#include <openssl/err.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::push {

// Every failure leaves OpenSSL's per-thread error queue empty: libcurl reads that queue during
// TLS handshakes on the same thread and would take a stale entry for its own failure.
inline Failure cryptoFailure(std::string_view step) {
  ERR_clear_error();
  return fail(std::string(step));
}

}  // namespace norvel::push
