#include <filesystem>

#include "utils/app_state.hpp"

namespace lirn_lib::utils {

bool is_initialized(std::string data_dir) {
  namespace fs = std::filesystem;
  // "Exists" means the metadata can be read through links; a permission error counts as absent.
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
  };
  const fs::path dir(data_dir);
  return exists(dir) && exists(dir / "postgres-17") && exists(dir / "postgrest");
}

}  // namespace lirn_lib::utils
