#pragma once
// Reading command arguments from the call's argument object, with the shell's own texts
// for calls that cannot reach a body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invocation.hpp"
#include "lib/app.hpp"

namespace lirn_lib::commands {

std::string not_found_error(std::string_view command);
std::string missing_argument_error(std::string_view command, std::string_view key);
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason);
std::string state_not_managed_error(std::string_view command);

/// Reads one argument; the error side carries the shell's argument error text.
class Args {
 public:
  Args(const Json& args, std::string_view command) : args_(args), command_(command) {}

  /// False when the argument object is not an object at all.
  bool is_object() const { return args_.is_object(); }

  lirn::platform::Result<std::string> text(std::string_view key) const;
  lirn::platform::Result<std::vector<std::string>> text_list(std::string_view key) const;
  /// Omitted or null: nullopt.
  lirn::platform::Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  /// A present JSON value (null counts as missing); the body decodes it further.
  lirn::platform::Result<Json> value(std::string_view key) const;
  /// Omitted or null: nullopt.
  lirn::platform::Result<std::optional<Json>> optional_value(std::string_view key) const;

  /// The argument error for a value that a body's own reader rejected.
  lirn::platform::Error invalid(std::string_view key, std::string_view reason) const;

 private:
  const Json* find(std::string_view key) const;
  const Json& args_;
  std::string_view command_;
};

/// The managed AppState, or the state-not-managed error.
lirn::platform::Result<utils::SharedAppState> state_arg(const App& app, std::string_view command);

}  // namespace lirn_lib::commands
