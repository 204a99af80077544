#pragma once
// The statement with which each of several database sessions ranks its share of the table's
// blocks when a search matches many items ($1 the terms, $2 the limit, $3 and $4 the share's
// first block and the block after its last, as tid texts).

#include <string_view>

namespace lirn_lib::commands {

extern const std::string_view kSearchShareStatement;

}  // namespace lirn_lib::commands
