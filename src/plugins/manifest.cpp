/*
 * Declares the json_record schemas for a package.json and its "lirn" product block, and converts
 * between the reader's normalised JSON and the C++ records. On the read path, the reader checks a
 * value against the schema and returns one in which every key is present. metadata_from and
 * lirn_from then copy the fields out, and a null becomes nullopt. On the write path, to_json turns
 * records back into JSON objects, and debug_string renders them through the dbg overloads as `Name
 * { field: value }`. Each schema is a function-local static, so a schema nested in another is
 * built when the outer one is first built.
 */
#include "plugins/manifest.hpp"

#include <fmt/format.h>

#include "platform/debug_string.hpp"

namespace lirn_lib::plugins {
namespace {

namespace jr = lirn::platform::json_record;
using jr::Field;
using jr::Schema;

// Fields marked `true` take their default when missing (in both forms); optional fields
// without it are required positions of the array form.
const Schema& permission_info_schema() {
  // Both fields are required text with no default.
  static const Schema s{"PermissionInfo", {{"id", jr::text()}, {"description", jr::text()}}};
  return s;
}
// The manifest key is "type"; input_from stores it in input_type.
const Schema& plugin_input_schema() {
  static const Schema s{"PluginInput",
                        {{"id", jr::text()},
                         {"name", jr::text()},
                         {"type", jr::text()},
                         {"description", jr::text()}}};
  return s;
}
// Same shape as the input schema; "type" lands in var_type.
const Schema& plugin_env_var_schema() {
  static const Schema s{"PluginEnvVar",
                        {{"id", jr::text()},
                         {"name", jr::text()},
                         {"type", jr::text()},
                         {"description", jr::text()}}};
  return s;
}
const Schema& store_config_schema() {
  static const Schema s{"StoreConfig",
                        {{"icon", jr::text()}, {"bg", jr::text()}, {"tagline", jr::text()}}};
  return s;
}

// The schema has already checked the type, so a non-null value here is a string.
std::optional<std::string> opt_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

// Conversions from the reader's normalised form, which has every key with its type checked.
PermissionInfo permission_from(const Json& v) { return {v["id"], v["description"]}; }
// Aggregate initialisation is positional, so the order id, name, type, description must match the
// member order of PluginInput.
PluginInput input_from(const Json& v) { return {v["id"], v["name"], v["type"], v["description"]}; }
PluginEnvVar env_from(const Json& v) { return {v["id"], v["name"], v["type"], v["description"]}; }
// Positional like input_from; the order must match StoreConfig's members.
StoreConfig store_from(const Json& v) { return {v["icon"], v["bg"], v["tagline"]}; }
// Only "id" may be null in this record; name and color are required text.
DefaultCollectionConfig collection_from(const Json& v) {
  return {opt_text(v["id"]), v["name"], v["color"]};
}

// Null gives nullopt, but an empty array gives an engaged empty vector, so an absent list and an
// empty one stay apart.
template <class T, class F>
std::optional<std::vector<T>> opt_list(const Json& v, F from) {
  if (v.is_null()) return std::nullopt;
  std::vector<T> out;
  for (const auto& e : v) out.push_back(from(e));
  return out;
}

// Reads the normalised block, in which every schema key is present.
LirnConfig lirn_from(const Json& v) {
  LirnConfig c;
  c.name = v["name"];
  c.description = opt_text(v["description"]);
  // "permissions" is not optional in the schema, so it is always a list here, never null.
  c.permissions = v["permissions"].get<std::vector<std::string>>();
  c.plugin_type = v["type"];
  c.inputs = opt_list<PluginInput>(v["inputs"], input_from);
  c.env = opt_list<PluginEnvVar>(v["env"], env_from);
  // store and default_collection are set only when the value is not null.
  if (!v["store"].is_null()) c.store = store_from(v["store"]);
  if (!v["defaultCollection"].is_null()) c.default_collection = collection_from(v["defaultCollection"]);
  c.filter = opt_text(v["filter"]);
  // The JSON key has a hyphen; each element is read as a string.
  c.allow_net = opt_list<std::string>(v["allow-net"], [](const Json& e) { return e.get<std::string>(); });
  return c;
}

// Copies the normalised manifest into the record field by field.
PluginMetadata metadata_from(const Json& v) {
  PluginMetadata m;
  m.name = v["name"];
  m.version = v["version"];
  m.description = opt_text(v["description"]);
  m.author = opt_text(v["author"]);
  m.main = opt_text(v["main"]);
  m.permissions = opt_list<PermissionInfo>(v["permissions"], permission_from);
  if (!v["lirn"].is_null()) m.lirn = lirn_from(v["lirn"]);
  // url is required text in the normalised form; read_folder overwrites it with the folder path
  // afterwards.
  m.url = v["url"];
  return m;
}

// Absent becomes JSON null, the form the reader turns back into nullopt.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Absent gives null. Strings are pushed as they are and records go through their to_json; the
// choice is made at compile time because strings have no to_json.
template <class T>
Json list_json(const std::optional<std::vector<T>>& v) {
  if (!v) return nullptr;
  Json out = Json::array();
  for (const auto& e : *v) {
    if constexpr (std::is_same_v<T, std::string>)
      out.push_back(e);
    else
      out.push_back(to_json(e));
  }
  return out;
}

// Debug rendering: `Name { field: value, ... }`, texts quoted, absent values as None.
std::string dbg(const LirnConfig& c);
// Texts are quoted through debug_quoted.
std::string dbg(const std::string& s) { return lirn::platform::debug_quoted(s); }
// This overload is chosen over the optional template below for texts and gives the same output.
std::string dbg(const std::optional<std::string>& s) { return s ? "Some(" + dbg(*s) + ")" : "None"; }
std::string dbg(const PermissionInfo& p) {
  return fmt::format("PermissionInfo {{ id: {}, description: {} }}", dbg(p.id), dbg(p.description));
}
std::string dbg(const PluginInput& i) {
  return fmt::format("PluginInput {{ id: {}, name: {}, input_type: {}, description: {} }}",
                     dbg(i.id), dbg(i.name), dbg(i.input_type), dbg(i.description));
}
std::string dbg(const PluginEnvVar& e) {
  return fmt::format("PluginEnvVar {{ id: {}, name: {}, var_type: {}, description: {} }}",
                     dbg(e.id), dbg(e.name), dbg(e.var_type), dbg(e.description));
}
std::string dbg(const StoreConfig& s) {
  return fmt::format("StoreConfig {{ icon: {}, bg: {}, tagline: {} }}", dbg(s.icon), dbg(s.bg),
                     dbg(s.tagline));
}
std::string dbg(const DefaultCollectionConfig& d) {
  return fmt::format("DefaultCollectionConfig {{ id: {}, name: {}, color: {} }}", dbg(d.id),
                     dbg(d.name), dbg(d.color));
}
// Elements are joined with ", " inside brackets; an empty vector is "[]".
template <class T>
std::string dbg(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k ? ", " : "") + dbg(v[k]);
  return out + "]";
}
// Engaged values print as Some(...), absent ones as None.
template <class T>
std::string dbg(const std::optional<T>& v) {
  return v ? "Some(" + dbg(*v) + ")" : "None";
}
// Renders all ten fields of the block in declaration order.
std::string dbg(const LirnConfig& c) {
  return fmt::format(
      "LirnConfig {{ name: {}, description: {}, permissions: {}, plugin_type: {}, inputs: {}, "
      "env: {}, store: {}, default_collection: {}, filter: {}, allow_net: {} }}",
      dbg(c.name), dbg(c.description), dbg(c.permissions), dbg(c.plugin_type), dbg(c.inputs),
      dbg(c.env), dbg(c.store), dbg(c.default_collection), dbg(c.filter), dbg(c.allow_net));
}

}  // namespace

