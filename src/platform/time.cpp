/*
 * Converts between microsecond UTC time points and timestamp text. utc_now truncates the system
 * clock to microseconds. parse_timestamptz reads fixed-position date and time fields, then an
 * optional fraction and a required zone, and format_rfc3339 writes the reverse with six fraction
 * digits and a Z.
 */
#include "platform/time.hpp"

#include <charconv>

#include <fmt/format.h>

namespace lirn::platform {
namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Refuses a field that would run past the text, so callers may probe beyond its end.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

Result<UtcTime> parse_timestamptz(std::string_view s) {
  auto bad = [&] { return errorf("invalid timestamp `{}`", s); };
  int y, mo, d, h, mi, sec;
  // digits checks bounds itself, and the size test comes before any separator is indexed, so short
  // text such as "2024" fails without reading past its end.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  std::size_t pos = 19;
  long long micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Only the first six fraction digits count: further ones are read and dropped, and fewer are
      // scaled up, so ".5" gives 500000 microseconds.
      if (n < 6) micros = micros * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (int i = n; i < 6; ++i) micros *= 10;
  }
  int offset_seconds = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    if (!digits(s, pos + 1, 2, oh)) return bad();
    pos += 3;
    // Offsets may be +HH, +HHMM, +HH:MM or may include seconds. "+05:30" gives 5*3600 + 30*60 =
    // 19800 seconds, which is subtracted below to reach UTC.
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (pos < s.size() && digits(s, pos, 2, om)) pos += 2;
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (pos < s.size() && digits(s, pos, 2, os)) pos += 2;
    offset_seconds = sign * (oh * 3600 + om * 60 + os);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // A second of 60 is accepted and carries into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return bad();
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + microseconds(micros) -
           seconds(offset_seconds);
  return UtcTime(duration_cast<microseconds>(t.time_since_epoch()));
}

std::string format_rfc3339(UtcTime t) {
  using namespace std::chrono;
  // floor rather than a cast, so times before 1970 still land on the right day with a non-negative
  // remainder.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto rest = t - day;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h.count(),
                     m.count(), s.count(), duration_cast<microseconds>(rest).count());
}

}  // namespace lirn::platform
