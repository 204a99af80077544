#pragma once
// Unpacking downloaded archives (ZIP with stored, deflate, bzip2 and zstd entries; tar.xz).
// These block: run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::archive {

enum class Format {
  zip,     // read through its central directory, so modes and symbolic links are kept
  tar_xz,
};

/// How much an archive may unpack to. A small archive can expand a thousandfold, so every
/// caller bounds it by a multiple of what it expects to find.
struct Limits {
  std::uint64_t bytes = 0;    // file content written, in total
  std::uint64_t entries = 0;  // entries of any kind

  /// `factor` times the expected size and entry count.
  static Limits around(std::uint64_t bytes, std::uint64_t entries, std::uint64_t factor) {
    return {bytes * factor, entries * factor};
  }
};

/// Extracts every entry into `target`, an existing directory: directories are created, files
/// written (existing ones replaced), symbolic and hard links made, stored permission bits
/// applied (set-id and sticky bits dropped). The whole extraction fails, naming the entry, at
/// an entry that is absolute, climbs out of the target, would be written through a symbolic
/// link, is a symbolic link whose target is absolute, climbs above the target or has a ".."
/// after a name (see link_reach), hard-links to a path outside or to anything but a regular
/// file, is a device, FIFO or socket, or takes the content or entry count past `limits` (the
/// file being written is then removed); entries before it stay.
Status extract_file(const std::filesystem::path& archive, Format format,
                    const std::filesystem::path& target, const Limits& limits);

/// As extract_file, from an archive held in memory.
Status extract_memory(std::string_view data, Format format, const std::filesystem::path& target,
                      const Limits& limits);

}  // namespace lirn::platform::archive
