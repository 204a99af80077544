/*
 * Checks for updates and installs them. check fetches the manifest, compares versions, and
 * validates the archive address and signing key id of the platform release without downloading
 * anything. download_and_install runs one job on the runtime's blocking pool. The job downloads
 * the archive into a temporary file beside the installed tree while reporting progress, syncs it,
 * and verifies its minisign signature against the configured key. Only after that does it replace
 * the tree. Each error is prefixed by the stage that failed.
 */
#include "platform/updater/updater.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/tree.hpp"

namespace lirn::platform::updater {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "lirn::platform::updater";
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// Plain concatenation, so any separator must already end the prefix.
Error with(std::string_view prefix, std::string_view cause) {
  return error(std::string(prefix) + std::string(cause));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Result<archive::Format> format_of(std::string_view url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return errorf("the archive address \"{}\" is not http or https", url);
  // The query and fragment are cut before the suffix test, so a path ending in .zip followed by
  // ?x=1 still counts as a zip.
  auto path = url.substr(0, url.find_first_of("?#"));
  if (ends_with(path, ".tar.xz")) return archive::Format::tar_xz;
  if (ends_with(path, ".zip")) return archive::Format::zip;
  return errorf("the archive address \"{}\" names neither a .tar.xz nor a .zip file", url);
}

std::optional<std::uint64_t> content_length(const http::Response& head) {
  auto v = head.header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole header must be digits: "12abc", a sign, or a value too large for 64 bits yields
  // nothing.
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

// The downloaded archive, removed when dropped.
struct Download {
  stdfs::path path;
  fs::UniqueFd fd;
  ~Download() {
    // Removes the file on every return path, including success, since the archive is needed only
    // until the tree is replaced.
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Updater::Updater(http::Client& client, Settings settings)
    : client_(client), settings_(std::move(settings)) {}

Task<Result<std::optional<Update>>> Updater::check() {
  http::Request request;
  request.url = settings_.manifest_url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = settings_.manifest_timeout;
  // The connect timeout never exceeds the whole manifest timeout.
  request.connect_timeout = std::min(settings_.manifest_timeout, request.connect_timeout);
  // Manifest bodies are capped at 1 MiB.
  request.max_body_bytes = 1 << 20;
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return with(kNetworkError, response.error());
  if (auto s = http::check_status(*response); !s) co_return with(kNetworkError, s.error());

  auto manifest = parse_manifest(response->body);
  if (!manifest) co_return with(kManifestError, manifest.error());
  auto newer = settings_.is_newer(manifest->version, settings_.current_version);
  if (!newer) co_return with(kManifestError, newer.error());
  // A version that is not newer is a successful check with no update, reported as an empty
  // optional.
  if (!*newer) co_return std::optional<Update>{};

  // A missing platform entry is an error only once the version is known to be newer.
  if (!manifest->release) co_return error(std::string(kNoPlatformError) + std::string(kPlatform));
  auto format = format_of(manifest->release->url);
  if (!format) co_return with(kManifestError, format.error());
  auto signature = parse_signature(manifest->release->signature);
  if (!signature) co_return with(kSignatureError, signature.error());
  // Key ids are compared now, so a wrong key is reported before any download; the signature itself
  // is checked after downloading.
  if (signature->key_id != settings_.key.key_id)
    co_return errorf("{}it was made with key {}, not with the configured key {}", kSignatureError,
                     key_id_hex(signature->key_id), key_id_hex(settings_.key.key_id));

  Update u;
  u.version = manifest->version;
  u.current_version = settings_.current_version;
  u.notes = std::move(manifest->notes);
  u.date = std::move(manifest->date);
  u.url = std::move(manifest->release->url);
  u.signature = std::move(*signature);
  u.format = *format;
  co_return std::optional<Update>{std::move(u)};
}

Task<Status> Updater::download_and_install(Update update, DownloadListener listener) {
  // Settings are copied into the job, which runs on a pool thread after this coroutine suspends.
  const Settings settings = settings_;
  auto job = [this, settings, update = std::move(update),
              listener = std::move(listener)]() -> Status {
    if (settings.tree.empty())
      return with(kInstallError,
                  "this copy was not installed by the install rules, so it cannot replace itself");
    // The archive goes beside the tree: same file system as the unpacked copy, and nothing
    // of the tree is touched before the signature holds.
    Download dl;
    std::string templ =
        (settings.tree.parent_path() / ("." + settings.tree.filename().string() + ".download-XXXXXX"))
            .string();
    // mkstemp replaces the XXXXXX in templ in place and opens the file, so templ then holds the
    // real name.
    const int raw = ::mkstemp(templ.data());
    if (raw < 0)
      return with(kInstallError, fmt::format("no file could be made beside {}: {}",
                                             settings.tree.string(),
                                             fs::system_error_text(errno)));
    dl.path = templ;
    dl.fd.reset(raw);

    std::uint64_t pending = 0;
    bool started = false;
    auto last = std::chrono::steady_clock::now();
    // Progress is batched: flush reports the bytes gathered since the last event and restarts the
    // interval. With 16 KiB chunks arriving every 10 ms, every fifth chunk sends one event of 80
    // KiB.
    auto flush = [&] {
      if (pending == 0) return;
      listener(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, pending});
      pending = 0;
      last = std::chrono::steady_clock::now();
    };

    http::Request request;
    request.url = update.url;
    request.timeout = settings.download_timeout;
    request.max_body_bytes = settings.max_archive_bytes;
    // Checking the status here rejects an error response before any of its body reaches the file.
    request.on_body_start = [&](const http::Response& head) -> Status {
      LIRN_CHECK(http::check_status(head));
      started = true;
      listener(DownloadEvent{DownloadEvent::Kind::started, content_length(head), 0});
      return {};
    };
    http::BodySink sink = [&](std::string_view chunk) -> Status {
      LIRN_CHECK(fs::write_all(dl.fd.get(), chunk));
      pending += chunk.size();
      if (std::chrono::steady_clock::now() - last >= kProgressInterval) flush();
      return {};
    };
    auto response = client_.perform(request, &sink);
    if (!response) return with(kDownloadError, response.error());
    if (auto s = http::check_status(*response); !s) return with(kDownloadError, s.error());
    // If the body-start hook never ran, started is sent here, so a successful download reports
    // started exactly once before finished.
    if (!started) listener(DownloadEvent{DownloadEvent::Kind::started, content_length(*response), 0});
    flush();
    listener(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});
    // The data is forced to disk before it is verified and unpacked.
    if (::fsync(dl.fd.get()) != 0)
      return with(kInstallError, fmt::format("the download could not be written: {}",
                                             fs::system_error_text(errno)));

    // Verification reads the file back by path, so it checks the bytes that are on disk.
    if (auto v = verify_file(settings.key, update.signature, dl.path); !v)
      return with(kSignatureError, v.error());
    log::info(kTarget, "update {} downloaded and verified", update.version);
    if (auto r = replace_tree(dl.path, update.format, settings.tree, settings.executable_name); !r)
      return with(kInstallError, r.error());
    return {};
  };
  // blocking runs the job on the pool and resumes this coroutine on its own executor with the
  // job's Status.
  co_return co_await client_.runtime().blocking(std::move(job));
}

}  // namespace lirn::platform::updater
