#pragma once
// The JSON tokenizer under the text reader: where reading stands (line and column for every
// error), and the lexical pieces of a document (literals, numbers, strings with their escapes
// and UTF-8 checked).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_record/detail.hpp"
#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record::detail {

struct Failure {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};
using Fail = std::optional<Failure>;

enum class NumberKind { unsigned_int, signed_int, floating };
struct Number {
  NumberKind kind = NumberKind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Json to_json() const {
    switch (kind) {
      case NumberKind::unsigned_int: return Json(u);
      case NumberKind::signed_int: return Json(i);
      case NumberKind::floating: return Json(f);
    }
    return {};
  }
  std::string describe() const {
    switch (kind) {
      case NumberKind::unsigned_int: return detail::describe_unsigned(u);
      case NumberKind::signed_int: return detail::describe_signed(i);
      case NumberKind::floating: return detail::describe_float(f);
    }
    return {};
  }
};

class TextLexer {
 public:
  explicit TextLexer(std::string_view s) : s_(s) {}

  // Positions are 1-based lines and the count of bytes read on the current line, so the
  // column names the last byte taken.
  Failure at_index(std::string message, std::size_t index) const;
  Fail error(std::string message) const { return at_index(std::move(message), i_); }
  Fail peek_error(std::string message) const {
    return at_index(std::move(message), std::min(s_.size(), i_ + 1));
  }
  Fail fix(Fail f) const {
    if (f && !f->positioned) {
      auto placed = at_index(std::move(f->message), i_);
      return placed;
    }
    return f;
  }

 protected:
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  void eat() { ++i_; }
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  int skip_ws() {
    for (;;) {
      int c = peek();
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        eat();
        continue;
      }
      return c;
    }
  }

  Fail ident(std::string_view rest);
  // Integers that fit 64 bits stay integers; anything else is a double.
  Fail number(Number& n);
  // After the opening quote; checks UTF-8 and escapes and decodes them.
  Fail string_body(std::string& out);
  // The length of a valid UTF-8 sequence at `at`, or 0.
  std::size_t utf8_length(std::size_t at) const;
  Fail escape(std::string& out);
  Fail hex4(std::uint32_t& cp);
  static void append_utf8(std::string& out, std::uint32_t cp);

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace lirn::platform::json_record::detail
