#include "common/time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace norvel {

using namespace std::chrono;

std::string formatRFC3339(Time time) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::string text =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                  clock.minutes().count(), clock.seconds().count());
  int64_t fraction = clock.subseconds().count();
  if (fraction != 0) {
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    text += fmt::format(".{:0{}d}", fraction, digits);
  }
  text.push_back('Z');
  return text;
}

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::optional<int> digits(size_t count) { return takeDigits(text_, pos_, count); }

  bool literal(char expected) {
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<char> peek() const {
    return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt;
  }

  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<Time> parseRFC3339(std::string_view text) {
  const auto bad = [&] { return fail(fmt::format("parsing time \"{}\": not RFC 3339", text)); };
  Cursor in(text);
  const auto year = in.digits(4);
  if (!year || !in.literal('-'))
    return bad();
  const auto month = in.digits(2);
  if (!month || !in.literal('-'))
    return bad();
  const auto dayOfMonth = in.digits(2);
  if (!dayOfMonth || !in.literal('T'))
    return bad();
  const auto hour = in.digits(2);
  if (!hour || !in.literal(':'))
    return bad();
  const auto minute = in.digits(2);
  if (!minute || !in.literal(':'))
    return bad();
  const auto second = in.digits(2);
  if (!second)
    return bad();

  int64_t nanos = 0;
  if (in.literal('.')) {
    int count = 0;
    while (in.peek() && *in.peek() >= '0' && *in.peek() <= '9') {
      if (++count > 9)
        return bad();
      nanos = nanos * 10 + (*in.digits(1));
    }
    if (count == 0)
      return bad();
    for (int i = count; i < 9; ++i)
      nanos *= 10;
  }

  int offsetMinutes = 0;
  if (!in.literal('Z')) {
    const auto sign = in.peek();
    if (!sign || (*sign != '+' && *sign != '-'))
      return bad();
    in.literal(*sign);
    const auto offsetHour = in.digits(2);
    if (!offsetHour || !in.literal(':'))
      return bad();
    const auto offsetMinute = in.digits(2);
    if (!offsetMinute || *offsetHour > 23 || *offsetMinute > 59)
      return bad();
    offsetMinutes = (*offsetHour * 60 + *offsetMinute) * (*sign == '-' ? -1 : 1);
  }
  if (!in.done())
    return bad();

  const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                            std::chrono::day(unsigned(*dayOfMonth))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return fail(fmt::format("parsing time \"{}\": field out of range", text));
  }
  // Nanosecond times span the years 1678 to 2262.
  if (*year < 1678 || *year > 2261) {
    return fail(fmt::format("parsing time \"{}\": year out of range", text));
  }
  const Time local = time_point_cast<nanoseconds>(sys_days(date)) + hours(*hour) +
                     minutes(*minute) + seconds(*second) + nanoseconds(nanos);
  return local - minutes(offsetMinutes);
}

}  // namespace norvel
