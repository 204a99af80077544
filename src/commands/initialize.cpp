#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "commands/commands.hpp"
#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"
#include "utils/downloads.hpp"
#include "utils/install_settings.hpp"
#include "utils/services.hpp"

namespace lirn_lib::commands {

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A directory that cannot be listed counts as not empty: an existing cluster is never touched.
bool is_empty_dir(const std::string& p) {
  auto listing = lirn::platform::fs::list_directory(p);
  return listing && listing->names.empty() && !listing->entry_error;
}

std::string errno_text() { return lirn::platform::fs::system_error_text(errno); }

}  // namespace

Task<Answer> initialize(App&, SharedAppState state) {
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  // The secrets exist before anything that uses them, the cluster above all.
  auto settings = utils::install_settings(data_dir);
  if (!settings) co_return std::move(settings).take_error();

  std::string plugins = data_dir + "/plugins";
  if (!exists(plugins)) {
    if (::mkdir(plugins.c_str(), 0777) != 0)
      co_return lirn::platform::errorf("Failed to create plugins directory: {}", errno_text());
    lirn::log::info(kTarget, "Created plugins directory: {}", plugins);
  }
  if (auto s = co_await utils::download_postgres(data_dir); !s)
    co_return lirn::platform::errorf("Failed to download postgres: {}", s.error());
  if (auto s = co_await utils::download_postgrest(data_dir); !s)
    co_return lirn::platform::errorf("Failed to download postgrest: {}", s.error());
  if (auto s = co_await utils::download_deno(data_dir); !s)
    co_return lirn::platform::errorf("Failed to download deno: {}", s.error());

  std::string cluster = data_dir + "/db";
  if (!exists(cluster)) {
    lirn::log::info(kTarget, "Creating database directory at {}", cluster);
    std::error_code ec;
    fs::create_directories(cluster, ec);
    if (ec) co_return lirn::platform::error(ec.message());
  }
  if (is_empty_dir(cluster)) {
    lirn::log::info(kTarget, "Initializing Postgres database... pg_ctl initdb");
    // The password reaches initdb through a private file, never the command line.
    auto pwfile = lirn::platform::fs::TempFile::create(fs::temp_directory_path(), "lirn-pw-",
                                                       settings->db_password);
    if (!pwfile) co_return std::move(pwfile).take_error();
    std::vector<std::string> args{"initdb", "-D", cluster, "-o",
                                  utils::initdb_options(pwfile->path())};
    auto created =
        co_await utils::run_pg_ctl(data_dir, std::move(args), "Failed to initialize database: ");
    if (!created) co_return std::move(created).take_error();
    lirn::log::info(kTarget, " - Postgres database initialized.");
    co_await lirn::platform::sleep_for(std::chrono::seconds(3));
  } else {
    lirn::log::info(kTarget, "Database directory not empty, skipping initialization");
  }
  co_return Json("Initialized");
}

}  // namespace lirn_lib::commands
