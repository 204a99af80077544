#pragma once

namespace lirn_test {

/// A TCP port on 127.0.0.1 that was free when asked; throws when none can be had.
int free_port();

}  // namespace lirn_test
