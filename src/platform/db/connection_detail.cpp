/*
 * Small helpers shared by the connection's files: trimming libpq's error text, the fixed errors
 * for a busy pipeline or a closed connection, and tests on a SQLSTATE or result status.
 */
#include "platform/db/connection_detail.hpp"

namespace lirn::platform::db::detail {

// Strips trailing newlines, spaces and carriage returns only; leading whitespace stays, and an
// all-blank message becomes empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

DbError pipeline_busy() {
  return DbError{ErrorKind::other, {}, "The database connection is in pipeline mode."};
}

DbError closed_connection() {
  return DbError{ErrorKind::connection, {}, "The database connection is closed."};
}

bool stopping(const std::string& sqlstate) {
  return sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

bool failed_status(ExecStatusType st) {
  return st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE;
}

}  // namespace lirn::platform::db::detail
