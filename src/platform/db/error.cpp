/*
 * Turns durations and SQLSTATE codes into the pieces database errors are built from. seconds_text
 * renders milliseconds for messages, and classify_sqlstate maps a server code to an ErrorKind by
 * exact codes first and then by two-character class.
 */
#include "platform/db/error.hpp"

#include <fmt/format.h>

namespace lirn::platform::db {

std::string seconds_text(std::chrono::milliseconds d) {
  // Whole seconds print as integers and the rest through %g: 30000 gives "30 s", 1500 gives "1.5
  // s".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// The one place where SQLSTATE codes are read.
ErrorKind classify_sqlstate(std::string_view s) noexcept {
  // Empty client-side codes and malformed ones end up as other.
  if (s.size() != 5) return ErrorKind::other;
  if (s == "23505") return ErrorKind::unique_violation;
  if (s == "23503") return ErrorKind::foreign_key_violation;
  if (s == "23514") return ErrorKind::check_violation;
  if (s == "23502") return ErrorKind::not_null_violation;
  if (s == "P0001") return ErrorKind::raised;
  if (s == "42501") return ErrorKind::insufficient_privilege;
  if (s == "42P04" || s == "42P07" || s == "42710" || s == "42723" || s == "42P06")
    return ErrorKind::duplicate_object;
  if (s == "42P01" || s == "42703" || s == "42883" || s == "42704" || s == "3D000" ||
      s == "3F000")
    return ErrorKind::undefined_object;
  if (s == "42601") return ErrorKind::syntax;
  if (s == "40001" || s == "40P01") return ErrorKind::serialization;
  // Checked before the class rules: 57014 is in class 57, which would otherwise make a statement
  // cancel look like a lost connection.
  if (s == "57014") return ErrorKind::canceled;
  auto cls = s.substr(0, 2);
  if (cls == "08" || cls == "57" || cls == "28") return ErrorKind::connection;  // incl. admin shutdown
  return ErrorKind::other;
}

}  // namespace lirn::platform::db
