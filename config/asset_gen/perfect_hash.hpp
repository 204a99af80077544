#pragma once
// Hash-and-displace placement of keys into a table with one slot per key; used by the
// generator at build time (and by the tests).

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table.hpp"

namespace lirn::config::detail {

struct Placement {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_to_key;  // index into the keys
};

/// About five keys per bucket.
inline std::size_t bucket_count_for(std::size_t keys) {
  return std::max<std::size_t>(1, (keys + 4) / 5);
}

inline std::optional<Placement> try_place(const std::vector<std::string>& keys,
                                          std::size_t buckets, std::uint64_t seed) {
  const std::size_t n = keys.size();
  std::vector<KeyHashes> hashes;
  std::vector<std::vector<std::size_t>> by_bucket(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(key_hashes(keys[i], seed));
    by_bucket[hashes.back().bucket % buckets].push_back(i);
  }
  // Largest buckets first, while the table is still empty enough to take them.
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return by_bucket[a].size() > by_bucket[b].size();
  });

  Placement p{seed, std::vector<Displacement>(buckets, Displacement{0, 0}),
              std::vector<std::size_t>(n, SIZE_MAX)};
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    const auto& members = by_bucket[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        taken.clear();
        bool ok = true;
        for (std::size_t i : members) {
          const std::size_t s = slot_of(hashes[i], Displacement{d1, d2}, n);
          if (p.slot_to_key[s] != SIZE_MAX ||
              std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < members.size(); ++k) p.slot_to_key[taken[k]] = members[k];
        p.displacements[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return p;
}

/// Keys must be distinct; tries seeds until every bucket finds a displacement.
inline std::optional<Placement> place(const std::vector<std::string>& keys) {
  const std::size_t buckets = bucket_count_for(keys.size());
  if (keys.empty()) return Placement{0, std::vector<Displacement>(1, Displacement{0, 0}), {}};
  for (std::uint64_t seed = 0; seed < 10000; ++seed)
    if (auto p = try_place(keys, buckets, seed)) return p;
  return std::nullopt;
}

}  // namespace lirn::config::detail