// "id" is optional without a default, so the array form must still hold its position.
const Schema& default_collection_schema() {
  static const Schema s{"DefaultCollectionConfig",
                        {{"id", jr::optional(jr::text())}, {"name", jr::text()}, {"color", jr::text()}}};
  return s;
}

// name and type are required. description is optional with no default, so it is a required
// position in the array form. Every field flagged true takes its default when missing.
const Schema& lirn_config_schema() {
  static const Schema s{
      "LirnConfig",
      {{"name", jr::text()},
       {"description", jr::optional(jr::text())},
       {"permissions", jr::list(jr::text()), true},
       {"type", jr::text()},
       {"inputs", jr::optional(jr::list(jr::record(plugin_input_schema()))), true},
       {"env", jr::optional(jr::list(jr::record(plugin_env_var_schema()))), true},
       {"store", jr::optional(jr::record(store_config_schema())), true},
       {"defaultCollection", jr::optional(jr::record(default_collection_schema())), true},
       {"filter", jr::optional(jr::text()), true},
       {"allow-net", jr::optional(jr::list(jr::text())), true}}};
  return s;
}

// version is required and has no default. author and lirn are optional with no default. name,
// description, main, permissions and url take their defaults when missing.
const Schema& plugin_metadata_schema() {
  static const Schema s{
      "PluginMetadata",
      {{"name", jr::text(), true},
       {"version", jr::text()},
       {"description", jr::optional(jr::text()), true},
       {"author", jr::optional(jr::text())},
       {"main", jr::optional(jr::text()), true},
       {"permissions", jr::optional(jr::list(jr::record(permission_info_schema()))), true},
       {"lirn", jr::optional(jr::record(lirn_config_schema()))},
       {"url", jr::text(), true}}};
  return s;
}

