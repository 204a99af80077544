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

/// How a rejected argument is worded. The application's commands and the desktop services
/// (dialogs, notifications, keychain) answer with the shell's argument error, "command `c`:
/// invalid argument `k`: ..."; the shell's own window, opener, process and log services with
/// "c: "k" must be ...".
enum class ArgumentTexts { command, service };

/// Reads the arguments of a command or a shell service command, one at a time; the error
/// side carries the text the caller answers with.
class Args {
 public:
  Args(const Json& args, std::string_view command, ArgumentTexts texts = ArgumentTexts::command)
      : args_(args), command_(command), texts_(texts) {}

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

  // Optional values: omitted or null, or arguments that are no object at all, give the
  // fallback. A value of another type is refused: "expected a string" ("must be a text"),
  // "expected a boolean" ("must be true or false"), "must be a number".
  lirn::platform::Result<std::string> optional_text(std::string_view key,
                                                    std::string fallback = {}) const;
  lirn::platform::Result<bool> optional_flag(std::string_view key, bool fallback = false) const;
  /// A number from -1e9 to 1e9, cut to an integer.
  lirn::platform::Result<int> optional_int(std::string_view key, int fallback) const;

  /// The argument error for a value that a body's own reader rejected.
  lirn::platform::Error invalid(std::string_view key, std::string_view reason) const;
  /// A service command's error about its arguments as a whole: "c: " and `text`.
  lirn::platform::Error failure(std::string_view text) const;

 private:
  const Json* find(std::string_view key) const;
  lirn::platform::Error wrong_type(std::string_view key, std::string_view command_reason,
                                   std::string_view service_reason) const;
  const Json& args_;
  std::string_view command_;
  ArgumentTexts texts_;
};

/// The managed AppState, or the state-not-managed error.
lirn::platform::Result<utils::SharedAppState> state_arg(const App& app, std::string_view command);

}  // namespace lirn_lib::commands
