#pragma once
// Text that came from a page, fit for one log line: control characters are written as
// escapes, so a page cannot forge or split the log's lines.

#include "platform/log.hpp"

namespace lirn_lib::shell {

using lirn::log::escaped;

}  // namespace lirn_lib::shell
