#include "commands/copy_recursively.hpp"

#include <fmt/format.h>

namespace lirn_lib::commands {

namespace fs = std::filesystem;
using lirn::platform::error;
using lirn::platform::errorf;
using lirn::platform::Status;

namespace {

Status copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return error(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(ec.message());
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    auto st = it->symlink_status(ec);
    if (ec) return error(ec.message());
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(from, ec);
      if (!ec) fs::create_symlink(target, to, ec);
    } else if (fs::is_directory(st)) {
      LIRN_CHECK(copy_tree(from, to));
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return error(ec.message());
  }
  if (ec) return error(ec.message());
  return {};
}

// The path with links resolved as far as it exists, so two spellings of a folder compare equal.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

}  // namespace

bool path_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = resolved(inner), b = resolved(outer);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

Status copy_recursively(const fs::path& source, const fs::path& destination) {
  // A copy into its own source would find itself in the listing and nest without end.
  if (path_within(destination, source))
    return errorf("The destination {} lies inside the source folder {}", destination.string(),
                  source.string());
  return copy_tree(source, destination);
}

}  // namespace lirn_lib::commands
