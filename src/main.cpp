/*
 * Hands control to the library's run and exits with status zero.
 */
#include "shell/run.hpp"

namespace lirn {
int main() {
  lirn_lib::run();
  return 0;
}
}  // namespace lirn

int main() { return lirn::main(); }
