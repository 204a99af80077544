/*
 * Turns a call's JSON argument object into typed values one key at a time, wording each refusal in
 * the style chosen when the Args is built. Every reader goes through find, which treats a missing
 * key and a null value alike as absent. The required readers and optional_u32 and optional_value
 * first refuse an argument set that is not an object, while optional_text, optional_flag and
 * optional_int fall back instead. The free functions build the fixed error texts, which the
 * readers here also use.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include "lib/prelude.hpp"

namespace lirn_lib::commands {

std::string not_found_error(std::string_view command) {
  return fmt::format("unknown command `{}`", command);
}

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return fmt::format("command `{}`: missing argument `{}`", command, key);
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason) {
  return fmt::format("command `{}`: invalid argument `{}`: {}", command, key, reason);
}

std::string state_not_managed_error(std::string_view command) {
  return fmt::format("command `{}`: argument `state` is not available yet: the application state "
                     "is still being set up",
                     command);
}

namespace {

// Names a value's kind for the "invalid type: X, expected Y" texts; signed and unsigned integers
// both read as "an integer", and any kind not listed reads as "a value".
std::string_view type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    default: return "a value";
  }
}

}  // namespace

// A null value counts as an absent key, so {"limit": null} and {} read the same, and an argument
// set that is not an object yields nothing for any key.
const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

// For command c and key k with reason "must be a number", service texts give c: "k" must be a
// number, while command texts give command `c`: invalid argument `k`: must be a number.
lirn::platform::Error Args::invalid(std::string_view key, std::string_view reason) const {
  if (texts_ == ArgumentTexts::service)
    return lirn::platform::errorf("{}: \"{}\" {}", command_, key, reason);
  return lirn::platform::error(invalid_argument_error(command_, key, reason));
}

lirn::platform::Error Args::failure(std::string_view text) const {
  return lirn::platform::errorf("{}: {}", command_, text);
}

// Only the typed optional readers supply two wordings; the required readers build their single
// reason themselves and call invalid directly.
lirn::platform::Error Args::wrong_type(std::string_view key, std::string_view command_reason,
                                       std::string_view service_reason) const {
  return invalid(key, texts_ == ArgumentTexts::service ? service_reason : command_reason);
}

Result<std::string> Args::optional_text(std::string_view key, std::string fallback) const {
  const Json* v = find(key);
  if (!v) return fallback;
  if (!v->is_string()) return wrong_type(key, "expected a string", "must be a text");
  return v->get<std::string>();
}

Result<bool> Args::optional_flag(std::string_view key, bool fallback) const {
  const Json* v = find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) return wrong_type(key, "expected a boolean", "must be true or false");
  return v->get<bool>();
}

Result<int> Args::optional_int(std::string_view key, int fallback) const {
  const Json* v = find(key);
  if (!v) return fallback;
  if (v->is_number()) {
    double d = v->get<double>();
    // Any JSON number is read as a double and the cast truncates toward zero, so 2.7 gives 2 and
    // -2.7 gives -2; a number beyond ±1e9 falls through to the same text as a non-number, and the
    // bound keeps the cast within int.
    if (d >= -1e9 && d <= 1e9) return static_cast<int>(d);
  }
  return wrong_type(key, "expected a number", "must be a number");
}

Result<std::string> Args::text(std::string_view key) const {
  // Unlike the optional_ readers, a required read refuses an argument set that is not an object
  // rather than reporting the key as missing.
  if (!args_.is_object()) return invalid(key, "the arguments are not an object");
  const Json* v = find(key);
  if (!v) return lirn::platform::error(missing_argument_error(command_, key));
  if (!v->is_string())
    return invalid(key, fmt::format("invalid type: {}, expected a string", type_word(*v)));
  return v->get<std::string>();
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  if (!args_.is_object()) return invalid(key, "the arguments are not an object");
  const Json* v = find(key);
  if (!v) return lirn::platform::error(missing_argument_error(command_, key));
  if (!v->is_array())
    return invalid(key, fmt::format("invalid type: {}, expected a sequence", type_word(*v)));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string())
      return invalid(key, fmt::format("invalid type: {}, expected a string", type_word(e)));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
  if (!args_.is_object()) return invalid(key, "the arguments are not an object");
  const Json* v = find(key);
  if (!v) return std::optional<std::uint32_t>{};
  // An unsigned integer up to UINT32_MAX is taken as is, and a signed one must also be
  // non-negative: 5 gives 5, while -1 and 2.5 give "invalid value: -1, expected u32" and "invalid
  // value: 2.5, expected u32", and "5" gives "invalid type: a string, expected u32".
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= UINT32_MAX)
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= UINT32_MAX)
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::int64_t>()));
  if (v->is_number())
    return invalid(key, fmt::format("invalid value: {}, expected u32", v->dump()));
  return invalid(key, fmt::format("invalid type: {}, expected u32", type_word(*v)));
}

// Returns the present value as a copy; null is refused as missing here, whereas optional_value
// maps it to nullopt.
Result<Json> Args::value(std::string_view key) const {
  if (!args_.is_object()) return invalid(key, "the arguments are not an object");
  const Json* v = find(key);
  if (!v) return lirn::platform::error(missing_argument_error(command_, key));
  return *v;
}

Result<std::optional<Json>> Args::optional_value(std::string_view key) const {
  if (!args_.is_object()) return invalid(key, "the arguments are not an object");
  const Json* v = find(key);
  if (!v) return std::optional<Json>{};
  return std::optional<Json>(*v);
}

// An empty state handle means the application state is not registered yet; the error names the
// command that asked for it.
Result<utils::SharedAppState> state_arg(const App& app, std::string_view command) {
  auto st = app.state();
  if (!st) return lirn::platform::error(state_not_managed_error(command));
  return st;
}

}  // namespace lirn_lib::commands
