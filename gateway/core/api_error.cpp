/*
 * Turns gateway failures into HTTP error responses carrying code, message, details and hint. pgrst
 * builds an error from a PGRST code and takes its status from a fixed table. from_database builds
 * one from a SQLSTATE, choosing the status in sqlstate_status and adjusting it for failures while
 * switching role. body serializes the four fields as JSON, with nulls for absent details or hint.
 */
#include "core/api_error.hpp"

#include <nlohmann/json.hpp>

namespace lirn::gateway {
namespace {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string ApiError::body() const {
  nlohmann::json j;
  j["code"] = code;
  j["message"] = message;
  j["details"] = details ? nlohmann::json(*details) : nlohmann::json(nullptr);
  j["hint"] = hint ? nlohmann::json(*hint) : nlohmann::json(nullptr);
  // Invalid UTF-8 in a message is replaced instead of throwing, so an oddly encoded database
  // message cannot abort the error response. Output is compact, with non-ASCII left unescaped.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int pgrst_status(std::string_view code) {
  static const std::pair<std::string_view, int> kTable[] = {
      {"PGRST000", 503}, {"PGRST001", 503}, {"PGRST002", 503}, {"PGRST003", 504},
      {"PGRST100", 400}, {"PGRST102", 400}, {"PGRST122", 400}, {"PGRST127", 400},
      {"PGRST204", 400}, {"PGRST101", 405}, {"PGRST117", 405}, {"PGRST106", 406},
      {"PGRST116", 406}, {"PGRST107", 415}, {"PGRST103", 416}, {"PGRST125", 404},
      {"PGRST126", 404}, {"PGRST202", 404}, {"PGRST205", 404}, {"PGRST300", 500},
      {"PGRST301", 401}, {"PGRST302", 401}, {"PGRST303", 401},
  };
  for (auto& [c, s] : kTable)
    if (c == code) return s;
  // An unknown PGRST code falls back to 500.
  return 500;
}

ApiError pgrst(std::string code, std::string message, std::optional<std::string> details,
               std::optional<std::string> hint) {
  ApiError e;
  // The status must be looked up before code is moved out.
  e.status = pgrst_status(code);
  e.code = std::move(code);
  e.message = std::move(message);
  e.details = std::move(details);
  e.hint = std::move(hint);
  return e;
}

ApiError from_database(std::string sqlstate, std::string message, std::optional<std::string> detail,
                       std::optional<std::string> hint, bool authenticated, DbPhase phase) {
  // An empty SQLSTATE is reported as PGRST001, with the original message moved into details.
  if (sqlstate.empty())
    return pgrst("PGRST001", "Database client error. Retrying the connection.", std::move(message));
  ApiError out;
  out.status = sqlstate_status(sqlstate, authenticated);
  // During a role switch, 22023 becomes 401 and 42501 becomes 403 even when unauthenticated. The
  // header below is therefore added only for 42501 outside a role switch without authentication.
  if (phase == DbPhase::role_switch && sqlstate == "22023") out.status = 401;
  if (phase == DbPhase::role_switch && sqlstate == "42501") out.status = 403;
  if (out.status == 401 && sqlstate == "42501") out.headers.emplace_back("WWW-Authenticate", "Bearer");
  out.code = std::move(sqlstate);
  out.message = std::move(message);
  out.details = std::move(detail);
  out.hint = std::move(hint);
  return out;
}

int sqlstate_status(std::string_view s, bool authenticated) {
  // Any code that is not exactly five characters is treated as a server error.
  if (s.size() != 5) return 500;
  if (s == "23503" || s == "23505") return 409;
  if (s == "42501") return authenticated ? 403 : 401;
  if (s == "P0001") return 400;
  if (s == "42883" || s == "42P01") return 404;
  // Checked before the "53" prefix, which would otherwise make it 503.
  if (s == "53400") return 500;
  if (starts(s, "08") || starts(s, "53")) return 503;
  if (starts(s, "0L") || starts(s, "0P") || starts(s, "28")) return 403;
  if (s == "25006") return 405;
  // A PT code carries its own HTTP status in its three digits. "PT404" gives 404, while "PT099" or
  // "PT4x4" gives 500.
  if (starts(s, "PT")) {
    int v = 0;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return 500;
      v = v * 10 + (c - '0');
    }
    return v >= 100 && v <= 599 ? v : 500;
  }
  static constexpr std::string_view kServer[] = {"09", "25", "2D", "38", "39", "3B", "40",
                                                 "54", "55", "57", "58", "F0", "HV", "P0", "XX"};
  // Singled out as 500 although the rest of class 42 falls through to 400. The specific codes and
  // prefixes above are tested before this list.
  if (s == "42P17") return 500;
  for (auto p : kServer)
    if (starts(s, p)) return 500;
  // Every remaining five-character code, such as the other class 23 or 42 codes, is a client
  // error.
  return 400;
}

}  // namespace lirn::gateway
