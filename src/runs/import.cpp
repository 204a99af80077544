#include "runs/import.hpp"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>

#include <nlohmann/json.hpp>

#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace lirn_lib::commands {
namespace db = lirn::platform::db;
using lirn::platform::Result;
using lirn::platform::Task;

namespace {

using lirn::platform::fs::system_error_text;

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

std::string display(std::string_view path) { return lirn::platform::to_valid_utf8(path); }

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<std::string> read_text(const std::string& path) {
  auto text = lirn::platform::fs::read_text_file(path);
  if (!text) return lirn::platform::errorf("Failed to read file: {}", text.error());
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
  if (!dir) return lirn::platform::errorf("Failed to read directory: {}", system_error_text(errno));
  Listing listing;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0)
        listing.entry_error = "Failed to read directory entry: " + system_error_text(errno);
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

constexpr const char* kInsert =
    "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
// A row sent again after a lost connection may have been committed before the loss: the
// row already there under its id with the same content is the row itself, imported once.
constexpr const char* kInsertAgain =
    "WITH ins AS (INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT (id) DO NOTHING RETURNING 1) "
    "SELECT EXISTS (SELECT 1 FROM ins) OR EXISTS (SELECT 1 FROM items WHERE id = $1 "
    "AND collection_id IS NOT DISTINCT FROM $2 AND content = $3 AND meta = $4)";
constexpr const char* kDuplicateId = "duplicate key value violates unique constraint \"items_pkey\"";

// What one file comes to before the database is asked. Its log lines are written only when
// it is settled, so a folder's lines keep the order of its files.
struct Prepared {
  enum class Kind { skipped, failed, insert };
  Kind kind = Kind::skipped;
  std::string shown;               // the path as logs show it
  std::string skip_line;           // skipped: the info line
  std::string error;               // failed: the answer's text
  std::string error_line;          // failed: an error-level line, when there is one
  std::vector<db::Param> params;   // insert: the row, kept until answered
  std::size_t bytes = 0;           // insert: the content's size
};

Prepared skipped(std::string line) {
  Prepared p;
  p.kind = Prepared::Kind::skipped;
  p.skip_line = std::move(line);
  return p;
}

// The supported, lower-cased extension of `path`, or the skip (with its line).
std::optional<std::string> importable_extension(const std::string& path, Prepared& skip) {
  auto ext = file_extension(path);
  if (!ext) {
    skip = skipped(fmt::format("Skipping file without extension: {}", display(path)));
    return std::nullopt;
  }
  std::string lower = to_lower_unicode(*ext);
  for (auto s : kSupported)
    if (s == lower) return lower;
  skip = skipped(fmt::format("Skipping unsupported file type: {} ({})", display(path), lower));
  return std::nullopt;
}

bool supported(const std::string& path) {
  auto ext = file_extension(path);
  if (!ext) return false;
  std::string lower = to_lower_unicode(*ext);
  return std::find(kSupported.begin(), kSupported.end(), lower) != kSupported.end();
}

// A file with a supported extension once its text has been read: the row to insert, or the
// failure.
Prepared prepare(const std::string& path, const std::string& lower, Result<std::string> text) {
  Prepared p;
  p.shown = display(path);
  if (!text) {
    p.kind = Prepared::Kind::failed;
    p.error = text.error();
    return p;
  }
  std::string content = std::move(text).value();
  // Text parameters travel as C strings, so a NUL would cut the content short without a
  // word; the server refuses NUL in text, so answer as it does.
  if (content.find('\0') != std::string::npos) {
    std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
    p.kind = Prepared::Kind::failed;
    p.error_line = fmt::format("Failed to insert item for file {}: {}", p.shown, refused);
    p.error = "Database error: " + refused;
    return p;
  }
  auto name = last_component(path);
  nlohmann::json meta = {
      {"file_name", name && lirn::platform::is_valid_utf8(*name) ? std::string(*name)
                                                                  : std::string("unknown")},
      {"file_path", p.shown},
      {"file_extension", lower},
      {"file_size", static_cast<std::uint64_t>(content.size())},
      {"source", "add_files_command"},
  };
  p.kind = Prepared::Kind::insert;
  p.bytes = content.size();
  p.params = {db::uuid(lirn::platform::Uuid::v4().str()), db::null(db::Type::uuid),
              db::Param{db::Type::text, std::move(content)}, db::jsonb(meta)};
  return p;
}

// Writes the file's log lines and answers its outcome; `db_error` is the insert's failure.
Result<FileOutcome> settle(const Prepared& p, const std::optional<std::string>& db_error) {
  switch (p.kind) {
    case Prepared::Kind::skipped:
      lirn::log::write(lirn::log::Level::info, kTarget, p.skip_line);
      return FileOutcome::skipped;
    case Prepared::Kind::failed:
      if (!p.error_line.empty()) lirn::log::write(lirn::log::Level::error, kTarget, p.error_line);
      return lirn::platform::error(p.error);
    case Prepared::Kind::insert:
      break;
  }
  if (db_error) {
    lirn::log::error(kTarget, "Failed to insert item for file {}: {}", lirn::log::escaped(p.shown),
                     lirn::log::escaped(*db_error));
    return lirn::platform::errorf("Database error: {}", *db_error);
  }
  lirn::log::info(kTarget, "Successfully created item for file: {}", lirn::log::escaped(p.shown));
  return FileOutcome::imported;
}

// The inserts of one folder, in file order, each its own statement on one pooled connection
// in pipeline mode: the next row goes out while the server still works on the ones before,
// and a failing row leaves the others alone. Files are settled (logged and counted) in their
// order as the answers come back.
class FolderImport {
 public:
  FolderImport(std::shared_ptr<db::Pool> pool, DirectoryOutcome& out)
      : pool_(std::move(pool)), out_(out) {}

