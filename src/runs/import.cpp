/*
 * Imports dropped files as items, either one file or every regular file listed directly in a
 * folder. Listing and file reads run on the runtime's blocking pool, and the import_item helpers
 * check extensions, build rows and settle outcomes; only a prepared insert reaches the database. A
 * folder's files are read ahead in batches and handed to a FolderPipeline in listing order, and
 * the pipeline is finished before the folder's result is returned.
 */
#include "runs/import.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "runs/folder_pipeline.hpp"
#include "runs/import_item.hpp"

namespace lirn_lib::runs {

namespace {

// Adds a separator only when the folder is non-empty and lacks one: "a" and "b" give "a/b", "a/"
// and "b" give "a/b", "" and "b" give "b".
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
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
  auto names = lirn::platform::fs::list_directory(folder);
  if (!names) return lirn::platform::errorf("Failed to read directory: {}", names.error());
  Listing listing;
  if (names->entry_error)
    listing.entry_error = "Failed to read directory entry: " + *names->entry_error;
  for (auto& name : names->names) {
    std::string path = join(folder, name);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as a file, while a failed
    // stat marks the entry as not a file and it is dropped below.
    bool is_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    listing.entries.push_back({std::move(path), is_file});
  }
  return listing;
}

// Files of a folder are read ahead in small batches, so a folder of many small files does
// not pay a trip to the blocking pool for each one.
constexpr std::size_t kBatchFiles = 64;
// 8 << 20 is 8 MiB.
constexpr std::size_t kBatchBytes = 8u << 20;

}  // namespace

Task<Result<FileOutcome>> process_single_file(std::string path,
                                              std::shared_ptr<db::Pool> pool) {
  PreparedFile p;
  // On a missing or unsupported extension p already holds the skip, and the file is never read.
  auto lower = importable_extension(path, p);
  if (lower) {
    auto read = [path]() { return read_import_text(path); };
    auto text = co_await pool->runtime().blocking(std::move(read));
    p = prepare_file(path, *lower, std::move(text));
  }
  std::optional<std::string> db_error;
  // Skipped and failed files reach settle_file without a database call.
  if (p.kind == PreparedFile::Kind::insert) {
    auto inserted = co_await pool->execute(kInsertItem, std::move(p.params));
    if (!inserted) db_error = inserted.error();
  }
  co_return settle_file(p, db_error);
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
  FolderPipeline pipeline(pool, out);
  // next advances by the number of texts that came back, not by the batch size, because the
  // read-ahead may stop at the byte cap: with 3 MiB files the first batch reads three (9 MiB), the
  // fourth sees the cap, and the next batch starts at the fourth file.
  for (std::size_t next = 0; next < files.size();) {
    std::size_t end = std::min(files.size(), next + kBatchFiles);
    std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(next),
                                   files.begin() + static_cast<std::ptrdiff_t>(end));
    // Only supported files are read; a batch stops early once it holds enough bytes.
    auto read_ahead = [batch]() {
      std::vector<std::optional<Result<std::string>>> texts;
      std::size_t bytes = 0;
      for (const auto& path : batch) {
        // Checked before each read, so the first file of a batch is always read whatever its size
        // and every batch makes progress.
        if (bytes >= kBatchBytes) break;
        if (!is_importable(path)) {
          texts.emplace_back(std::nullopt);
          continue;
        }
        texts.emplace_back(read_import_text(path));
        if (*texts.back()) bytes += texts.back()->value().size();
      }
      return texts;
    };
    auto texts = co_await pool->runtime().blocking(std::move(read_ahead));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& path = batch[i];
      PreparedFile p;
      auto lower = importable_extension(path, p);
      if (lower) {
        if (!texts[i]) {
          auto read = [path]() { return read_import_text(path); };
          texts[i].emplace(co_await pool->runtime().blocking(std::move(read)));
        }
        p = prepare_file(path, *lower, std::move(*texts[i]));
      }
      co_await pipeline.add(shown_path(path), std::move(p));
    }
    next += texts.size();
  }
  co_await pipeline.finish();
  // The entry error is returned in place of the counts, though the files listed before it were
  // processed.
  if (listing->entry_error) co_return lirn::platform::error(*listing->entry_error);
  co_return out;
}

}  // namespace lirn_lib::runs
