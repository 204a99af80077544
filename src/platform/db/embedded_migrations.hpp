#pragma once
// The files of migrations/ as compiled into the program (generated at build time).

#include <cstddef>
#include <cstdint>
#include <span>

namespace lirn::platform::db {

struct EmbeddedMigration {
  std::int64_t version;
  const char* description;
  const unsigned char* sql;  // the file's bytes, exactly as stored
  std::size_t size;
};

/// In ascending version order.
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace lirn::platform::db
