#pragma once
// Unpacking downloaded archives (ZIP with stored, deflate, bzip2 and zstd entries; tar.xz).
// These block: run them on the blocking pool.

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::archive {

enum class Format {
  zip,     // read through its central directory, so modes and symbolic links are kept
  tar_xz,
};

/// Extracts every entry into `target`, an existing directory: directories are created, files
/// written (existing ones replaced), symbolic and hard links made, stored permission bits
/// applied (set-id and sticky bits dropped). The whole extraction fails, naming the entry, at
/// an entry that is absolute, climbs out of the target, would be written through a symbolic
/// link, hard-links to a path outside, or is a device, FIFO or socket; entries before it stay.
Status extract_file(const std::filesystem::path& archive, Format format,
                    const std::filesystem::path& target);

/// As extract_file, from an archive held in memory.
Status extract_memory(std::string_view data, Format format, const std::filesystem::path& target);

}  // namespace lirn::platform::archive
