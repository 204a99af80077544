#pragma once
// Importing dropped text files as items (the `add_files` command's operations): one file,
// or the regular files directly inside one folder. Both run on the runtime; file work goes
// to its blocking pool.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::db {
class Pool;
}

namespace lirn_lib::runs {

enum class FileOutcome { imported, skipped };

struct DirectoryOutcome {
  std::uint32_t processed = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;
};

/// Imports one file as an item, or skips it for its extension. `path` is the path text as
/// shown in logs and errors.
lirn::platform::Task<lirn::platform::Result<FileOutcome>> process_single_file(
    std::string path, std::shared_ptr<lirn::platform::db::Pool> pool);

/// Imports the files directly inside `folder`; sub-folders are passed over. Its inserts go
/// out pipelined on a few pooled connections, each its own statement, and are settled in
/// file order.
lirn::platform::Task<lirn::platform::Result<DirectoryOutcome>> process_directory(
    std::string folder, std::shared_ptr<lirn::platform::db::Pool> pool);

}  // namespace lirn_lib::runs
