#include "shell/services/desktop_services.hpp"

namespace lirn_lib::shell {

std::span<const ServiceEntry> desktop_services() noexcept { return {}; }

}  // namespace lirn_lib::shell
