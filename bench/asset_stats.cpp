// Prints the embedded asset set's size: files, compressed and unpacked bytes.
#include <cstdio>

#include "config/assets.hpp"

int main() {
  auto s = lirn::config::asset_set_stats();
  std::printf("files=%zu compressed=%zu unpacked=%zu\n", s.files, s.compressed_bytes,
              s.unpacked_bytes);
  return 0;
}
