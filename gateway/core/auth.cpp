#include "core/auth.hpp"

#include <cctype>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.hpp"

namespace lirn::gateway {
namespace {

constexpr std::int64_t kClockSkew = 30;

ApiError jwt_error(std::string code, std::string message) {
  ApiError e = pgrst(std::move(code), message);
  std::string quoted;
  for (char c : message) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  e.headers.emplace_back("WWW-Authenticate",
                         "Bearer error=\"invalid_token\", error_description=\"" + quoted + "\"");
  return e;
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Validates one numeric time claim; returns the failure message, or empty.
std::string time_claim(const nlohmann::json& claims, const char* name, std::int64_t now) {
  auto it = claims.find(name);
  if (it == claims.end() || it->is_null()) return {};
  if (!it->is_number()) return std::string("The JWT '") + name + "' claim must be a number";
  double v = it->get<double>();
  if (std::string_view(name) == "exp" && now - kClockSkew > v) return "JWT expired";
  if (std::string_view(name) == "nbf" && now + kClockSkew < v) return "JWT not yet valid";
  if (std::string_view(name) == "iat" && now + kClockSkew < v) return "JWT issued at future";
  return {};
}

// A client sends the same token with every request: each loop thread keeps the last few it
// verified, so the signature is checked once per token. The time claims are still checked
// on every request.
struct VerifiedToken {
  std::string token;
  std::string secret;
  bool ok = false;
  std::string error;  // why verification failed
  nlohmann::json claims;
  std::string claims_json;
};

constexpr std::size_t kRemembered = 8;

// Equal without an early exit on the first differing byte, so the time taken says nothing
// about how much of a remembered token a guess got right.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const VerifiedToken* verified(std::string_view token, const std::string& secret) {
  thread_local std::vector<VerifiedToken> remembered;
  thread_local std::size_t next = 0;
  const VerifiedToken* hit = nullptr;
  for (auto& r : remembered)
    if (same_bytes(r.token, token) && r.secret == secret && !hit) hit = &r;
  if (hit) return hit;

  VerifiedToken fresh;
  fresh.token = std::string(token);
  fresh.secret = secret;
  auto v = platform::crypto::jwt_verify_hs256(token, secret);
  fresh.ok = v.ok;
  if (!v.ok) {
    fresh.error = v.error.message;
  } else {
    fresh.claims = std::move(v.claims);
    fresh.claims_json = fresh.claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Refusals are not remembered: a stream of bad tokens must not push out the good ones.
  thread_local VerifiedToken refused;
  if (!fresh.ok) {
    refused = std::move(fresh);
    return &refused;
  }
  if (remembered.size() < kRemembered) {
    remembered.reserve(kRemembered);
    remembered.push_back(std::move(fresh));
    return &remembered.back();
  }
  VerifiedToken& slot = remembered[next++ % kRemembered];
  slot = std::move(fresh);
  return &slot;
}

}  // namespace

ApiResult<Identity> authenticate(const HttpRequest& req, const std::string& secret,
                                 const std::string& anon_role, std::int64_t now) {
  Identity out;
  std::string auth = req.header("authorization");
  bool bearer = iequals_prefix(auth, "bearer") &&
                (auth.size() == 6 || auth[6] == ' ' || auth[6] == '\t');
  if (!bearer) {
    // Other schemes are not ours to judge: the request runs as the anonymous role.
    if (anon_role.empty()) return pgrst("PGRST302", "Anonymous access is disabled");
    out.role = anon_role;
    out.claims_json = nlohmann::json{{"role", anon_role}}.dump();
    return out;
  }
  std::string_view token(auth);
  token.remove_prefix(6);
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return jwt_error("PGRST301", "Empty JWT is sent in Authorization header");
  if (secret.empty()) return pgrst("PGRST300", "Server lacks JWT secret");

  const VerifiedToken* v = verified(token, secret);
  if (!v->ok) return jwt_error("PGRST301", v->error);
  for (const char* claim : {"exp", "nbf", "iat"}) {
    auto why = time_claim(v->claims, claim, now);
    if (!why.empty()) return jwt_error("PGRST303", why);
  }
  auto role = v->claims.find("role");
  if (role == v->claims.end() || role->is_null()) {
    out.role = anon_role;
    if (anon_role.empty()) return pgrst("PGRST302", "Anonymous access is disabled");
  } else if (!role->is_string()) {
    return jwt_error("PGRST303", "The JWT 'role' claim must be a string");
  } else {
    out.role = role->get<std::string>();
    // libpq ends a parameter at a NUL, so "appuser\u0000postgres" would run as "appuser"; a
    // newline would start a forged line in the log.
    for (char c : out.role)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return jwt_error("PGRST303", "The JWT 'role' claim must not contain control characters");
    // "none" (any case) or an empty name would fall back to the authenticator itself.
    std::string lowered;
    for (char c : out.role) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.empty() || lowered == "none")
      return from_database("22023", "role \"" + out.role + "\" does not exist", std::nullopt,
                           std::nullopt, true, DbPhase::role_switch);
  }
  out.claims_json = v->claims_json;
  out.authenticated = true;
  return out;
}

}  // namespace lirn::gateway
