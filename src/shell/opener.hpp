#pragma once
// The opener: addresses of its scope ("mailto:", "tel:", "http://", "https://") go to the
// desktop's default handler; nothing else is ever handed on.

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn_lib::shell {

/// The refusal of an address outside the scope.
std::string opener_refusal(std::string_view url);

/// Hands `url` to the default handler when it is in the scope; `done` runs on the main
/// thread with the outcome (at once for a refusal).
void open_url(const std::string& url, std::function<void(lirn::platform::Status)> done);

}  // namespace lirn_lib::shell
