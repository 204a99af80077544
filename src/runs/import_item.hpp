#pragma once
// One dropped file on its way to an item: what it comes to before the database is asked,
// and its log lines and outcome once the insert has answered.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/param.hpp"
#include "platform/result.hpp"
#include "runs/import.hpp"

namespace lirn_lib::runs {

/// The insert of one imported file's row.
extern const char* const kInsertItem;

/// A file before the database is asked. Its log lines are written only when it is settled,
/// so a folder's lines keep the order of its files.
struct PreparedFile {
  enum class Kind { skipped, failed, insert };
  Kind kind = Kind::skipped;
  std::string shown;               // the path as logs show it
  std::string skip_line;           // skipped: the info line
  std::string error;               // failed: the answer's text
  std::string error_line;          // failed: an error-level line, when there is one
  std::vector<lirn::platform::db::Param> params;  // insert: the row, kept until answered
  std::size_t bytes = 0;           // insert: the content's size
};

/// The path as logs and errors show it: invalid UTF-8 replaced.
std::string shown_path(std::string_view path);

/// The supported, lower-cased extension of `path`; otherwise `skip` becomes the skip with
/// its line.
std::optional<std::string> importable_extension(const std::string& path, PreparedFile& skip);
/// Whether `path` is imported for its extension.
bool is_importable(const std::string& path);

/// The file's whole text, or "Failed to read file: " and the reason.
lirn::platform::Result<std::string> read_import_text(const std::string& path);

/// A file with a supported extension once its text has been read: the row to insert, or
/// the failure.
PreparedFile prepare_file(const std::string& path, const std::string& lower,
                          lirn::platform::Result<std::string> text);

/// Writes the file's log lines and answers its outcome; `db_error` is the insert's failure.
lirn::platform::Result<FileOutcome> settle_file(const PreparedFile& p,
                                                const std::optional<std::string>& db_error);

}  // namespace lirn_lib::runs
