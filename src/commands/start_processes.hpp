#pragma once

#include <memory>

#include "platform/db/pool.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::commands {

/// Up to 30 attempts of create_db_pool, one second apart.
lirn::platform::Task<lirn::platform::Result<std::shared_ptr<lirn::platform::db::Pool>>>
wait_for_postgres_and_create_pool(std::string data_dir);

}  // namespace lirn_lib::commands

namespace lirn_lib::utils {

/// One attempt: creates the database `lirn` when missing and applies the migrations.
lirn::platform::Task<lirn::platform::Result<std::shared_ptr<lirn::platform::db::Pool>>>
create_db_pool(std::string data_dir);

}  // namespace lirn_lib::utils
