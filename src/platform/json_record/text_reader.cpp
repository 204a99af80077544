// Reading records from JSON text with our own tokenizer (text_lexer.hpp), so that every error can name the
// line and column where reading stopped. A record's own errors (a missing or repeated
// key, a short array) take the position reached once its closing bracket was looked for.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/json_record/detail.hpp"
#include "platform/json_record/record.hpp"
#include "platform/json_record/text_lexer.hpp"

namespace lirn::platform::json_record {
namespace {

using detail::Fail;
using detail::Failure;
using detail::Number;

// Reads one JSON document from text straight into the shape a `Type` asks for, by recursive
// descent on the lexer's cursor. `depth_` counts down from `kMaxDepth` on every nested array or
// object, so hostile nesting ends with an error instead of deep recursion. Each read returns a
// `Fail`; an unpositioned failure is placed at the cursor by `fix` on its way up.
class TextReader : public detail::TextLexer {
 public:
  explicit TextReader(std::string_view s) : TextLexer(s) {}

  // After the value only whitespace may remain: for `"a" x` the reader stops at `x`, and
  // `peek_error` makes the column name that byte.
  Fail read_document(const Type& type, Json& out) {
    if (auto f = read(type, out)) return f;
    int c = skip_ws();
    if (c >= 0) return peek_error("trailing characters");
    return std::nullopt;
  }

 private:
  // Dispatch on the expected kind. An optional takes a leading `n` as `null` and anything else as
  // the inner type, so `nope` fails inside `ident` rather than as a type mismatch.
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
    // An unpositioned failure; `read_text` places it at the cursor.
    return Failure{"unknown field type"};
  }

  Fail read_text(const Type& type, Json& out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    // A value of the wrong kind is read in full so the message can say what was found.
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
    // At end of input this yields 0, which falls through to "expected value".
    int c = peek_or_null();
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      // `ident` checks the rest of the literal; a misspelt one reports its own error.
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
      // Arrays and objects are not consumed, so the error stands before them.
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      return peek_error("expected value");
    }
    // `error` uses the cursor, which now sits just past the value that was read.
    return error(detail::invalid_type(found, type));
  }

  Fail read_list(const Type& type, Json& out) {
    int c = skip_ws();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '[') return fix(invalid_type_here(type));
    // The limit is checked before the bracket is eaten, so the error names the bracket. Every
    // decrement is paired with the increment below.
    if (--depth_ == 0) return peek_error("recursion limit exceeded");
    eat();
    Json items = Json::array();
    // A lambda so that every early return from the element loop still reaches the depth restore
    // and the closing bracket.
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
    // The closing bracket is looked for even after a failure, so an unpositioned error (a short
    // record, a duplicate key) is placed where that search stopped. An error from the elements
    // outranks one from the bracket.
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
    // `[` reads fields by position, `{` by key.
    Fail ret = c == '[' ? record_seq(*type.schema, rec) : record_map(*type.schema, rec);
    ++depth_;
    Fail end = c == '[' ? end_seq() : end_map();
    if (ret || end) return fix(ret ? ret : end);
    out = std::move(rec);
    return std::nullopt;
  }

  // Fields are taken in schema order. With fields `a`, `b` and neither defaulted, `["x"]` fails on
  // `b` as "invalid length 1". Extra elements are left for `end_seq`, which refuses them.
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
      // Only known keys are checked for repeats; an unknown key may appear any number of times.
      if (k < schema.fields.size() && seen[k]) return Failure{"duplicate field `" + key + "`"};
      if (auto f = colon()) return f;
      if (k == schema.fields.size()) {
        // Unknown members are still checked as JSON, then dropped.
        if (auto f = read_any(nullptr)) return f;
        continue;
      }
      seen[k] = true;
      Json value;
      if (auto f = read(schema.fields[k].type, value)) return f;
      rec[key] = std::move(value);
    }
    // Fields no member supplied either get their default or fail the record as missing.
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

  // The same protocol as `next_element`, for objects. Here `more` also means a key string has been
  // read into `key`.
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

  // A `,` here means the array holds more elements than were read, which for a record array means
  // more than its fields. That is reported as a trailing comma when `]` follows, else as trailing
  // characters.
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

  // The comma is not eaten here, unlike in `end_seq`.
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
    // The same depth accounting and bracket protocol as the typed readers.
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
            // Passing null down means nested values are checked but never built.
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
          // `to_json` keeps integers that fit as integers and turns the rest into doubles.
          if (out) *out = n.to_json();
          return std::nullopt;
        }
        return peek_error("expected value");
    }
  }

  // Counts the nesting levels still allowed; an opening bracket that would bring it to zero is
  // refused.
  int depth_ = kMaxDepth;
};

}  // namespace

// The public entry. Any failure still unpositioned gets the cursor's position, and every error
// ends in "at line L column C".
Result<Json> read_text(const Type& type, std::string_view text) {
  TextReader reader(text);
  Json out;
  Fail f = reader.read_document(type, out);
  if (!f) return out;
  if (!f->positioned) f = reader.fix(std::move(f));
  return errorf("{} at line {} column {}", f->message, f->line, f->column);
}

}  // namespace lirn::platform::json_record
