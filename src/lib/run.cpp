/*
 * Only logs that lirn is starting, then returns.
 */
#include "lib/run.hpp"

#include "platform/log.hpp"

namespace lirn_lib {

void run() { lirn::log::info("lirn_lib", "lirn starting"); }

}  // namespace lirn_lib
