#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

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
  DIR* d = ::opendir(p.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

std::string errno_text() { return lirn::platform::fs::system_error_text(errno); }

// Answers the command's own error texts for the cluster steps.
Task<Status> set_up_cluster(std::string data_dir, std::string password) {
  std::string cluster = data_dir + "/db";
  if (!exists(cluster)) {
    lirn::log::info(kTarget, "Creating database directory at {}", cluster);
    std::error_code ec;
    fs::create_directories(cluster, ec);
    if (ec) co_return lirn::platform::error(ec.message());
  }
  if (!is_empty_dir(cluster)) {
    lirn::log::info(kTarget, "Database directory not empty, skipping initialization");
    co_return Status{};
  }
  lirn::log::info(kTarget, "Initializing Postgres database... pg_ctl initdb");
  // The password reaches initdb through a private file, never the command line.
  auto pwfile =
      lirn::platform::fs::TempFile::create(fs::temp_directory_path(), "lirn-pw-", password);
  if (!pwfile) co_return std::move(pwfile).take_error();
  std::vector<std::string> args{"initdb", "-D", cluster, "-o", utils::initdb_options(pwfile->path())};
  auto created =
      co_await utils::run_pg_ctl(data_dir, std::move(args), "Failed to initialize database: ");
  if (!created) co_return created;
  lirn::log::info(kTarget, " - Postgres database initialized.");
  co_await lirn::platform::sleep_for(std::chrono::seconds(3));
  co_return Status{};
}

struct PostgresSide {
  Status unpacked;
  Status cluster;
};

// The cluster needs only the server's own files, so it is set up while the others unpack.
Task<PostgresSide> install_postgres(std::string data_dir, utils::Archive archive,
                                    std::optional<std::string> cluster_password) {
  PostgresSide out;
  if (archive) out.unpacked = co_await utils::unpack_postgres(data_dir, std::move(*archive));
  if (out.unpacked && cluster_password)
    out.cluster = co_await set_up_cluster(std::move(data_dir), std::move(*cluster_password));
  co_return out;
}

Task<Status> unpack_gateway(std::string data_dir, utils::Archive archive) {
  if (!archive) co_return Status{};
  co_return co_await utils::unpack_postgrest(std::move(data_dir), std::move(*archive));
}

Task<Status> unpack_deno(std::string data_dir, utils::Archive archive) {
  if (!archive) co_return Status{};
  co_return co_await utils::unpack_deno(std::move(data_dir), std::move(*archive));
}

}  // namespace

Task<Answer> initialize(App&, SharedAppState state) {
  using namespace boost::asio::experimental::awaitable_operators;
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

  // The three transfers run side by side. A service is unpacked only when every service before
  // it in the order postgres, postgrest, deno was fetched and checked, so a failed download
  // leaves the later services untouched; the first failure in that order is the answer.
  auto fetches = utils::fetch_postgres(data_dir) && utils::fetch_postgrest(data_dir) &&
                 utils::fetch_deno(data_dir);
  auto [postgres, gateway, deno] = co_await std::move(fetches);
  if (!postgres)
    co_return lirn::platform::errorf("Failed to download postgres: {}", postgres.error());
  if (!gateway) {
    auto unpacked = co_await install_postgres(data_dir, std::move(*postgres), std::nullopt);
    if (!unpacked.unpacked)
      co_return lirn::platform::errorf("Failed to download postgres: {}", unpacked.unpacked.error());
    co_return lirn::platform::errorf("Failed to download postgrest: {}", gateway.error());
  }
  // The cluster comes after all three downloads: none if deno could not be fetched.
  std::optional<std::string> cluster_password;
  if (deno) cluster_password = settings->db_password;
  auto installs = install_postgres(data_dir, std::move(*postgres), std::move(cluster_password)) &&
                  unpack_gateway(data_dir, std::move(*gateway)) &&
                  unpack_deno(data_dir, deno ? std::move(*deno) : utils::Archive{});
  auto [server, gateway_unpacked, deno_unpacked] = co_await std::move(installs);
  if (!server.unpacked)
    co_return lirn::platform::errorf("Failed to download postgres: {}", server.unpacked.error());
  if (!gateway_unpacked)
    co_return lirn::platform::errorf("Failed to download postgrest: {}", gateway_unpacked.error());
  if (!deno) co_return lirn::platform::errorf("Failed to download deno: {}", deno.error());
  if (!deno_unpacked)
    co_return lirn::platform::errorf("Failed to download deno: {}", deno_unpacked.error());
  if (!server.cluster) co_return std::move(server.cluster).take_error();
  co_return Json("Initialized");
}

}  // namespace lirn_lib::commands
