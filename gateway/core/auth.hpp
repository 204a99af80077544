#pragma once
// Bearer tokens: HS256 with the secret's bytes, time claims with a 30 s allowance, and the
// role the request runs as.

#include <cstdint>
#include <optional>
#include <string>

#include "core/api_error.hpp"
#include "core/http_types.hpp"

namespace lirn::gateway {

struct Identity {
  std::string role;
  std::string claims_json;  // what SQL sees as request.jwt.claims
  bool authenticated = false;
};

/// `now` is seconds since the epoch.
ApiResult<Identity> authenticate(const HttpRequest& req, const std::string& secret,
                                 const std::string& anon_role, std::int64_t now);

}  // namespace lirn::gateway