  Task<void> add(std::string path, Prepared p) {
    bool insert = p.kind == Prepared::Kind::insert;
    slots_.push_back(Slot{std::move(path), std::move(p), std::nullopt, false});
    if (insert) {
      unsent_.push_back(&slots_.back());
      co_await pump(false);
    }
    settle_front();
  }

  /// Waits for every answer and hands the connection back.
  Task<void> finish() {
    co_await pump(true);
    settle_front();
    if (conn_ && !(*conn_)->exit_pipeline()) conn_->discard();
    conn_.reset();
  }

 private:
  struct Slot {
    std::string path;  // as the error list shows it
    Prepared prep;
    std::optional<std::string> db_error;
    bool answered;
    bool again = false;  // sent again after a lost connection
  };

  // Enough rows in flight to keep the server busy between our turns; a bound on their bytes
  // keeps the client's send buffer small for large files.
  static constexpr std::size_t kDepth = 32;
  static constexpr std::size_t kBytes = 4u << 20;

  bool room() const {
    return in_flight_.empty() || (in_flight_.size() < kDepth && bytes_ < kBytes);
  }

  void answer(Slot* s, std::optional<std::string> db_error) {
    s->answered = true;
    s->db_error = std::move(db_error);
    s->prep.params.clear();
  }

  // The connection broke before the oldest unanswered row's commit was confirmed (or while
  // the row was being sent): that row fails with the error, as a lone statement would have.
  // The server runs a pipeline's statements one after the other, so the rows behind it were
  // never run; they go out again on a fresh connection.
  void lost(std::string error) {
    Slot* victim;
    if (!in_flight_.empty()) {
      victim = in_flight_.front();
      in_flight_.pop_front();
    } else {
      victim = unsent_.front();
      unsent_.pop_front();
    }
    answer(victim, std::move(error));
    for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it) {
      (*it)->again = true;
      unsent_.push_front(*it);
    }
    in_flight_.clear();
    bytes_ = 0;
    conn_.reset();  // broken: the pool closes it
  }

