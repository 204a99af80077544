/*
 * Fetches each local service's archive over HTTP, checks its SHA-256, and unpacks it on the
 * blocking pool into a hidden staging folder in the data directory. The entries of that folder are
 * then renamed into place. The kServices table, indexed by Service, holds what differs between the
 * three services: the target name, the endpoint members, the archive path and the skip logging.
 * fetch_archive yields an empty Archive when the target already exists, and the download_*
 * functions then succeed without unpacking. Deno is split into stage_deno and commit_staged, so a
 * caller can unpack it beside the others but move it into place last.
 */
#include "utils/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "lib/prelude.hpp"
#include "platform/archive/extract.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/fs/file.hpp"
#include "platform/http/client.hpp"
#include "platform/log.hpp"

namespace lirn_lib::utils {
namespace archive = lirn::platform::archive;

namespace {

constexpr std::string_view kTarget = "lirn_lib::utils";

// Present only when stat succeeds, so a dangling link or an unreadable path counts as absent and
// leads to a fresh download.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The whole body in memory; the status is not looked at: a wrong body fails the digest.
Task<Result<std::string>> fetch(std::string url, std::string expected_sha256) {
  http::Client client(lirn::platform::Runtime::current());
  http::Request request;
  request.url = std::move(url);
  // The body may be up to 1 << 31 bytes (2 GiB), and the whole transfer may take thirty minutes.
  request.max_body_bytes = 1ull << 31;
  request.timeout = std::chrono::minutes(30);
  request.allow_file = true;  // the default endpoints name the build's service mirror
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  // Tens of megabytes: hashed on the blocking pool, so the three archives hash side by side.
  auto hash = [&body = response->body] { return lirn::platform::crypto::sha256_hex(body); };
  // The lambda refers to the body inside `response`, which stays alive across this co_await, so
  // the reference holds while the pool hashes.
  std::string actual = co_await lirn::platform::Runtime::current().blocking(std::move(hash));
  // An empty configured digest fails every download, just as a mismatch does; the message then
  // shows "(none configured)" in its place.
  if (expected_sha256.empty() || actual != expected_sha256)
    co_return lirn::platform::errorf(
        "the downloaded archive's SHA-256 digest {} does not match the expected {}", actual,
        expected_sha256.empty() ? std::string("(none configured)") : expected_sha256);
  co_return std::move(response->body);
}

// Creates each missing component in turn; for a/b/c it checks a, then a/b, then a/b/c. EEXIST is
// accepted, so a folder made meanwhile by a racing call is not an error.
Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
      return lirn::platform::errorf("Failed to create {}: {}", partial.string(),
                                    lirn::platform::fs::system_error_text(errno));
  }
  return Status{};
}

// What each service archive unpacks to, give or take; extraction stops at four times that, so a
// damaged or substituted archive cannot fill the disk.
constexpr std::uint64_t kMiB = 1024 * 1024;
// The factor of four named above, passed to each of the three limits below.
constexpr std::uint64_t kSlack = 4;
const archive::Limits kPostgresLimits = archive::Limits::around(64 * kMiB, 1200, kSlack);
const archive::Limits kGatewayLimits = archive::Limits::around(32 * kMiB, 2, kSlack);
const archive::Limits kDenoLimits = archive::Limits::around(128 * kMiB, 2, kSlack);

