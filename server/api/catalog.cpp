#include "server/api/catalog.hpp"

#include "common/text.hpp"
#include "server/api/catalog_prompt.hpp"
#include "server/api/http.hpp"

namespace norvel::api {

CatalogHandler::CatalogHandler()
    : body_(models::toJSON(models::CatalogPromptResponse{trimmed(catalogPrompt())})) {}

http::Response CatalogHandler::handlePrompt(http::Request& request) const {
  if (request.method != "GET")
    return methodNotAllowedResponse("GET");
  return jsonTextResponse(200, body_);
}

}  // namespace norvel::api
