// The server's single HTTP handler: the route table, wrapped in bearer authentication where a
// route is protected and in CORS everywhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/http/handler.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

struct Dependencies {
  std::shared_ptr<store::Store> Store;
  std::vector<std::string> CORSAllowedOrigins;
  std::string UploadDir;
};

http::Handler NewRouter(const Dependencies& dependencies);

}  // namespace norvel::api