  // Sends what waits while there is room and reads answers when there is none (or, with
  // `drain`, until none is outstanding).
  Task<void> pump(bool drain) {
    for (;;) {
      // The connection broke while sending: its answers tell which rows got through.
      bool stalled = false;
      while (!stalled && !unsent_.empty() && room()) {
        Slot* s = unsent_.front();
        if (!conn_) {
          auto c = co_await pool_->acquire();
          if (!c) {
            unsent_.pop_front();
            answer(s, c.error());
            continue;
          }
          conn_.emplace(std::move(c).value());
          sent_on_conn_ = 0;
          auto entered = (*conn_)->enter_pipeline();
          if (!entered) {
            conn_->discard();
            conn_.reset();
            unsent_.pop_front();
            answer(s, entered.error());
            continue;
          }
        }
        auto sent = (*conn_)->send_pipelined(s->again ? kInsertAgain : kInsert, s->prep.params);
        if (!sent) {
          if (!(*conn_)->broken()) {
            unsent_.pop_front();
            answer(s, sent.error());
          } else if (!in_flight_.empty()) {
            stalled = true;
          } else if (sent_on_conn_ > 0) {
            conn_.reset();  // it died while idle; the pool's hand-out would have noticed
          } else {
            lost(sent.error());
          }
          continue;
        }
        ++sent_on_conn_;
        unsent_.pop_front();
        in_flight_.push_back(s);
        bytes_ += s->prep.bytes;
      }
      if (!stalled && conn_ && !in_flight_.empty()) {
        auto flushed = co_await (*conn_)->flush_pipeline();
        if (!flushed) stalled = true;
      }
      if (in_flight_.empty()) {
        if (unsent_.empty()) co_return;
        continue;  // room again, after a lost connection
      }
      if (!stalled && unsent_.empty() && !drain) co_return;
      Slot* s = in_flight_.front();
      auto r = co_await (*conn_)->next_pipelined();
      if (r) {
        in_flight_.pop_front();
        bytes_ -= s->prep.bytes;
        bool fresh = !s->again || (r->size() == 1 && r->boolean(0, 0));
        answer(s, fresh ? std::nullopt : std::optional<std::string>(kDuplicateId));
      } else if ((*conn_)->broken()) {
        lost(r.error());
      } else {
        in_flight_.pop_front();
        bytes_ -= s->prep.bytes;
        answer(s, r.error());
      }
      settle_front();
    }
  }

  // Settles files from the front for as long as their outcome is known.
  void settle_front() {
    while (!slots_.empty()) {
      Slot& s = slots_.front();
      if (s.prep.kind == Prepared::Kind::insert && !s.answered) return;
      auto one = settle(s.prep, s.db_error);
      if (!one)
        out_.errors.push_back(s.path + ": " + one.error());
      else if (*one == FileOutcome::imported)
        ++out_.processed;
      else
        ++out_.skipped;
      slots_.pop_front();
    }
  }

  std::shared_ptr<db::Pool> pool_;
  DirectoryOutcome& out_;
  std::deque<Slot> slots_;  // files not yet settled, in order (references stay valid)
  std::deque<Slot*> unsent_;
  std::deque<Slot*> in_flight_;
  std::size_t bytes_ = 0;
  std::optional<db::PooledConnection> conn_;
  std::size_t sent_on_conn_ = 0;
};

// Files of a folder are read ahead in small batches, so a folder of many small files does
// not pay a trip to the blocking pool for each one.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchBytes = 8u << 20;

}  // namespace

Task<Result<FileOutcome>> process_single_file(std::string path,
                                              std::shared_ptr<db::Pool> pool) {
  Prepared p;
  auto lower = importable_extension(path, p);
  if (lower) {
    auto read = [path]() { return read_text(path); };
    auto text = co_await pool->runtime().blocking(std::move(read));
    p = prepare(path, *lower, std::move(text));
  }
  std::optional<std::string> db_error;
  if (p.kind == Prepared::Kind::insert) {
    auto inserted = co_await pool->execute(kInsert, std::move(p.params));
    if (!inserted) db_error = inserted.error();
  }
  co_return settle(p, db_error);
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
  FolderImport import(pool, out);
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
      Prepared p;
      auto lower = importable_extension(path, p);
      if (lower) {
        if (!texts[i]) {
          auto read = [path]() { return read_text(path); };
          texts[i].emplace(co_await pool->runtime().blocking(std::move(read)));
        }
        p = prepare(path, *lower, std::move(*texts[i]));
      }
      co_await import.add(display(path), std::move(p));
    }
    next += texts.size();
  }
  co_await import.finish();
  if (listing->entry_error) co_return lirn::platform::error(*listing->entry_error);
  co_return out;
}

}  // namespace lirn_lib::commands
