#include "runs/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/db/pool.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace lirn_lib::commands {
namespace db = lirn::platform::db;
using lirn::platform::Result;
using lirn::platform::Task;

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

constexpr std::array<std::string_view, 18> kSupported = {
    "txt", "md", "json", "csv", "log", "yaml", "yml", "xml", "html",
    "js",  "ts", "py",   "rs",  "go",  "java", "cpp", "c",   "h"};

// The last component of a path; trailing separators and "." components do not count.
std::optional<std::string_view> last_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// Decodes valid UTF-8 into code points.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A UTF-8 character-type locale of its own, so lower-casing needs no global locale.
locale_t unicode_ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

std::string strerror_text(int err) { return std::strerror(err); }

std::string display(std::string_view path) { return lirn::platform::to_valid_utf8(path); }

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<std::string> read_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lirn::platform::errorf("Failed to read file: {}", strerror_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return lirn::platform::errorf("Failed to read file: {}", strerror_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!lirn::platform::is_valid_utf8(text))
    return lirn::platform::error("Failed to read file: stream did not contain valid UTF-8");
  return text;
}

struct Listing {
  struct Entry {
    std::string path;
    bool is_file;
  };
  std::vector<Entry> entries;
  // An entry that could not be read ends the folder after the entries before it.
  std::optional<std::string> entry_error;
};

Result<Listing> list_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return lirn::platform::errorf("Failed to read directory: {}", strerror_text(errno));
  Listing listing;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0)
        listing.entry_error = "Failed to read directory entry: " + strerror_text(errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join(folder, name);
    struct stat st {};
    bool is_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    listing.entries.push_back({std::move(path), is_file});
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

std::optional<std::string> file_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name->substr(dot + 1);
  if (!lirn::platform::is_valid_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

std::string to_lower_unicode(std::string_view text) {
  std::u32string cps = decode(text);
  locale_t loc = unicode_ctype();
  auto cased = [&](char32_t c) {
    return loc ? iswalpha_l(static_cast<wint_t>(c), loc) != 0
               : (c < 0x80 && std::isalpha(static_cast<int>(c)));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x130) {  // capital I with dot above keeps its dot
      out.append("i\xCC\x87");
      continue;
    }
    if (c == 0x3A3) {  // capital sigma ends a word as final sigma
      bool after_letter = i > 0 && cased(cps[i - 1]);
      bool before_letter = i + 1 < cps.size() && cased(cps[i + 1]);
      encode(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
      continue;
    }
    char32_t lower = c;
    if (loc)
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    else if (c >= 'A' && c <= 'Z')
      lower = c + 32;
    encode(lower, out);
  }
  return out;
}

namespace {

// The supported, lower-cased extension of `path`, or nothing (logged) when it is skipped.
std::optional<std::string> importable_extension(const std::string& path) {
  auto ext = file_extension(path);
  if (!ext) {
    lirn::log::info(kTarget, "Skipping file without extension: {}", display(path));
    return std::nullopt;
  }
  std::string lower = to_lower_unicode(*ext);
  for (auto s : kSupported)
    if (s == lower) return lower;
  lirn::log::info(kTarget, "Skipping unsupported file type: {} ({})", display(path), lower);
  return std::nullopt;
}

bool supported(const std::string& path) {
  auto ext = file_extension(path);
  if (!ext) return false;
  std::string lower = to_lower_unicode(*ext);
  return std::find(kSupported.begin(), kSupported.end(), lower) != kSupported.end();
}

// One file: `text` is its content when it was read ahead, otherwise it is read here.
Task<Result<FileOutcome>> import_file(std::string path, std::shared_ptr<db::Pool> pool,
                                      std::optional<Result<std::string>> text) {
  auto lower = importable_extension(path);
  if (!lower) co_return FileOutcome::skipped;
  std::string shown = display(path);
  if (!text) {
    auto read = [path]() { return read_text(path); };
    text.emplace(co_await pool->runtime().blocking(std::move(read)));
  }
  if (!*text) co_return std::move(*text).take_error();
  const std::string& content = **text;

  // Text parameters travel as C strings, so a NUL would cut the content short without a
  // word; the server refuses NUL in text, so answer as it does.
  if (content.find('\0') != std::string::npos) {
    std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
    lirn::log::error(kTarget, "Failed to insert item for file {}: {}", shown, refused);
    co_return lirn::platform::errorf("Database error: {}", refused);
  }
  auto name = last_component(path);
  nlohmann::json meta = {
      {"file_name", name && lirn::platform::is_valid_utf8(*name) ? std::string(*name)
                                                                  : std::string("unknown")},
      {"file_path", shown},
      {"file_extension", *lower},
      {"file_size", static_cast<std::uint64_t>(content.size())},
      {"source", "add_files_command"},
  };
  std::vector<db::Param> params{db::uuid(lirn::platform::Uuid::v4().str()),
                                db::null(db::Type::uuid), db::text(content), db::jsonb(meta)};
  auto inserted = co_await pool->execute(
      "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      std::move(params));
  if (!inserted) {
    lirn::log::error(kTarget, "Failed to insert item for file {}: {}", shown, inserted.error());
    co_return lirn::platform::errorf("Database error: {}", inserted.error());
  }
  lirn::log::info(kTarget, "Successfully created item for file: {}", shown);
  co_return FileOutcome::imported;
}

// Files of a folder are read ahead in small batches, so a folder of many small files does
// not pay a trip to the blocking pool for each one.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchBytes = 8u << 20;

}  // namespace

Task<Result<FileOutcome>> process_single_file(std::string path,
                                              std::shared_ptr<db::Pool> pool) {
  co_return co_await import_file(std::move(path), std::move(pool), std::nullopt);
}

Task<Result<DirectoryOutcome>> process_directory(std::string folder,
                                                 std::shared_ptr<db::Pool> pool) {
  auto list = [folder]() { return list_folder(folder); };
  auto listing = co_await pool->runtime().blocking(std::move(list));
  if (!listing) co_return std::move(listing).take_error();

  std::vector<std::string> files;
  for (auto& entry : listing->entries)
    if (entry.is_file) files.push_back(std::move(entry.path));

  DirectoryOutcome out;
  for (std::size_t next = 0; next < files.size();) {
    std::size_t end = std::min(files.size(), next + kBatchFiles);
    std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(next),
                                   files.begin() + static_cast<std::ptrdiff_t>(end));
    // Only supported files are read; a batch stops early once it holds enough bytes.
    auto read_ahead = [batch]() {
      std::vector<std::optional<Result<std::string>>> texts;
      std::size_t bytes = 0;
      for (const auto& path : batch) {
        if (bytes >= kBatchBytes) break;
        if (!supported(path)) {
          texts.emplace_back(std::nullopt);
          continue;
        }
        texts.emplace_back(read_text(path));
        if (*texts.back()) bytes += texts.back()->value().size();
      }
      return texts;
    };
    auto texts = co_await pool->runtime().blocking(std::move(read_ahead));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& path = batch[i];
      auto one = co_await import_file(path, pool, std::move(texts[i]));
      if (!one)
        out.errors.push_back(display(path) + ": " + one.error());
      else if (*one == FileOutcome::imported)
        ++out.processed;
      else
        ++out.skipped;
    }
    next += texts.size();
  }
  if (listing->entry_error) co_return lirn::platform::error(*listing->entry_error);
  co_return out;
}

}  // namespace lirn_lib::commands
