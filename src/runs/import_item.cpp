/*
 * Carries one file from path to item in two stages: the extension check, read and row building
 * produce a PreparedFile without touching the database, and settle_file later writes its log lines
 * and answers its outcome from that file and the insert's error. importable_extension and
 * is_importable apply the same extension rule, the first also recording the skip line.
 */
#include "runs/import_item.hpp"

#include <nlohmann/json.hpp>

#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"
#include "runs/import_paths.hpp"

namespace lirn_lib::runs {

namespace {

// File import belongs to the `add_files` command, whose lines go under the command module's
// target.
constexpr std::string_view kTarget = "lirn_lib::commands";

// Only the skip line is set; shown stays empty.
PreparedFile skipped(std::string line) {
  PreparedFile p;
  p.kind = PreparedFile::Kind::skipped;
  p.skip_line = std::move(line);
  return p;
}

}  // namespace

// prepare_file binds $2 as a null uuid, so these items have no collection; both timestamps come
// from the server.
const char* const kInsertItem =
    "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";

std::string shown_path(std::string_view path) { return lirn::platform::to_valid_utf8(path); }

std::optional<std::string> importable_extension(const std::string& path, PreparedFile& skip) {
  auto ext = file_extension(path);
  // A name whose extension is not valid UTF-8 gets this same line, since file_extension answers
  // none for it too; a name ending in a dot has an empty extension and takes the unsupported line
  // with "()".
  if (!ext) {
    skip = skipped(fmt::format("Skipping file without extension: {}", shown_path(path)));
    return std::nullopt;
  }
  std::string lower = lirn::platform::to_lower_unicode(*ext);
  if (is_supported_extension(lower)) return lower;
  skip = skipped(fmt::format("Skipping unsupported file type: {} ({})", shown_path(path), lower));
  return std::nullopt;
}

// Must answer as importable_extension does: the folder read-ahead reads only the files this
// accepts, and the later pass prepares them with the other.
bool is_importable(const std::string& path) {
  auto ext = file_extension(path);
  return ext && is_supported_extension(lirn::platform::to_lower_unicode(*ext));
}

Result<std::string> read_import_text(const std::string& path) {
  auto text = lirn::platform::fs::read_text_file(path);
  if (!text) return lirn::platform::errorf("Failed to read file: {}", text.error());
  return text;
}

PreparedFile prepare_file(const std::string& path, const std::string& lower,
                          Result<std::string> text) {
  PreparedFile p;
  p.shown = shown_path(path);
  // A read failure leaves error_line empty, so settle_file returns the error without writing an
  // error-level line.
  if (!text) {
    p.kind = PreparedFile::Kind::failed;
    p.error = text.error();
    return p;
  }
  std::string content = std::move(text).value();
  // Text parameters travel as C strings, so a NUL would cut the content short without a
  // word; the server refuses NUL in text, so answer as it does.
  if (content.find('\0') != std::string::npos) {
    std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
    p.kind = PreparedFile::Kind::failed;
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
  p.kind = PreparedFile::Kind::insert;
  p.bytes = content.size();
  // A fresh v4 id each time, so importing the same file twice gives two items.
  p.params = {db::uuid(lirn::platform::Uuid::v4().str()), db::null(db::Type::uuid),
              db::Param{db::Type::text, std::move(content)}, db::jsonb(meta)};
  return p;
}

Result<FileOutcome> settle_file(const PreparedFile& p, const std::optional<std::string>& db_error) {
  switch (p.kind) {
    case PreparedFile::Kind::skipped:
      lirn::log::write(lirn::log::Level::info, kTarget, lirn::log::escaped(p.skip_line));
      return FileOutcome::skipped;
    case PreparedFile::Kind::failed:
      if (!p.error_line.empty())
        lirn::log::write(lirn::log::Level::error, kTarget, lirn::log::escaped(p.error_line));
      return lirn::platform::error(p.error);
    case PreparedFile::Kind::insert:
      break;
  }
  // Only an insert gets here; the switch has returned for every other kind.
  if (db_error) {
    lirn::log::error(kTarget, "Failed to insert item for file {}: {}", lirn::log::escaped(p.shown),
                     lirn::log::escaped(*db_error));
    return lirn::platform::errorf("Database error: {}", *db_error);
  }
  lirn::log::info(kTarget, "Successfully created item for file: {}", lirn::log::escaped(p.shown));
  return FileOutcome::imported;
}

}  // namespace lirn_lib::runs
