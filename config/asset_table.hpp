#pragma once
// The compiled-in asset table and its perfect hash. The generator (config/asset_gen) and the
// lookup share this header, so both sides place a key in the same slot.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lirn::config::detail {

/// One file of the static export, brotli-compressed.
struct StoredAsset {
  std::string_view key;  // "/index.html"
  const char* data;
  std::size_t size;
  std::size_t unpacked_size;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::uint64_t seed;
  const Displacement* displacements;
  std::size_t bucket_count;
  const StoredAsset* entries;  // indexed by slot
  std::size_t entry_count;
};

/// Emitted by the generator into the build tree.
extern const AssetTable kAssetTable;

struct KeyHashes {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

/// One pass over the key; the three values come from mixing the one 64-bit state.
constexpr KeyHashes key_hashes(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

constexpr std::size_t slot_of(const KeyHashes& h, Displacement d, std::size_t n) noexcept {
  return static_cast<std::size_t>((std::uint64_t{h.f1} * d.d1 + h.f2 + d.d2) % n);
}

/// The only candidate slot for `key`; the caller compares the key stored there.
constexpr std::size_t slot_for(const AssetTable& t, std::string_view key) noexcept {
  const KeyHashes h = key_hashes(key, t.seed);
  return slot_of(h, t.displacements[h.bucket % t.bucket_count], t.entry_count);
}

/// Exact key lookup: one hash, one comparison, no allocation.
inline const StoredAsset* find_asset(std::string_view key) noexcept {
  const AssetTable& t = kAssetTable;
  if (t.entry_count == 0) return nullptr;
  const StoredAsset& e = t.entries[slot_for(t, key)];
  return e.key == key ? &e : nullptr;
}

}  // namespace lirn::config::detail
