#pragma once
// The JSON text an answer travels as. Generic maps carry their keys in ascending byte order;
// the objects of records written field by field keep their field order. Answers are built as
// sorted maps: the record a command answers is told by its keys, and the records inside it by
// the field that holds them, so a generic map inside a record stays sorted.

#include <string>

#include "commands/invocation.hpp"

namespace lirn_lib::commands {

/// Compact JSON text of `value`; text that is not valid UTF-8 is replaced, never refused.
std::string answer_text(const Json& value);

}  // namespace lirn_lib::commands
