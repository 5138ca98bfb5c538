// The route table: a pattern without a final "/" matches that path only, one ending in "/"
// matches every path below it, and the longest match wins. Unclean paths and subtree roots
// asked for without their "/" are redirected (301); paths outside every pattern get the
// plain-text not-found answer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/handler.hpp"

namespace norvel::http {

class ServeMux {
 public:
  // Registers a handler; a later registration of the same pattern replaces the earlier one.
  void handle(std::string_view pattern, Handler handler);

  // Routes and answers one request. Safe from many threads once registration is over.
  Response serve(Request& request) const;

 private:
  struct Match {
    const std::string* pattern = nullptr;
    const Handler* handler = nullptr;
  };
  Match match(std::string_view path) const;
  bool shouldAddSlash(std::string_view path) const;

  std::map<std::string, Handler, std::less<>> exact_;
  std::vector<std::pair<std::string, Handler>> subtrees_;  // longest pattern first
};

// "404 page not found", plain text.
Response notFoundText();

// A redirect to `location` (a path, maybe with a query) as browsers expect it: "Location",
// and for GET a short HTML body.
Response redirect(const Request& request, std::string_view location, int status);

}  // namespace norvel::http
