#pragma once
// Role administration the application needs: giving a login role its password.

#include <string>

#include "platform/db/pool.hpp"
#include "platform/result.hpp"

namespace lirn::platform::db {

/// Sets `role`'s password as the pool's (superuser) role. The SCRAM verifier is computed on
/// this side, so the clear password appears in no statement text and no server log.
Task<Status> set_role_password(Pool& pool, std::string role, std::string password);

}  // namespace lirn::platform::db
