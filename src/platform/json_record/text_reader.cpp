// Reading records from JSON text with our own tokenizer, so that every error can name the
// line and column where reading stopped. A record's own errors (a missing or repeated
// key, a short array) take the position reached once its closing bracket was looked for.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/json_record/detail.hpp"
#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record {
namespace {

constexpr int kMaxDepth = 128;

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

class TextReader {
 public:
  explicit TextReader(std::string_view s) : s_(s) {}

  Fail read_document(const Type& type, Json& out) {
    if (auto f = read(type, out)) return f;
    int c = skip_ws();
    if (c >= 0) return peek_error("trailing characters");
    return std::nullopt;
  }

  // Positions are 1-based lines and the count of bytes read on the current line, so the
  // column names the last byte taken.
  Failure at_index(std::string message, std::size_t index) const {
    std::size_t start = s_.rfind('\n', index == 0 ? std::string_view::npos : index - 1);
    start = (index == 0 || start == std::string_view::npos) ? 0 : start + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < start; ++k)
      if (s_[k] == '\n') ++line;
    return Failure{std::move(message), true, line, index - start};
  }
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

 private:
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

  Fail read(const Type& type, Json& out) {
    switch (type.kind) {
      case Type::Kind::text: return read_text(type, out);
      case Type::Kind::any: return read_any(&out);
      case Type::Kind::optional: {
        if (skip_ws() == 'n') {
          eat();
          if (auto f = ident("ull")) return f;
          out = nullptr;
          return std::nullopt;
        }
        return read(type.inner.front(), out);
      }
      case Type::Kind::list: return read_list(type, out);
      case Type::Kind::record: return read_record(type, out);
    }
    return Failure{"unknown field type"};
  }

  Fail ident(std::string_view rest) {
    for (char want : rest) {
      int c = next();
      if (c < 0) return error("EOF while parsing a value");
      if (c != static_cast<unsigned char>(want)) return error("expected ident");
    }
    return std::nullopt;
  }

