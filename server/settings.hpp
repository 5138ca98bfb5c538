// The server's settings, read once from the environment at start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvel::server {

struct config {
  std::string ServerAddr;
  std::string DBDriver;
  std::string SQLiteDSN;
  std::string PostgresDSN;
  std::vector<std::string> CORSAllowedOrigins;
  std::string UploadDir;
  std::string WebPushVAPIDPublicKey;
  std::string WebPushVAPIDPrivateKey;  // never logged
  std::string WebPushSubject;
};

// The variable's value trimmed, or `fallback` when that is empty (or the variable unset).
std::string envOrDefault(const char* name, std::string_view fallback);

// `envOrDefault` split at ",", each piece trimmed, empty pieces dropped; the one entry "*" when
// nothing is left.
std::vector<std::string> parseCSVEnv(const char* name, std::string_view fallback);

// The driver name trimmed and lower-cased; "sqlite" when empty.
std::string normalizeDBDriver(std::string_view driver);

config loadConfigFromEnv();

}  // namespace norvel::server
