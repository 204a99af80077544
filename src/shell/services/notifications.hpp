#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus, with the
// application's name and icon. Asynchronous on the calling thread's main context; a missing
// service or bus fails with a clear text and every call has a deadline.

#include <functional>
#include <string>

#include "platform/result.hpp"

namespace lirn_lib::shell::notifications {

inline constexpr int kTimeoutMs = 10000;

/// Sends one notification; `done` runs on the calling thread's main context with the
/// service's notification id or the error.
void send(std::string title, std::string body,
          std::function<void(lirn::platform::Result<unsigned>)> done);

}  // namespace lirn_lib::shell::notifications
