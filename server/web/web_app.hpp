// The answers of the browser client's addresses: its page (at "/" and at every conversation's
// address "/dm/...", so that a link or a reload opens the app there) and its files ("/app/...",
// the service worker "/sw.js"), all built into the program.
//
// Each answer carries a strict Content-Security-Policy (scripts only from this origin, no inline
// script, no eval, no plugins, no framing), "X-Content-Type-Options: nosniff", an entity tag and
// "Cache-Control: no-cache", so browsers revalidate and get 304 while the binary is unchanged.
// GET and HEAD are served; other methods answer 405. Stateless: safe from any thread.
#pragma once

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace norvel::web {

// The app's page, whatever the path.
http::Response serveAppPage(const http::Request& request);

// The embedded file at the request's path; the plain-text 404 when there is none.
http::Response serveAppFile(const http::Request& request);

}  // namespace norvel::web