  Fail read_text(const Type& type, Json& out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '"') return invalid_type_here(type);
    eat();
    std::string s;
    if (auto f = string_body(s)) return f;
    out = std::move(s);
    return std::nullopt;
  }

  // Reads the unexpected value to name it; the error stands where that value ends (or
  // before it, for arrays and objects).
  Fail invalid_type_here(const Type& type) {
    std::string found;
    int c = peek_or_null();
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      if (auto f = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return f;
      found = c == 'n' ? "null" : detail::describe_bool(c == 't');
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (auto f = number(n)) return f;
      found = n.describe();
    } else if (c == '"') {
      eat();
      std::string s;
      if (auto f = string_body(s)) return f;
      found = detail::describe_string(s);
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      return peek_error("expected value");
    }
    return error(detail::invalid_type(found, type));
  }

  Fail read_list(const Type& type, Json& out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '[') return fix(invalid_type_here(type));
    if (--depth_ == 0) return peek_error("recursion limit exceeded");
    eat();
    Json items = Json::array();
    Fail ret = [&]() -> Fail {
      bool first = true;
      for (;;) {
        bool more = false;
        if (auto f = next_element(first, more)) return f;
        if (!more) return std::nullopt;
        Json item;
        if (auto f = read(type.inner.front(), item)) return f;
        items.push_back(std::move(item));
      }
    }();
    ++depth_;
    Fail end = end_seq();
    if (ret || end) return fix(ret ? ret : end);
    out = std::move(items);
    return std::nullopt;
  }

  Fail read_record(const Type& type, Json& out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '[' && c != '{') return fix(invalid_type_here(type));
    if (--depth_ == 0) return peek_error("recursion limit exceeded");
    eat();
    Json rec = Json::object();
    Fail ret = c == '[' ? record_seq(*type.schema, rec) : record_map(*type.schema, rec);
    ++depth_;
    Fail end = c == '[' ? end_seq() : end_map();
    if (ret || end) return fix(ret ? ret : end);
    out = std::move(rec);
    return std::nullopt;
  }

  Fail record_seq(const Schema& schema, Json& rec) {
    bool first = true;
    for (std::size_t k = 0; k < schema.fields.size(); ++k) {
      const auto& field = schema.fields[k];
      bool more = false;
      if (auto f = next_element(first, more)) return f;
      Json value;
      if (more) {
        if (auto f = read(field.type, value)) return f;
      } else if (field.has_default) {
        value = detail::default_value(field.type);
      } else {
        return Failure{"invalid length " + std::to_string(k) + ", expected " +
                       detail::array_text(schema)};
      }
      rec[std::string(field.key)] = std::move(value);
    }
    return std::nullopt;
  }

  Fail record_map(const Schema& schema, Json& rec) {
    std::vector<bool> seen(schema.fields.size(), false);
    bool first = true;
    for (;;) {
      std::string key;
      bool more = false;
      if (auto f = next_key(first, more, key)) return f;
      if (!more) break;
      std::size_t k = 0;
      while (k < schema.fields.size() && schema.fields[k].key != key) ++k;
      if (k < schema.fields.size() && seen[k]) return Failure{"duplicate field `" + key + "`"};
      if (auto f = colon()) return f;
      if (k == schema.fields.size()) {
        if (auto f = read_any(nullptr)) return f;
        continue;
      }
      seen[k] = true;
      Json value;
      if (auto f = read(schema.fields[k].type, value)) return f;
      rec[key] = std::move(value);
    }
    for (std::size_t k = 0; k < schema.fields.size(); ++k) {
      if (seen[k]) continue;
      const auto& field = schema.fields[k];
      if (!detail::absent_when_missing(field))
        return Failure{"missing field `" + std::string(field.key) + "`"};
      rec[std::string(field.key)] = detail::default_value(field.type);
    }
    return std::nullopt;
  }

  // The element protocol of arrays: `more` tells whether an element follows.
  Fail next_element(bool& first, bool& more) {
    more = false;
    int c = skip_ws();
    if (c == ']') return std::nullopt;
    if (c == ',' && !first) {
      eat();
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) return peek_error("expected `,` or `]`");
      first = false;
    } else {
      return peek_error("EOF while parsing a list");
    }
    if (c == ']') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing a value");
    more = true;
    return std::nullopt;
  }

  Fail next_key(bool& first, bool& more, std::string& key) {
    more = false;
    int c = skip_ws();
    if (c == '}') return std::nullopt;
    if (c == ',' && !first) {
      eat();
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) return peek_error("expected `,` or `}`");
      first = false;
    } else {
      return peek_error("EOF while parsing an object");
    }
    if (c == '"') {
      eat();
      if (auto f = string_body(key)) return f;
      more = true;
      return std::nullopt;
    }
    if (c == '}') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing a value");
    return peek_error("key must be a string");
  }

  Fail colon() {
    int c = skip_ws();
    if (c == ':') {
      eat();
      return std::nullopt;
    }
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("expected `:`");
  }

  Fail end_seq() {
    int c = skip_ws();
    if (c == ']') {
      eat();
      return std::nullopt;
    }
    if (c == ',') {
      eat();
      if (skip_ws() == ']') return peek_error("trailing comma");
      return peek_error("trailing characters");
    }
    if (c < 0) return peek_error("EOF while parsing a list");
    return peek_error("trailing characters");
  }

  Fail end_map() {
    int c = skip_ws();
    if (c == '}') {
      eat();
      return std::nullopt;
    }
    if (c == ',') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("trailing characters");
  }

  // Any value; `out` null means the value is only checked and skipped.
  Fail read_any(Json* out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    Fail f;
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        eat();
        if (auto g = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return g;
        if (out) *out = c == 'n' ? Json(nullptr) : Json(c == 't');
        return std::nullopt;
      case '"': {
        eat();
        std::string s;
        if (auto g = string_body(s)) return g;
        if (out) *out = std::move(s);
        return std::nullopt;
      }
      case '[': {
        if (--depth_ == 0) return peek_error("recursion limit exceeded");
        eat();
        Json items = Json::array();
        Fail ret = [&]() -> Fail {
          bool first = true;
          for (;;) {
            bool more = false;
            if (auto g = next_element(first, more)) return g;
            if (!more) return std::nullopt;
            Json item;
            if (auto g = read_any(out ? &item : nullptr)) return g;
            if (out) items.push_back(std::move(item));
          }
        }();
        ++depth_;
        Fail end = end_seq();
        if (ret || end) return fix(ret ? ret : end);
        if (out) *out = std::move(items);
        return std::nullopt;
      }
      case '{': {
        if (--depth_ == 0) return peek_error("recursion limit exceeded");
        eat();
        Json members = Json::object();
        Fail ret = [&]() -> Fail {
          bool first = true;
          for (;;) {
            std::string key;
            bool more = false;
            if (auto g = next_key(first, more, key)) return g;
            if (!more) return std::nullopt;
            if (auto g = colon()) return g;
            Json item;
            if (auto g = read_any(out ? &item : nullptr)) return g;
            if (out) members[key] = std::move(item);
          }
        }();
        ++depth_;
        Fail end = end_map();
        if (ret || end) return fix(ret ? ret : end);
        if (out) *out = std::move(members);
        return std::nullopt;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n;
          if (auto g = number(n)) return g;
          if (out) *out = n.to_json();
          return std::nullopt;
        }
        return peek_error("expected value");
    }
  }

  // Integers that fit 64 bits stay integers; anything else is a double.
  Fail number(Number& n) {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      eat();
    }
    int c = next();
    if (c < 0) return error("EOF while parsing a value");
    bool is_float = false;
    bool overflow = false;
    std::uint64_t sig = 0;
    if (c == '0') {
      int d = peek_or_null();
      if (d >= '0' && d <= '9') return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      for (int d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
        auto digit = static_cast<std::uint64_t>(d - '0');
        if (sig > (UINT64_MAX - digit) / 10) overflow = true;
        if (!overflow) sig = sig * 10 + digit;
        eat();
      }
    } else {
      return error("invalid number");
    }
    if (peek_or_null() == '.') {
      is_float = true;
      eat();
      bool digit = false;
      for (int d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
        eat();
        digit = true;
      }
      if (!digit) return peek() < 0 ? peek_error("EOF while parsing a value") : peek_error("invalid number");
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      int d = next();
      if (d < 0) return error("EOF while parsing a value");
      if (d < '0' || d > '9') return error("invalid number");
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
    }
    if (!is_float && !overflow) {
      if (!negative) {
        n.kind = NumberKind::unsigned_int;
        n.u = sig;
        return std::nullopt;
      }
      if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = NumberKind::signed_int;
        n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
        return std::nullopt;
      }
      // -0 and integers below the signed range read as doubles.
    }
    std::string digits(s_.substr(start, i_ - start));
    char* end = nullptr;
    double v = std::strtod(digits.c_str(), &end);
    if (std::isinf(v)) return error("number out of range");
    n.kind = NumberKind::floating;
    n.f = v;
    return std::nullopt;
  }

  // After the opening quote; checks UTF-8 and escapes and decodes them.
  Fail string_body(std::string& out) {
    for (;;) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        eat();
        return std::nullopt;
      }
      if (c == '\\') {
        eat();
        if (auto f = escape(out)) return f;
        continue;
      }
      if (c < 0x20) {
        eat();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        eat();
        continue;
      }
      std::size_t len = utf8_length(i_);
      if (len == 0) {
        eat();
        return error("invalid unicode code point");
      }
      out.append(s_.substr(i_, len));
      i_ += len;
    }
  }

  // The length of a valid UTF-8 sequence at `at`, or 0.
  std::size_t utf8_length(std::size_t at) const {
    auto b = [&](std::size_t k) -> int {
      return at + k < s_.size() ? static_cast<unsigned char>(s_[at + k]) : -1;
    };
    int c0 = b(0);
    auto cont = [&](std::size_t k, int lo = 0x80, int hi = 0xBF) {
      int c = b(k);
      return c >= lo && c <= hi;
    };
    if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
    if (c0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (c0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c0 >= 0xE1 && c0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c0 >= 0xF1 && c0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  Fail escape(std::string& out) {
    int c = next();
    switch (c) {
      case -1: return error("EOF while parsing a string");
      case '"': out += '"'; return std::nullopt;
      case '\\': out += '\\'; return std::nullopt;
      case '/': out += '/'; return std::nullopt;
      case 'b': out += '\b'; return std::nullopt;
      case 'f': out += '\f'; return std::nullopt;
      case 'n': out += '\n'; return std::nullopt;
      case 'r': out += '\r'; return std::nullopt;
      case 't': out += '\t'; return std::nullopt;
      case 'u': break;
      default: return error("invalid escape");
    }
    std::uint32_t cp = 0;
    if (auto f = hex4(cp)) return f;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (peek() < 0) return error("EOF while parsing a string");
      if (next() != '\\') return error("unexpected end of hex escape");
      if (peek() < 0) return error("EOF while parsing a string");
      if (next() != 'u') return error("unexpected end of hex escape");
      std::uint32_t low = 0;
      if (auto f = hex4(low)) return f;
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return std::nullopt;
  }

  Fail hex4(std::uint32_t& cp) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    for (int k = 0; k < 4; ++k) {
      int c = next();
      int v = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (v < 0) return error("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = kMaxDepth;
};

}  // namespace

Result<Json> read_text(const Type& type, std::string_view text) {
  TextReader reader(text);
  Json out;
  Fail f = reader.read_document(type, out);
  if (!f) return out;
  if (!f->positioned) f = reader.fix(std::move(f));
  return errorf("{} at line {} column {}", f->message, f->line, f->column);
}

}  // namespace lirn::platform::json_record
