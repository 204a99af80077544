#include "utils/install_settings.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/fs/file.hpp"

namespace lirn_lib::utils {
namespace fs = std::filesystem;
using lirn::platform::Result;

namespace {

constexpr const char* kFileName = "installation.json";

bool all_of(const std::string& s, std::size_t n, const char* alphabet) {
  return s.size() == n && s.find_first_not_of(alphabet) == std::string::npos;
}

bool valid(const InstallSettings& s) {
  return all_of(s.db_password, 8, "abcdefghijklmnopqrstuvwxyz") &&
         all_of(s.jwt_secret, 38, "0123456789abcdef");
}

InstallSettings generate() {
  InstallSettings s;
  for (int i = 0; i < 8; ++i) s.db_password.push_back(static_cast<char>('a' + randombytes_uniform(26)));
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 38; ++i) s.jwt_secret.push_back(kHex[randombytes_uniform(16)]);
  return s;
}

Result<std::string> read_all(const std::string& path) {
  auto text = lirn::platform::fs::read_file(path);
  if (!text) return lirn::platform::errorf("Failed to read {}: {}", path, text.error());
  return text;
}

Result<InstallSettings> parse(const std::string& path, const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  InstallSettings s;
  if (j.is_object() && j.value("db_password", nlohmann::json()).is_string() &&
      j.value("jwt_secret", nlohmann::json()).is_string()) {
    s.db_password = j["db_password"].get<std::string>();
    s.jwt_secret = j["jwt_secret"].get<std::string>();
  }
  // A damaged file is never replaced: the cluster already holds its password.
  if (!valid(s)) return lirn::platform::errorf("The installation settings in {} are damaged", path);
  return s;
}

// Written to a private temporary file, then linked into place: link() refuses to replace,
// so a racing creator's file wins and both read the same values.
Result<InstallSettings> create(const std::string& dir, const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::path partial;
    for (const auto& part : fs::path(dir)) {
      partial /= part;
      if (!fs::is_directory(partial, ec)) ::mkdir(partial.c_str(), 0777);
    }
  }
  InstallSettings s = generate();
  std::string body = nlohmann::json{{"db_password", s.db_password}, {"jwt_secret", s.jwt_secret}}.dump();
  // Mode 0600, on disk before it is linked; the temporary name goes when `tmp` is dropped.
  auto tmp = lirn::platform::fs::TempFile::create(dir, ".installation-", body,
                                                  lirn::platform::fs::TempFile::Sync::yes);
  if (!tmp)
    return lirn::platform::errorf("Failed to create the installation settings in {}: {}", dir, tmp.error());
  if (::link(tmp->path().c_str(), path.c_str()) == 0) return s;
  if (errno != EEXIST)
    return lirn::platform::errorf("Failed to store the installation settings at {}: {}", path,
                                  lirn::platform::fs::system_error_text(errno));
  auto text = read_all(path);
  if (!text) return std::move(text).take_error();
  return parse(path, *text);
}

}  // namespace

std::string install_settings_path(const std::string& data_dir) {
  return (fs::path(data_dir) / kFileName).string();
}

Result<InstallSettings> install_settings(const std::string& data_dir) {
  // Two locks: the cache's, held only to look up or insert, so a reader never waits behind
  // a creator's mkdir and fsync; and the creators', so racing creators make one file.
  static std::mutex cache_m;
  static std::map<std::string, InstallSettings> cache;
  static std::mutex create_m;
  auto cached = [&]() -> std::optional<InstallSettings> {
    std::lock_guard lk(cache_m);
    if (auto it = cache.find(data_dir); it != cache.end()) return it->second;
    return std::nullopt;
  };
  auto remember = [&](const InstallSettings& s) {
    std::lock_guard lk(cache_m);
    cache.emplace(data_dir, s);
  };
  if (auto hit = cached()) return *hit;
  if (sodium_init() < 0) return lirn::platform::error("The random number generator is not available");

  const std::string path = install_settings_path(data_dir);
  auto read_existing = [&]() -> std::optional<Result<InstallSettings>> {
    struct stat st {};
    // The file appears complete (it is linked into place), so it is read without a lock.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    auto text = read_all(path);
    if (!text) return Result<InstallSettings>(std::move(text).take_error());
    return parse(path, *text);
  };
  if (auto existing = read_existing()) {
    if (*existing) remember(**existing);
    return std::move(*existing);
  }
  std::lock_guard lk(create_m);
  if (auto hit = cached()) return *hit;
  Result<InstallSettings> loaded = create(data_dir, path);
  if (loaded) remember(*loaded);
  return loaded;
}

}  // namespace lirn_lib::utils
