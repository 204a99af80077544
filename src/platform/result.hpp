#pragma once
// Errors are values: a Result holds either a value or the exact error text the user sees.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace lirn::platform {

/// The error side of a Result: a sentence meant for the user or the log.
struct Error {
  std::string message;
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error{fmt::format(f, std::forward<Args>(args)...)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), ok_(false) {}  // NOLINT

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const std::string& error() const { return err_.message; }
  Error take_error() && { return std::move(err_); }

 private:
  Error err_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace lirn::platform

// Early return of the error side; keeps call sites flat.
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
