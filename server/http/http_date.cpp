#include "server/http/http_date.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "common/text.hpp"

namespace norvel::http {

using std::chrono::sys_seconds;

namespace {

class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.substr(pos_).starts_with(expected))
      return false;
    pos_ += expected.size();
    return true;
  }

  std::optional<int> digits(size_t count) { return takeDigits(text_, pos_, count); }

  // One of `names`; returns its index.
  template <size_t N>
  std::optional<int> oneOf(const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i]))
        return static_cast<int>(i);
    }
    return std::nullopt;
  }

  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};

std::optional<sys_seconds> makeDate(int year, std::optional<int> month, std::optional<int> day,
                                    std::optional<int> hour, std::optional<int> minute,
                                    std::optional<int> second) {
  using namespace std::chrono;
  if (!month || !day || !hour || !minute || !second)
    return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(*month + 1)),
                            std::chrono::day(unsigned(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

struct Clock {
  std::optional<int> hour, minute, second;
};

Clock readClock(DateCursor& in) {
  Clock clock;
  clock.hour = in.digits(2);
  if (!in.literal(":"))
    return {};
  clock.minute = in.digits(2);
  if (!in.literal(":"))
    return {};
  clock.second = in.digits(2);
  return clock;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> parseIMFFixdate(std::string_view text) {
  DateCursor in(text);
  if (!in.oneOf(kDays) || !in.literal(", "))
    return std::nullopt;
  const auto day = in.digits(2);
  if (!in.literal(" "))
    return std::nullopt;
  const auto month = in.oneOf(kMonths);
  if (!in.literal(" "))
    return std::nullopt;
  const auto year = in.digits(4);
  if (!year || !in.literal(" "))
    return std::nullopt;
  const Clock clock = readClock(in);
  if (!in.literal(" GMT") || !in.atEnd())
    return std::nullopt;
  return makeDate(*year, month, day, clock.hour, clock.minute, clock.second);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<sys_seconds> parseRFC850Date(std::string_view text) {
  DateCursor in(text);
  if (!in.oneOf(kLongDays) || !in.literal(", "))
    return std::nullopt;
  const auto day = in.digits(2);
  if (!in.literal("-"))
    return std::nullopt;
  const auto month = in.oneOf(kMonths);
  if (!in.literal("-"))
    return std::nullopt;
  const auto year = in.digits(2);
  if (!year || !in.literal(" "))
    return std::nullopt;
  const Clock clock = readClock(in);
  if (!in.literal(" GMT") || !in.atEnd())
    return std::nullopt;
  return makeDate(*year < 70 ? 2000 + *year : 1900 + *year, month, day, clock.hour, clock.minute,
                  clock.second);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> parseAsctimeDate(std::string_view text) {
  DateCursor in(text);
  if (!in.oneOf(kDays) || !in.literal(" "))
    return std::nullopt;
  const auto month = in.oneOf(kMonths);
  if (!in.literal(" "))
    return std::nullopt;
  const auto day = in.literal(" ") ? in.digits(1) : in.digits(2);
  if (!in.literal(" "))
    return std::nullopt;
  const Clock clock = readClock(in);
  if (!in.literal(" "))
    return std::nullopt;
  const auto year = in.digits(4);
  if (!year || !in.atEnd())
    return std::nullopt;
  return makeDate(*year, month, day, clock.hour, clock.minute, clock.second);
}

}  // namespace

std::string formatHTTPDate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const weekday weekDay{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  // kDays starts on Monday; iso_encoding numbers Monday 1 through Sunday 7.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT",
                     kDays[weekDay.iso_encoding() - 1], unsigned(date.day()),
                     kMonths[unsigned(date.month()) - 1], int(date.year()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::optional<sys_seconds> parseHTTPDate(std::string_view text) {
  text = trimSpace(text);
  if (auto date = parseIMFFixdate(text))
    return date;
  if (auto date = parseRFC850Date(text))
    return date;
  return parseAsctimeDate(text);
}

}  // namespace norvel::http