// Never through a link: the archive chose what the name is, so a link could name any file.
Status set_mode(const fs::path& p, mode_t mode) {
  struct stat st {};
  // lstat, not stat, so that the link itself is seen and refused; AT_SYMLINK_NOFOLLOW below also
  // keeps fchmodat from following one.
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return lirn::platform::errorf("Failed to set the mode of {}: it is a symbolic link, not the executable",
                                  p.string());
  if (::fchmodat(AT_FDCWD, p.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
    return lirn::platform::errorf("Failed to set the mode of {}: {}", p.string(),
                                  lirn::platform::fs::system_error_text(errno));
  return Status{};
}

// What tells the three downloads apart: where the archive lies, what it unpacks to, and what the
// log says (the server's skip at info, the others' at debug; only the server's address).
struct ServiceArchive {
  std::string_view name;
  /// What the archive unpacks to in the data directory; when it is there, nothing is fetched.
  const char* target;
  // The Endpoints member that holds the base URL; `path` is appended to it as is.
  std::string lirn::config::Endpoints::*base;
  const char* path;
  // The Endpoints member that holds the expected digest.
  std::string lirn::config::Endpoints::*sha256;
  lirn::log::Level skip_level;
  std::string_view skip_note;
  // True only for postgres, whose URL is logged after redact_url.
  bool log_url;
};

using lirn::config::Endpoints;
using lirn::log::Level;
// Indexed by the value of Service, so the rows must stay in the enum's order: postgres, gateway,
// deno.
constexpr ServiceArchive kServices[] = {
    {"postgres", "postgres-17", &Endpoints::postgres_archive_base, kPostgresArchivePath,
     &Endpoints::postgres_archive_sha256, Level::info,
     "Postgres already exists locally. skipping download.", true},
    {"postgrest", "postgrest", &Endpoints::gateway_archive_base, kGatewayArchivePath,
     &Endpoints::gateway_archive_sha256, Level::debug,
     "postgrest already exists locally. skipping download.", false},
    {"deno", "deno", &Endpoints::deno_archive_base, kDenoArchivePath,
     &Endpoints::deno_archive_sha256, Level::debug,
     "deno already exists locally. skipping download.", false},
};
// Fails the build when a Service gains no row; this checks the count only, not the order.
static_assert(std::size(kServices) == static_cast<std::size_t>(Service::deno) + 1);

}  // namespace

Task<Result<Archive>> fetch_archive(Service service, std::string data_dir) {
  const ServiceArchive& s = kServices[static_cast<std::size_t>(service)];
  // Any entry at the target, file or folder, counts as installed.
  if (present(fs::path(data_dir) / s.target)) {
    lirn::log::write(s.skip_level, kTarget, s.skip_note);
    co_return Archive{};
  }
  // A copy, so the URL and the digest come from one configuration.
  auto endpoints = lirn::config::endpoints();
  std::string url = endpoints.*s.base + s.path;
  lirn::log::info(kTarget, "Downloading {}", s.name);
  if (s.log_url) lirn::log::info(kTarget, "Downloading {} from {}", s.name, http::redact_url(url));
  auto body = co_await fetch(std::move(url), endpoints.*s.sha256);
  if (!body) co_return std::move(body).take_error();
  co_return Archive(std::move(*body));
}

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700. For
// example, the name "deno" yields <data_dir>/.deno-unpacking-<six characters>.
Result<fs::path> make_staging(const std::string& data_dir, std::string_view name) {
  std::string pattern = (fs::path(data_dir) / fmt::format(".{}{}XXXXXX", name, kStagingMark)).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return lirn::platform::errorf("Failed to create {}: {}", pattern,
                                  lirn::platform::fs::system_error_text(errno));
  return fs::path(pattern);
}

namespace {

// A new staging folder filled by `fill`; discarded again when that fails.
template <class Fill>
Result<fs::path> stage(const std::string& data_dir, std::string_view name, Fill fill) {
  // A failure here returns at once, with no folder to clean up.
  LIRN_TRY(staging, make_staging(data_dir, name));
  Status done = fill(staging);
  if (!done) {
    // A half-filled folder is removed, so only a complete fill is ever returned for committing.
    discard_staged(staging);
    return std::move(done).take_error();
  }
  return staging;
}

}  // namespace

Task<Status> unpack_postgres(std::string data_dir, std::string archive) {
  fs::path target = fs::path(data_dir) / "postgres-17";
  // The archive is moved into the lambda, so it lives as long as the blocking task does.
  auto unpack = [data_dir, data = std::move(archive)]() -> Status {
    // A name of its own: two starts at once must not unpack each other's download.
    LIRN_TRY(tmp, lirn::platform::fs::TempFile::create(fs::temp_directory_path(),
                                                       "postgres-17.zip.", data));
    lirn::log::info(kTarget, "Extracting postgres from zip");
    auto staged = stage(data_dir, "postgres-17", [&tmp](const fs::path& staging) {
      // Unpacked one level down, so that commit_staged moves the single postgres-17 folder into
      // the data directory.
      const fs::path into = staging / "postgres-17";
      Status done = make_dirs(into);
      if (done) done = archive::extract_file(tmp.path(), archive::Format::zip, into, kPostgresLimits);
      return done;
    });
    if (!staged) return std::move(staged).take_error();
    return commit_staged(*staged, data_dir);
  };
  auto unpacked = co_await lirn::platform::Runtime::current().blocking(std::move(unpack));
  // On failure the error is passed through and the success line is not logged.
  if (!unpacked) co_return unpacked;
  lirn::log::info(kTarget, "Postgres downloaded and extracted to \"{}\"", target.string());
  co_return Status{};
}

Task<Status> unpack_postgrest(std::string data_dir, std::string archive) {
  auto unpack = [data_dir, data = std::move(archive)]() -> Status {
    LIRN_TRY(tmp, lirn::platform::fs::TempFile::create(fs::temp_directory_path(),
                                                       std::string(kGatewayArchiveName) + ".", data));
    lirn::log::info(kTarget, "Extracting postgrest");
    auto staged = stage(data_dir, "postgrest", [&tmp](const fs::path& staging) {
      // The archive's `postgrest` entry sits at the staging folder's top, which set_mode expects;
      // with 0750 only the owner and group can run it.
      Status done = archive::extract_file(tmp.path(), archive::Format::tar_xz, staging, kGatewayLimits);
      if (done) done = set_mode(staging / "postgrest", 0750);
      return done;
    });
    if (!staged) return std::move(staged).take_error();
    return commit_staged(*staged, data_dir);
  };
  co_return co_await lirn::platform::Runtime::current().blocking(std::move(unpack));
}

Task<Result<fs::path>> stage_deno(std::string data_dir, std::string archive) {
  auto unpack = [data_dir, data = std::move(archive)]() -> Result<fs::path> {
    return stage(data_dir, "deno", [&data](const fs::path& staging) {
      // Unpacked straight from memory, with no temporary file.
      Status done = archive::extract_memory(data, archive::Format::zip, staging, kDenoLimits);
      if (done) done = set_mode(staging / "deno", 0750);
      return done;
    });
  };
  co_return co_await lirn::platform::Runtime::current().blocking(std::move(unpack));
}

// Renames each top-level entry into the data directory. rename replaces a file or an empty folder
// of the same name, and fails on a non-empty folder. The first failure stops the loop, and the
// entries moved before it stay moved.
Status commit_staged(const fs::path& staging, const std::string& data_dir) {
  auto listing = lirn::platform::fs::list_directory(staging);
  if (!listing) return std::move(listing).take_error();
  Status done;
  for (const auto& name : listing->names) {
    if (::rename((staging / name).c_str(), (fs::path(data_dir) / name).c_str()) != 0) {
      done = lirn::platform::errorf("Failed to move {} into {}: {}", name, data_dir,
                                    lirn::platform::fs::system_error_text(errno));
      break;
    }
  }
  // Removed whether or not every rename succeeded, so no staging folder outlives the call.
  discard_staged(staging);
  return done;
}

// Errors are absorbed by `ec`, so a folder that is already gone is not reported.
void discard_staged(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
}

void remove_leftover_staging(const std::string& data_dir) {
  auto listing = lirn::platform::fs::list_directory(data_dir);
  if (!listing) return;
  for (const auto& name : listing->names) {
    // Matches what make_staging names: a leading '.' and the mark anywhere in the name. A listing
    // failure above leaves everything as it is.
    if (name.starts_with('.') && name.find(kStagingMark) != std::string::npos) {
      lirn::log::info(kTarget, "Removing {} left by an earlier install", name);
      discard_staged(fs::path(data_dir) / name);
    }
  }
}

Task<Status> unpack_deno(std::string data_dir, std::string archive) {
  // Staging and committing back to back, for callers that need not hold back deno's commit.
  auto staged = co_await stage_deno(data_dir, std::move(archive));
  if (!staged) co_return std::move(staged).take_error();
  co_return commit_staged(*staged, data_dir);
}

Task<Status> download_postgres(std::string data_dir) {
  auto fetched = co_await fetch_archive(Service::postgres, data_dir);
  if (!fetched) co_return std::move(fetched).take_error();
  // An empty Archive means the target already existed, so this counts as success with nothing to
  // unpack.
  if (!*fetched) co_return Status{};
  co_return co_await unpack_postgres(std::move(data_dir), std::move(**fetched));
}

Task<Status> download_postgrest(std::string data_dir) {
  auto fetched = co_await fetch_archive(Service::gateway, data_dir);
  if (!fetched) co_return std::move(fetched).take_error();
  if (!*fetched) co_return Status{};
  co_return co_await unpack_postgrest(std::move(data_dir), std::move(**fetched));
}

Task<Status> download_deno(std::string data_dir) {
  auto fetched = co_await fetch_archive(Service::deno, data_dir);
  if (!fetched) co_return std::move(fetched).take_error();
  if (!*fetched) co_return Status{};
  co_return co_await unpack_deno(std::move(data_dir), std::move(**fetched));
}

}  // namespace lirn_lib::utils
