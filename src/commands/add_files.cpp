/*
 * Imports every given path under the app state's lock. Regular files and folders go to the run
 * importers, and the imported, skipped and failed entries are tallied into one summary answer.
 * Each path is checked with stat on the pool runtime's blocking threads, so the coroutine itself
 * never waits on the filesystem. A failing path is recorded and the loop moves on to the next.
 */
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "platform/db/pool.hpp"
#include "platform/debug_string.hpp"
#include "platform/log.hpp"
#include "runs/import.hpp"

namespace lirn_lib::commands {
namespace {

enum class PathKind { file, folder, missing };

PathKind path_kind(const std::string& path) {
  struct stat st {};
  // A failed stat, or anything that is neither a regular file nor a directory, counts as missing;
  // stat follows symlinks.
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  return PathKind::missing;
}

// The list as one log line: each text quoted the debug way, so a file name cannot forge
// further log lines.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += lirn::platform::debug_quoted(texts[i]);
  }
  out += "]";
  return out;
}

}  // namespace

Task<Answer> add_files(SharedAppState state, std::vector<std::string> paths) {
  // The lock is held for the whole import.
  auto guard = co_await state->lock();
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;

  std::uint32_t processed = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;
  for (auto& path : paths) {
    // The probe holds its own copy of the path for the blocking thread.
    auto probe = [path]() { return path_kind(path); };
    PathKind kind = co_await pool->runtime().blocking(std::move(probe));
    if (kind == PathKind::file) {
      auto one = co_await runs::process_single_file(path, pool);
      if (!one)
        errors.push_back(path + ": " + one.error());
      else if (*one == runs::FileOutcome::imported)
        ++processed;
      else
        ++skipped;
    } else if (kind == PathKind::folder) {
      auto folder = co_await runs::process_directory(path, pool);
      if (!folder) {
        errors.push_back(path + ": " + folder.error());
      } else {
        processed += folder->processed;
        skipped += folder->skipped;
        // A folder's own errors are moved in as they stand, while a single file's error gets its
        // path as prefix.
        for (auto& e : folder->errors) errors.push_back(std::move(e));
      }
    } else {
      errors.push_back(path + ": Path does not exist or is not accessible");
    }
  }

  std::string summary = fmt::format("Processed {} files, skipped {} files", processed, skipped);
  // Only the error count goes into the answer; the messages go to the log.
  if (!errors.empty()) {
    summary += fmt::format(", {} errors occurred", errors.size());
    lirn::log::info("lirn_lib::commands", "Errors during file processing: {}",
                    quoted_list(errors));
  }
  co_return Json(std::move(summary));
}

}  // namespace lirn_lib::commands
