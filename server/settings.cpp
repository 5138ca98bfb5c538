#include "server/settings.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace norvel::server {

std::string envOrDefault(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  const std::string value = raw ? trimmed(raw) : std::string();
  return value.empty() ? std::string(fallback) : value;
}

std::vector<std::string> parseCSVEnv(const char* name, std::string_view fallback) {
  std::vector<std::string> entries;
  for (const std::string& piece : split(envOrDefault(name, fallback), ",")) {
    std::string entry = trimmed(piece);
    if (!entry.empty())
      entries.push_back(std::move(entry));
  }
  if (entries.empty())
    entries.emplace_back("*");
  return entries;
}

std::string normalizeDBDriver(std::string_view driver) {
  std::string normalized = toLowerASCII(trimSpace(driver));
  return normalized.empty() ? "sqlite" : normalized;
}

config loadConfigFromEnv() {
  return config{
      .ServerAddr = envOrDefault("SERVER_ADDR", ":8080"),
      .DBDriver = normalizeDBDriver(envOrDefault("DB_DRIVER", "sqlite")),
      .SQLiteDSN = envOrDefault("SQLITE_DSN", "./norvel.sqlite"),
      .PostgresDSN = envOrDefault("POSTGRES_DSN", envOrDefault("DATABASE_URL", "")),
      .CORSAllowedOrigins = parseCSVEnv("CORS_ALLOWED_ORIGINS", "*"),
      .UploadDir = envOrDefault("UPLOAD_DIR", "./uploads"),
      .WebPushVAPIDPublicKey = envOrDefault("WEB_PUSH_VAPID_PUBLIC_KEY", ""),
      .WebPushVAPIDPrivateKey = envOrDefault("WEB_PUSH_VAPID_PRIVATE_KEY", ""),
      .WebPushSubject = envOrDefault("WEB_PUSH_SUBJECT", ""),
  };
}

}  // namespace norvel::server
