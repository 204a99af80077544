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
  auto listing = lirn::platform::fs::list_directory(p);
  return listing && listing->names.empty() && !listing->entry_error;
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
  // Set up beside the empty cluster directory and renamed onto it once complete: a set-up cut
  // short leaves the directory empty, so the next call sets it up again.
  auto staging = utils::make_staging(data_dir, "db");
  if (!staging) co_return std::move(staging).take_error();
  Status created;
  {
    // The password reaches initdb through a private file, never the command line; in the
    // staging folder, so that a call cut short leaves it to the next call's clean-up.
    auto pwfile = lirn::platform::fs::TempFile::create(*staging, "pw-", password);
    if (!pwfile) {
      utils::discard_staged(*staging);
      co_return std::move(pwfile).take_error();
    }
    std::vector<std::string> args{"initdb", "-D", (*staging / "db").string(), "-o",
                                  utils::initdb_options(pwfile->path())};
    created = co_await utils::run_pg_ctl(data_dir, std::move(args), "Failed to initialize database: ");
  }
  if (!created) {
    utils::discard_staged(*staging);
    co_return created;
  }
  auto placed = utils::commit_staged(*staging, data_dir);
  if (!placed) co_return placed;
  lirn::log::info(kTarget, " - Postgres database initialized.");
  co_await lirn::platform::sleep_for(std::chrono::seconds(3));
  co_return Status{};
}

struct ServerAndGateway {
  Status server;
  std::optional<Status> gateway;  // none: not unpacked, as the server's unpacking failed
};

// The gateway only after the server: a failed server unpacking leaves no gateway behind.
Task<ServerAndGateway> unpack_server_then_gateway(std::string data_dir, utils::Archive server,
                                                  utils::Archive gateway) {
  ServerAndGateway out;
  if (server) out.server = co_await utils::unpack_postgres(data_dir, std::move(*server));
  if (!out.server) co_return out;
  out.gateway = Status{};
  if (gateway) out.gateway = co_await utils::unpack_postgrest(std::move(data_dir), std::move(*gateway));
  co_return out;
}

// None when there is nothing to unpack.
Task<Result<std::optional<fs::path>>> stage_deno(std::string data_dir, utils::Archive archive) {
  if (!archive) co_return std::optional<fs::path>{};
  auto staged = co_await utils::stage_deno(std::move(data_dir), std::move(*archive));
  if (!staged) co_return std::move(staged).take_error();
  co_return std::optional<fs::path>(std::move(*staged));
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
  // What an earlier call cut short was still unpacking or setting up.
  auto clean = [data_dir] { utils::remove_leftover_staging(data_dir); };
  co_await lirn::platform::Runtime::current().blocking(std::move(clean));

  std::string plugins = data_dir + "/plugins";
  if (!exists(plugins)) {
    if (::mkdir(plugins.c_str(), 0777) != 0)
      co_return lirn::platform::errorf("Failed to create plugins directory: {}", errno_text());
    lirn::log::info(kTarget, "Created plugins directory: {}", plugins);
  }

  // The three transfers run side by side. What a failure leaves behind is what installing the
  // services one after another would leave: the services before it, nothing after it, and no
  // cluster. So the server is unpacked before the gateway, and Deno (the largest) is unpacked
  // beside them into a folder of its own that is moved into place only after both, then the
  // cluster is set up.
  using utils::Service;
  auto fetches = utils::fetch_archive(Service::postgres, data_dir) &&
                 utils::fetch_archive(Service::gateway, data_dir) &&
                 utils::fetch_archive(Service::deno, data_dir);
  auto [postgres, gateway, deno] = co_await std::move(fetches);
  if (!postgres)
    co_return lirn::platform::errorf("Failed to download postgres: {}", postgres.error());
  const bool stage = gateway.ok() && deno.ok();
  auto unpacks = unpack_server_then_gateway(data_dir, std::move(*postgres),
                                            gateway ? std::move(*gateway) : utils::Archive{}) &&
                 stage_deno(data_dir, stage ? std::move(*deno) : utils::Archive{});
  auto [unpacked, staged] = co_await std::move(unpacks);
  auto discard = [&staged = staged] {
    if (staged && *staged) utils::discard_staged(**staged);
  };
  if (!unpacked.server) {
    discard();
    co_return lirn::platform::errorf("Failed to download postgres: {}", unpacked.server.error());
  }
  if (!gateway) {
    discard();
    co_return lirn::platform::errorf("Failed to download postgrest: {}", gateway.error());
  }
  if (!*unpacked.gateway) {
    discard();
    co_return lirn::platform::errorf("Failed to download postgrest: {}", unpacked.gateway->error());
  }
  if (!deno) co_return lirn::platform::errorf("Failed to download deno: {}", deno.error());
  if (!staged) co_return lirn::platform::errorf("Failed to download deno: {}", staged.error());
  if (*staged) {
    auto placed = utils::commit_staged(**staged, data_dir);
    if (!placed) co_return lirn::platform::errorf("Failed to download deno: {}", placed.error());
  }
  auto cluster = co_await set_up_cluster(data_dir, settings->db_password);
  if (!cluster) co_return std::move(cluster).take_error();
  co_return Json("Initialized");
}

}  // namespace lirn_lib::commands
