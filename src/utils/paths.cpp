/*
 * Decides whether a process runs from inside a directory by comparing whole path components of its
 * disclosed working directory, executable and root with that directory.
 */
#include "utils/paths.hpp"

namespace lirn_lib::utils {

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  // Walks both paths together: with dir "/data", "/data/x" passes, while "/database" fails on its
  // second component and "/" fails by running out of components.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

bool runs_from(const lirn::platform::proctable::ProcessEntry& process,
               const std::filesystem::path& canonical_dir) {
  return (process.cwd && lies_under(*process.cwd, canonical_dir)) ||
         (process.exe && lies_under(*process.exe, canonical_dir)) ||
         (process.root && lies_under(*process.root, canonical_dir));
}

}  // namespace lirn_lib::utils
