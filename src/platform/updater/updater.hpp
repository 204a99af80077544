#pragma once
// The updater: checks the manifest, downloads the release archive with progress, verifies its
// minisign signature and only then replaces the application tree. Error texts say which of
// the network, the manifest, the signature or the installation failed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/extract.hpp"
#include "platform/http/client.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/updater/minisign.hpp"

namespace lirn::platform::updater {

inline constexpr std::string_view kNetworkError = "Could not reach the update server: ";
inline constexpr std::string_view kManifestError = "The update manifest is not valid: ";
inline constexpr std::string_view kNoPlatformError = "The update manifest has no release for ";
inline constexpr std::string_view kSignatureError = "The update's signature is not valid: ";
inline constexpr std::string_view kDownloadError = "The update could not be downloaded: ";
inline constexpr std::string_view kInstallError = "The update could not be installed: ";

struct Settings {
  std::string manifest_url;
  PublicKey key;
  std::string current_version;
  /// Whether `candidate` is newer than `current`; an error when `candidate` is no version.
  std::function<Result<bool>(std::string_view candidate, std::string_view current)> is_newer;
  /// The installed application tree and its executable's file name within it.
  std::filesystem::path tree;
  std::string executable_name;
  std::chrono::milliseconds manifest_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds download_timeout = std::chrono::minutes(30);
  std::uint64_t max_archive_bytes = 2ull << 30;
};

struct Update {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  std::string url;
  Signature signature;
  archive::Format format = archive::Format::tar_xz;
};

struct DownloadEvent {
  enum class Kind { started, progress, finished } kind;
  std::optional<std::uint64_t> content_length;  // started: from Content-Length, if sent
  std::uint64_t chunk_length = 0;               // progress
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  Updater(http::Client& client, Settings settings);

  /// The newer release, or nothing when the manifest's version is not newer.
  Task<Result<std::optional<Update>>> check();

  /// Downloads beside the tree, verifies, replaces the tree. Events come from the blocking
  /// pool; progress pieces add up to the bytes received.
  Task<Status> download_and_install(Update update, DownloadListener listener);

  const Settings& settings() const noexcept { return settings_; }

 private:
  http::Client& client_;
  Settings settings_;
};

}  // namespace lirn::platform::updater
