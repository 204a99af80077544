#pragma once
// Importing dropped text files as items: one file, or the regular files directly inside
// one folder. Both run on the runtime; file work goes to its blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::db {
class Pool;
}

namespace lirn_lib::commands {

enum class FileOutcome { imported, skipped };

struct DirectoryOutcome {
  std::uint32_t processed = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;
};

/// The extension of a path's last component: none without a dot, for a leading dot only,
/// or when it is not valid UTF-8; empty when the name ends in a dot.
std::optional<std::string> file_extension(std::string_view path);

/// Full Unicode lower-casing of UTF-8 text.
std::string to_lower_unicode(std::string_view text);

/// Imports one file as an item, or skips it for its extension. `path` is the path text as
/// shown in logs and errors.
lirn::platform::Task<lirn::platform::Result<FileOutcome>> process_single_file(
    std::string path, std::shared_ptr<lirn::platform::db::Pool> pool);

/// Imports the files directly inside `folder`; sub-folders are passed over. Its inserts go
/// out pipelined on one pooled connection, each its own statement, in file order.
lirn::platform::Task<lirn::platform::Result<DirectoryOutcome>> process_directory(
    std::string folder, std::shared_ptr<lirn::platform::db::Pool> pool);

}  // namespace lirn_lib::commands
