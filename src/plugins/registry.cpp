/*
 * Fills a local plugin store from a package registry whose JSON answers are read as GhItem
 * records. download_plugins creates the store, removes staging folders that no running install
 * holds, lists the packages, and calls download_and_install_plugin for each directory entry that
 * has no package.json yet. That call fetches the wanted files into a fresh temporary folder
 * through download_all_plugin_files and download_plugin_file, then moves the folder into the
 * store. When the rename would cross file systems, the move copies through a locked staging
 * folder. Filesystem work runs in the runtime's blocking calls, while requests are awaited on the
 * client.
 */
#include "plugins/registry.hpp"

#include "config/endpoints.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lib/prelude.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/debug_string.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"

namespace lirn_lib::plugins {
namespace {

constexpr std::string_view kTarget = "lirn_lib::plugins";

const jr::Schema& gh_item_schema() {
  // Built once, on first use, as a function-local static. name, type and url are required text;
  // download_url, content and encoding may be null.
  static const jr::Schema s{"GhItem",
                            {{"name", jr::text()},
                             {"type", jr::text()},
                             {"download_url", jr::optional(jr::text()), true},
                             {"url", jr::text()},
                             {"content", jr::optional(jr::text()), true},
                             {"encoding", jr::optional(jr::text()), true}}};
  return s;
}

std::optional<std::string> opt_text(const jr::Json& v) {
  // A JSON null becomes an empty optional; any other value is read as a string.
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

GhItem gh_item_from(const jr::Json& v) {
  // Fields are given in GhItem's member order, and the JSON "type" field fills item_type.
  return {v["name"], v["type"], opt_text(v["download_url"]), v["url"], opt_text(v["content"]),
          opt_text(v["encoding"])};
}

// The registry may be slow but must not hang a store window forever.
http::Request registry_get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.connect_timeout = std::chrono::seconds(15);
  // The whole request may take 60 seconds, and bodies are capped at 32 MiB.
  r.timeout = std::chrono::seconds(60);
  r.max_body_bytes = 32ull << 20;
  return r;
}

// A listing: the body of a successful answer read as GhItems; errors are the client's.
Task<Result<std::vector<GhItem>>> fetch_listing(Client& client, std::string url) {
  auto response = co_await client.send(registry_get(std::move(url)));
  if (!response) co_return std::move(response).take_error();
  // A non-success status becomes an error before the body is parsed.
  if (auto s = http::check_status(*response); !s) co_return std::move(s).take_error();
  co_return read_gh_items(response->body);
}

std::string quoted(const fs::path& p) { return lirn::platform::debug_quoted(p.string()); }

// mkdir that refuses an existing path, so a folder or link planted at the predictable
// temporary name is never written into.
Status create_fresh_dir(const fs::path& dir) {
  std::error_code ec;
  // Only the parent chain is created here, because the last component must be made by mkdir itself
  // to detect an existing path.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return error(ec.message());
  // mkdir fails on any existing path, a symlink included. Mode 0700 leaves the folder to its
  // owner.
  if (::mkdir(dir.c_str(), 0700) != 0) return error(lirn::platform::fs::system_error_text(errno));
  return {};
}

constexpr std::string_view kStagingPrefix = ".partial-";

// A folder that an install holds: the lock lives as long as the descriptor, so a crashed
// install's folder is free to take and a running one's is not.
struct HeldFolder {
  // If open fails, fd holds no descriptor, and lock then answers false.
  explicit HeldFolder(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  // Takes an exclusive flock. With wait false, LOCK_NB makes a lock held elsewhere fail at once
  // instead of blocking.
  bool lock(bool wait) const { return fd && ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0; }
  lirn::platform::fs::UniqueFd fd;
};

// Moves a fetched folder to `target`. A temporary directory on another file system (a
// tmpfs /tmp) cannot be renamed into the store: it is then copied beside the target first,
// into a staging folder of its own, so the entry still appears in one rename.
Status move_into_place(const fs::path& tmp, const fs::path& target) {
  std::error_code ec;
  fs::rename(tmp, target, ec);
  // On the same file system a single rename completes the move.
  if (!ec) return {};
  // Only a cross-device error falls back to copying; any other error is returned as is.
  if (ec != std::errc::cross_device_link) return error(ec.message());
  ec.clear();
  // For target store/foo the pattern is store/.partial-foo-XXXXXX. mkdtemp replaces the six X
  // characters and creates the directory, so the staging folder is new and on the store's file
  // system.
  std::string pattern =
      (target.parent_path() / (std::string(kStagingPrefix) + target.filename().string() + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return error(lirn::platform::fs::system_error_text(errno));
  const fs::path staging = pattern;
  // The lock is held until this function returns, so a concurrent remove_abandoned_staging sees
  // the folder as in use and skips it.
  HeldFolder held(staging);
  if (!held.lock(true)) ec = std::error_code(errno, std::generic_category());
  // Each step runs only if the ones before succeeded, and the first error is the one kept.
  if (!ec) fs::copy(tmp, staging, fs::copy_options::recursive, ec);
  // This rename stays within one file system. It needs the target to be absent or an empty
  // directory, which the install step arranges before calling.
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    std::error_code ignored;
    // On any failure the staging folder is removed, while tmp is kept.
    fs::remove_all(staging, ignored);
    return error(ec.message());
  }
  // The entry is already in place here, so an error while removing the temporary copy is not
  // returned.
  fs::remove_all(tmp, ec);
  return {};
}

// Staging folders that no running install holds: left by a crash.
void remove_abandoned_staging(const fs::path& store) {
  std::error_code ec;
  fs::directory_iterator it(store, ec);
  // Iteration stops at the first directory error; a store that cannot be opened is simply left
  // alone.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code type_ec;
    // Non-directories and symlinks are skipped, so removal never follows a link out of the store.
    if (!is_staging_folder(p.filename().string()) || !it->is_directory(type_ec) ||
        fs::is_symlink(it->symlink_status(type_ec)))
      continue;
    HeldFolder held(p);
    // The lock is taken without waiting, so a folder that a running install holds is kept and only
    // a crashed install's folder is removed.
    if (!held.lock(false)) continue;
    std::error_code removed;
    fs::remove_all(p, removed);
    if (removed)
      lirn::log::error(kTarget, "Failed to remove the staging folder {}: {}", quoted(p), removed.message());
  }
}

}  // namespace

std::string registry_base_url() { return lirn::config::endpoints().registry_url; }

Result<std::vector<GhItem>> read_gh_items(std::string_view body) {
  // The body must be a JSON list whose every element matches the GhItem schema.
  LIRN_TRY(v, jr::read_text(jr::list(jr::record(gh_item_schema())), body));
  std::vector<GhItem> out;
  for (const auto& e : v) out.push_back(gh_item_from(e));
  return out;
}

Result<GhItem> read_gh_item(std::string_view body) {
  LIRN_TRY(v, jr::read_text(jr::record(gh_item_schema()), body));
  return gh_item_from(v);
}

std::string debug_string(const GhItem& item) {
  auto q = [](const std::string& s) { return lirn::platform::debug_quoted(s); };
  // An optional field prints as Some("…") or None.
  auto oq = [&](const std::optional<std::string>& s) { return s ? "Some(" + q(*s) + ")" : "None"; };
  return fmt::format(
      "GhItem {{ name: {}, item_type: {}, download_url: {}, url: {}, content: {}, encoding: {} }}",
      q(item.name), q(item.item_type), oq(item.download_url), q(item.url), oq(item.content),
      oq(item.encoding));
}

std::string debug_string(const std::vector<GhItem>& items) {
  std::string out = "[";
  // Puts ", " before every item but the first, so two items print as "[a, b]".
  for (std::size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + debug_string(items[k]);
  return out + "]";
}

bool is_staging_folder(std::string_view name) {
  // ".<name>.partial" is the name earlier versions staged under.
  return name.starts_with(kStagingPrefix) ||
         (name.size() > 9 && name.front() == '.' && name.ends_with(".partial"));
}

bool is_plain_folder_name(std::string_view name) {
  // The two-character view includes the NUL, so both '/' and '\0' are rejected. "." and ".." are
  // rejected because they would name the store or its parent.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Task<Status> download_plugin_file(Client& client, std::string base_url, std::string name,
                                  std::string file_name, fs::path dir) {
  lirn::log::debug(kTarget, "Attempting to download file: {} for plugin: {}", lirn::log::escaped(file_name),
                   lirn::log::escaped(name));
  std::string address = base_url + "/packages/" + name + "/" + file_name;
  auto response = co_await client.send(registry_get(address));
  if (!response) co_return errorf("Network error for {}: {}", address, response.error());
  if (auto s = http::check_status(*response); !s)
    co_return errorf("HTTP error for {}: {}", address, s.error());
  auto item = read_gh_item(response->body);
  if (!item) co_return errorf("JSON parse error for {}: {}", address, item.error());
  // Both content and encoding must be present; a record with only download_url is not enough.
  if (!item->content || !item->encoding) co_return errorf("Missing content/encoding for {}", file_name);
  if (*item->encoding != "base64")
    co_return errorf("Unsupported encoding '{}' for {}", *item->encoding, file_name);
  std::string content = *item->content;
  // Embedded newlines are removed from the base64 text before it is decoded.
  std::erase(content, '\n');
  auto bytes = lirn::platform::crypto::base64_decode(content);
  if (!bytes) co_return errorf("Base64 decode error for {}: {}", file_name, bytes.error());

  fs::path path = dir / file_name;
  // The lambda captures the path and the decoded bytes by value, so the blocking task holds its
  // own data.
  auto write = [path, data = std::move(bytes).value()]() -> Status {
    auto written = lirn::platform::fs::write_file(path, data);
    if (!written) return errorf("File write error for {}: {}", path.string(), written.error());
    return {};
  };
  co_return co_await client.runtime().blocking(std::move(write));
}

Task<Status> download_all_plugin_files(Client& client, std::string base_url, std::string name,
                                       fs::path dir) {
  lirn::log::debug(kTarget, "Attempting to download all files for plugin: {}", lirn::log::escaped(name));
  auto listing = co_await fetch_listing(client, base_url + "/packages/" + name);
  if (!listing) co_return std::move(listing).take_error();
  for (const auto& entry : *listing) {
    // Only entries of type "file" whose names appear in kWantedFiles are fetched, one after
    // another.
    if (entry.item_type != "file") continue;
    bool wanted = false;
    for (auto w : kWantedFiles) wanted = wanted || entry.name == w;
    if (!wanted) continue;
    LIRN_CO_CHECK(co_await download_plugin_file(client, base_url, name, entry.name, dir));
  }
  co_return Status{};
}

Task<Status> download_and_install_plugin(Client& client, std::string base_url, std::string name,
                                         fs::path store_dir) {
  lirn::log::debug(kTarget, "Attempting to download and install plugin: {}", lirn::log::escaped(name));
  // The name comes from the registry. Rejecting slashes, "." and ".." keeps store_dir / name
  // inside the store.
  if (!is_plain_folder_name(name))
    co_return error("The package name is not a plain folder name, so it is not installed.");
  auto& rt = client.runtime();

  auto make_tmp = [name]() -> Result<fs::path> {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock that reads before the epoch would give a negative millisecond count in the folder
    // name.
    if (since.count() < 0) return error("The system clock reads before the Unix epoch.");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return error(ec.message());
    // For package "foo" this gives e.g. <tmp>/lirn_plugin_tmp_foo_123456. create_fresh_dir refuses
    // the name if anything already exists there.
    fs::path tmp = base / fmt::format("lirn_plugin_tmp_{}_{}", name, ms);
    LIRN_CHECK(create_fresh_dir(tmp));
    return tmp;
  };
  LIRN_CO_TRY(tmp, co_await rt.blocking(std::move(make_tmp)));

  Status fetched = co_await download_all_plugin_files(client, base_url, name, tmp);
  if (!fetched) {
    auto cleanup = [tmp, name] {
      std::error_code ec;
      // symlink_status means a link planted at tmp is removed as a link, not followed; if nothing
      // is there, nothing is done.
      if (!fs::exists(fs::symlink_status(tmp, ec))) return;
      fs::remove_all(tmp, ec);
      if (ec)
        lirn::log::error(kTarget, "Failed to cleanup temp dir {} for plugin {}: {}", quoted(tmp), lirn::log::escaped(name),
                         ec.message());
    };
    co_await rt.blocking(std::move(cleanup));
    // The fetch error is returned, and cleanup problems are only logged.
    co_return fetched;
  }

  fs::path target = store_dir / name;
  auto install = [tmp, target]() -> Status {
    std::error_code ec;
    // An existing entry, even a bare link, is removed first, because the final rename cannot
    // replace a non-empty directory.
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::remove_all(target, ec);
      if (ec) return error(ec.message());
    }
    return move_into_place(tmp, target);
  };
  LIRN_CO_CHECK(co_await rt.blocking(std::move(install)));
  lirn::log::info(kTarget, "Successfully installed plugin {} to {}", lirn::log::escaped(name), lirn::log::escaped(target.string()));
  co_return Status{};
}

Task<Status> download_plugins(lirn::platform::Runtime& runtime, std::string data_dir,
                              std::string base_url) {
  lirn::log::info(kTarget, "Starting plugin download process...");
  fs::path store = fs::path(data_dir) / "store";
  auto make_store = [store]() -> Status {
    std::error_code ec;
    fs::create_directories(store, ec);
    if (ec) return error(ec.message());
    return {};
  };
  LIRN_CO_CHECK(co_await runtime.blocking(std::move(make_store)));
  // Tidying runs before any install of this call starts.
  auto tidy = [store] { remove_abandoned_staging(store); };
  co_await runtime.blocking(std::move(tidy));

  Client client(runtime);
  auto listing = co_await fetch_listing(client, base_url + "/packages");
  if (!listing) co_return std::move(listing).take_error();
  lirn::log::debug(kTarget, "Found plugins to process: {}", debug_string(*listing));

  for (const auto& entry : *listing) {
    // Only "dir" entries of the listing are packages.
    if (entry.item_type != "dir") continue;
    const std::string& name = entry.name;
    // A name that fails this test skips the presence check and reaches
    // download_and_install_plugin, which rejects it; that failure is then logged.
    if (is_plain_folder_name(name)) {
      auto present = [manifest = store / name / "package.json"] {
        std::error_code ec;
        return fs::exists(manifest, ec);
      };
      // exists with an error code answers false on error, so an unreadable entry is fetched again
      // rather than skipped.
      if (co_await runtime.blocking(std::move(present))) {
        lirn::log::info(kTarget, "Plugin {} already exists, skipping.", lirn::log::escaped(name));
        continue;
      }
    }
    Status installed = co_await download_and_install_plugin(client, base_url, name, store);
    // A failing package is logged and the loop goes on, so the call still succeeds.
    if (!installed)
      lirn::log::error(kTarget, "Failed to download and install plugin {}: {}", lirn::log::escaped(name),
                       lirn::log::escaped(installed.error()));
  }
  co_return Status{};
}

}  // namespace lirn_lib::plugins
