// Who may register on this server.
#pragma once

namespace norvel::api {

// Anyone; only a holder of an invite's code (one use of it per account); nobody.
enum class Registration { kOpen, kInvite, kClosed };

}  // namespace norvel::api
