/*
 * Builds the gateway's Config from a lookup the caller supplies, stopping at the first problem and
 * returning only its message. The six required variables are read first; then the schema list is
 * split, the secret's length, log level and port are checked, and any CORS origin list replaces
 * the default last.
 */
#include "core/config.hpp"

#include <charconv>

namespace lirn::gateway {
namespace {

constexpr std::size_t kMinSecretLength = 32;

// Strips only spaces and tabs from both ends; an all-blank string becomes empty, e.g. " \t " gives
// "".
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

ConfigResult load_config(const std::function<std::optional<std::string>(const char*)>& get) {
  ConfigResult r;
  Config c;
  // An empty value counts as unset; the chain below stops at the first failing name, so only that
  // one is reported.
  auto required = [&](const char* name, std::string& out) {
    auto v = get(name);
    if (!v || v->empty()) {
      r.error = std::string(name) + " is not set.";
      return false;
    }
    out = *v;
    return true;
  };
  std::string schemas, level, port;
  if (!required("PGRST_DB_URI", c.db_uri) || !required("PGRST_DB_ANON_ROLE", c.anon_role) ||
      !required("PGRST_DB_SCHEMAS", schemas) || !required("PGRST_JWT_SECRET", c.jwt_secret) ||
      !required("PGRST_LOG_LEVEL", level) || !required("PGRST_SERVER_PORT", port))
    return r;

  std::size_t start = 0;
  // Using <= reads the piece after a trailing comma too, so "api," or "a,,b" yields an empty name
  // and is refused rather than skipped.
  while (start <= schemas.size()) {
    auto end = schemas.find(',', start);
    if (end == std::string::npos) end = schemas.size();
    auto name = trim(schemas.substr(start, end - start));
    if (name.empty()) {
      r.error = "PGRST_DB_SCHEMAS holds an empty schema name: \"" + schemas + "\".";
      return r;
    }
    c.schemas.push_back(name);
    start = end + 1;
  }

  // The length is counted in bytes.
  if (c.jwt_secret.size() < kMinSecretLength) {
    r.error = "PGRST_JWT_SECRET must be at least 32 characters long.";
    return r;
  }

  static const std::pair<const char*, LogLevel> kLevels[] = {{"crit", LogLevel::crit},
                                                             {"error", LogLevel::error},
                                                             {"warn", LogLevel::warn},
                                                             {"info", LogLevel::info},
                                                             {"debug", LogLevel::debug}};
  bool found = false;
  // Names match exactly, so "INFO" is refused.
  for (auto& [n, l] : kLevels)
    if (level == n) {
      c.log_level = l;
      found = true;
    }
  if (!found) {
    r.error = "PGRST_LOG_LEVEL must be one of crit, error, warn, info or debug, not \"" + level + "\".";
    return r;
  }

  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign or leading whitespace, the end check refuses trailing text such as
  // "80x", and a value too big for unsigned sets ec.
  if (ec != std::errc() || p != port.data() + port.size() || value > 65535) {
    r.error = "PGRST_SERVER_PORT must be a port number from 0 to 65535, not \"" + port + "\".";
    return r;
  }
  c.port = static_cast<std::uint16_t>(value);

  // Any page the user visits can reach loopback: only the listed origins get CORS answers,
  // and an empty list means none at all, never every origin.
  if (auto origins = get("PGRST_SERVER_CORS_ALLOWED_ORIGINS")) {
    c.cors_origins.clear();
    std::size_t at = 0;
    while (at <= origins->size()) {
      auto end = origins->find(',', at);
      if (end == std::string::npos) end = origins->size();
      auto origin = trim(origins->substr(at, end - at));
      // Empty pieces are skipped, so a set but blank variable leaves no origins at all, replacing
      // the default.
      if (!origin.empty()) c.cors_origins.push_back(origin);
      at = end + 1;
    }
  }
  r.config = std::move(c);
  return r;
}

}  // namespace lirn::gateway
