/*
 * Checks that HTTP dates are written in one fixed form and read in three, with malformed text
 * giving no value.
 */
#include "server/http/http_date.hpp"

#include <gtest/gtest.h>

namespace norvel::http {
namespace {

using namespace std::chrono;

TEST(HTTPDate, WritesThePreferredFormAndReadsAllThree) {
  const sys_seconds when = sys_days(1994y / November / 6) + 8h + 49min + 37s;
  EXPECT_EQ(formatHTTPDate(when), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A bare date means midnight.
  EXPECT_EQ(formatHTTPDate(sys_days(2026y / December / 14)), "Mon, 14 Dec 2026 00:00:00 GMT");
  // Blanks around the text are ignored.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "  Sun, 06 Nov 1994 08:49:37 GMT "}) {
    EXPECT_EQ(parseHTTPDate(text), when) << text;
  }
  // Zones other than GMT and impossible days such as 31 February are refused.
  for (const char* text :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHTTPDate(text)) << text;
  }
}

}  // namespace
}  // namespace norvel::http
