#pragma once
// Connection strings as they may be logged: the password is cut from every form libpq reads
// (URI user info, `?password=` and `password=` key/value pairs).

#include <string>
#include <string_view>

namespace lirn::platform::db {

std::string redact_conninfo(std::string_view conninfo);

}  // namespace lirn::platform::db
