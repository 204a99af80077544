#pragma once
// Errors are values: a Result holds either a value or an error, shaped like std::expected
// (which g++ 12 lacks). The error is the exact text the user sees, or a richer type that
// carries such a text (the database's error, the gateway's API error).

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace lirn::platform {

/// The error side of a Result: a sentence meant for the user or the log.
struct Error {
  std::string message;

  // An error reads as its text where a text is wanted.
  operator const std::string&() const noexcept { return message; }  // NOLINT: implicit by design
  operator std::string_view() const noexcept { return message; }    // NOLINT
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error{fmt::format(f, std::forward<Args>(args)...)};
}

/// Error types whose text is their `message` opt in (Error, the database's, the gateway's):
/// they read as that text, and a Result never takes one for a value.
template <class E>
inline constexpr bool kErrorText = false;
template <>
inline constexpr bool kErrorText<Error> = true;

template <class E>
concept ErrorText = kErrorText<E> && requires(const E& e) {
  { e.message } -> std::convertible_to<const std::string&>;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  /// A value; never an error type, even one that reads as a text.
  template <class U = T>
    requires(std::is_convertible_v<U &&, T> && !ErrorText<std::remove_cvref_t<U>> &&
             !std::same_as<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  /// Another error type that converts to this one (a DbError where an Error is expected).
  template <ErrorText G>
    requires(!std::same_as<std::remove_cvref_t<G>, E> && std::is_convertible_v<G &&, E>)
  Result(G&& e) : v_(std::in_place_index<1>, E(std::forward<G>(e))) {}  // NOLINT
  /// A Result of another kind whose value and error convert to this one's.
  template <class U, class G>
    requires(!std::same_as<Result<U, G>, Result> && std::is_constructible_v<T, U &&> &&
             std::is_convertible_v<G &&, E>)
  Result(Result<U, G>&& o)  // NOLINT
      : v_(o.has_value() ? Variant(std::in_place_index<0>, T(std::move(o).value()))
                         : Variant(std::in_place_index<1>, E(std::move(o).take_error()))) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  bool ok() const noexcept { return has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const& { return std::get<1>(v_); }
  E& error() & { return std::get<1>(v_); }
  E take_error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  using Variant = std::variant<T, E>;
  Variant v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E e) : err_(std::move(e)), ok_(false) {}  // NOLINT
  template <ErrorText G>
    requires(!std::same_as<std::remove_cvref_t<G>, E> && std::is_convertible_v<G &&, E>)
  Result(G&& e) : err_(std::forward<G>(e)), ok_(false) {}  // NOLINT
  template <class G>
    requires(!std::same_as<G, E> && std::is_convertible_v<G &&, E>)
  Result(Result<void, G>&& o) : ok_(o.has_value()) {  // NOLINT
    if (!ok_) err_ = E(std::move(o).take_error());
  }

  bool has_value() const noexcept { return ok_; }
  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const noexcept {}
  const E& error() const& { return err_; }
  E& error() & { return err_; }
  E take_error() && { return std::move(err_); }

 private:
  E err_{};
  bool ok_ = true;
};

using Status = Result<void>;

// Error types read as their text: compared with, appended to and printed as strings.
template <ErrorText E>
bool operator==(const E& e, std::string_view text) {
  return std::string_view(e.message) == text;
}
template <ErrorText E>
std::string operator+(std::string_view text, const E& e) {
  std::string out(text);
  out += e.message;
  return out;
}
template <ErrorText E>
std::string operator+(const E& e, std::string_view text) {
  std::string out(e.message);
  out += text;
  return out;
}
template <ErrorText E>
std::ostream& operator<<(std::ostream& os, const E& e) {
  return os << e.message;
}

}  // namespace lirn::platform

/// Formats an error type as its text.
template <lirn::platform::ErrorText E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const E& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(e.message), ctx);
  }
};

// Early return of the error side; keeps call sites flat. The error converts to the error type
// of the enclosing function's Result (a DbError becomes an Error).
#define LIRN_TRY(var, expr)                                  \
  auto var##_result_ = (expr);                               \
  if (!var##_result_) return std::move(var##_result_).take_error(); \
  auto var = std::move(var##_result_).value()

#define LIRN_CHECK(expr)                                   \
  do {                                                     \
    auto lirn_status_ = (expr);                            \
    if (!lirn_status_) return std::move(lirn_status_).take_error(); \
  } while (0)

#define LIRN_CO_TRY(var, expr)                                  \
  auto var##_result_ = (expr);                                  \
  if (!var##_result_) co_return std::move(var##_result_).take_error(); \
  auto var = std::move(var##_result_).value()

#define LIRN_CO_CHECK(expr)                                   \
  do {                                                        \
    auto lirn_status_ = (expr);                               \
    if (!lirn_status_) co_return std::move(lirn_status_).take_error(); \
  } while (0)