// LIRN_TRY returns the reader's error at once; otherwise the normalised value is converted.
Result<PluginMetadata> read_plugin_metadata(std::string_view text) {
  LIRN_TRY(v, jr::read_text(jr::record(plugin_metadata_schema()), text));
  return metadata_from(v);
}

// Same as the text reader, for a value that is already parsed.
Result<PluginMetadata> read_plugin_metadata_value(const Json& value) {
  LIRN_TRY(v, jr::read_value(jr::record(plugin_metadata_schema()), value));
  return metadata_from(v);
}

// Reads a product block on its own, through the same schema that nests it in a manifest.
Result<LirnConfig> read_lirn_config(const Json& value) {
  LIRN_TRY(v, jr::read_value(jr::record(lirn_config_schema()), value));
  return lirn_from(v);
}

// Uses the exported schema that lirn_config_schema nests.
Result<DefaultCollectionConfig> read_default_collection(const Json& value) {
  LIRN_TRY(v, jr::read_value(jr::record(default_collection_schema()), value));
  return collection_from(v);
}

// Keys follow the schema's spelling, with "type" for input_type and var_type below.
Json to_json(const PermissionInfo& p) { return {{"id", p.id}, {"description", p.description}}; }
Json to_json(const PluginInput& i) {
  return {{"id", i.id}, {"name", i.name}, {"type", i.input_type}, {"description", i.description}};
}
Json to_json(const PluginEnvVar& e) {
  return {{"id", e.id}, {"name", e.name}, {"type", e.var_type}, {"description", e.description}};
}
Json to_json(const StoreConfig& s) { return {{"icon", s.icon}, {"bg", s.bg}, {"tagline", s.tagline}}; }
Json to_json(const DefaultCollectionConfig& d) {
  return {{"id", opt_json(d.id)}, {"name", d.name}, {"color", d.color}};
}

// Writes every key, using null for each absent value.
Json to_json(const LirnConfig& c) {
  Json out = Json::object();
  out["name"] = c.name;
  out["description"] = opt_json(c.description);
  // Always written as a list, since the record holds no absent state for it.
  out["permissions"] = c.permissions;
  out["type"] = c.plugin_type;
  out["inputs"] = list_json(c.inputs);
  out["env"] = list_json(c.env);
  out["store"] = c.store ? to_json(*c.store) : Json(nullptr);
  out["defaultCollection"] = c.default_collection ? to_json(*c.default_collection) : Json(nullptr);
  out["filter"] = opt_json(c.filter);
  out["allow-net"] = list_json(c.allow_net);
  return out;
}

Json to_json(const PluginMetadata& m) {
  Json out = Json::object();
  out["name"] = m.name;
  out["version"] = m.version;
  out["description"] = opt_json(m.description);
  out["author"] = opt_json(m.author);
  out["main"] = opt_json(m.main);
  // Unlike the other absent values, absent permissions leave the key out instead of writing null.
  if (m.permissions) out["permissions"] = list_json(m.permissions);
  out["lirn"] = m.lirn ? to_json(*m.lirn) : Json(nullptr);
  out["url"] = m.url;
  return out;
}

// Nested records and lists render through the same dbg overloads, so the whole tree appears on one
// line.
std::string debug_string(const PluginMetadata& m) {
  return fmt::format(
      "PluginMetadata {{ name: {}, version: {}, description: {}, author: {}, main: {}, "
      "permissions: {}, lirn: {}, url: {} }}",
      dbg(m.name), dbg(m.version), dbg(m.description), dbg(m.author), dbg(m.main),
      dbg(m.permissions), dbg(m.lirn), dbg(m.url));
}

}  // namespace lirn_lib::plugins
