// Reading records from an already parsed value: the same rules as from text, without
// positions; an array longer than the record is refused by its length.
#include "platform/json_record/detail.hpp"
#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record {
namespace {

using detail::invalid_type;

// Declared ahead because `read` and `read_record` call each other.
Result<Json> read(const Type& type, const Json& v);

// An array fills fields by position, and a missing tail takes its defaults. Extra elements are
// refused only after all fields have been read: with two fields, `[1,2,3]` gives "invalid length
// 3, expected fewer elements in array".
Result<Json> read_record(const Schema& schema, const Type& type, const Json& v) {
  Json out = Json::object();
  if (v.is_array()) {
    std::size_t i = 0;
    for (; i < schema.fields.size(); ++i) {
      const auto& field = schema.fields[i];
      if (i < v.size()) {
        LIRN_TRY(value, read(field.type, v[i]));
        out[std::string(field.key)] = std::move(value);
      } else if (field.has_default) {
        out[std::string(field.key)] = detail::default_value(field.type);
      } else {
        return errorf("invalid length {}, expected {}", i, detail::array_text(schema));
      }
    }
    if (v.size() > schema.fields.size())
      return errorf("invalid length {}, expected fewer elements in array", v.size());
    return out;
  }
  if (!v.is_object()) return error(invalid_type(describe(v), type));
  // Each member is matched to a field by a linear search over the schema. Members that name no
  // field are ignored without any check.
  for (const auto& [key, member] : v.items()) {
    for (const auto& field : schema.fields) {
      if (field.key != key) continue;
      LIRN_TRY(value, read(field.type, member));
      out[key] = std::move(value);
      break;
    }
  }
  for (const auto& field : schema.fields) {
    std::string key(field.key);
    // Fields already filled by a member are skipped; the rest need a default or fail as missing.
    if (out.contains(key)) continue;
    if (!detail::absent_when_missing(field)) return errorf("missing field `{}`", key);
    out[key] = detail::default_value(field.type);
  }
  return out;
}

// The same rules as the text reader, applied to an already parsed value. `any` passes the value
// through unchanged, and an optional maps `null` to `null`.
Result<Json> read(const Type& type, const Json& v) {
  switch (type.kind) {
    case Type::Kind::text:
      if (!v.is_string()) return error(invalid_type(describe(v), type));
      return v;
    case Type::Kind::any:
      return v;
    case Type::Kind::optional:
      if (v.is_null()) return Json(nullptr);
      return read(type.inner.front(), v);
    case Type::Kind::list: {
      if (!v.is_array()) return error(invalid_type(describe(v), type));
      Json out = Json::array();
      for (const auto& element : v) {
        LIRN_TRY(value, read(type.inner.front(), element));
        out.push_back(std::move(value));
      }
      return out;
    }
    case Type::Kind::record:
      return read_record(*type.schema, type, v);
  }
  return error("unknown field type");
}

}  // namespace

// The public entry, without positions.
Result<Json> read_value(const Type& type, const Json& value) { return read(type, value); }

}  // namespace lirn::platform::json_record
