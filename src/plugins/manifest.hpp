#pragma once
// The records of a plugin manifest (`package.json` and its product block under "lirn"):
// read strictly from text or from a parsed value, written back as JSON, rendered for debug
// logs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/prelude.hpp"
#include "platform/json_record/record.hpp"
#include "platform/result.hpp"

namespace lirn_lib::plugins {

using Json = nlohmann::json;

struct PermissionInfo {
  std::string id;
  std::string description;
  bool operator==(const PermissionInfo&) const = default;
};

/// An input that a manifest declares (not a run input).
struct PluginInput {
  std::string id;
  std::string name;
  std::string input_type;
  std::string description;
  bool operator==(const PluginInput&) const = default;
};

struct PluginEnvVar {
  std::string id;
  std::string name;
  std::string var_type;
  std::string description;
  bool operator==(const PluginEnvVar&) const = default;
};

struct StoreConfig {
  std::string icon;
  std::string bg;
  std::string tagline;
  bool operator==(const StoreConfig&) const = default;
};

struct DefaultCollectionConfig {
  std::optional<std::string> id;
  std::string name;
  std::string color;
  bool operator==(const DefaultCollectionConfig&) const = default;
};

/// The product block of a manifest.
struct LirnConfig {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> permissions;
  std::string plugin_type;
  std::optional<std::vector<PluginInput>> inputs;
  std::optional<std::vector<PluginEnvVar>> env;
  std::optional<StoreConfig> store;
  std::optional<DefaultCollectionConfig> default_collection;
  std::optional<std::string> filter;
  std::optional<std::vector<std::string>> allow_net;
  bool operator==(const LirnConfig&) const = default;
};

/// A plugin's `package.json`.
struct PluginMetadata {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> main;
  std::optional<std::vector<PermissionInfo>> permissions;
  std::optional<LirnConfig> lirn;
  std::string url;
  bool operator==(const PluginMetadata&) const = default;
};

/// The schemas the reader follows; other readers nest them.
const lirn::platform::json_record::Schema& plugin_metadata_schema();
const lirn::platform::json_record::Schema& lirn_config_schema();
const lirn::platform::json_record::Schema& default_collection_schema();

/// Reads a whole manifest; errors name the line and column.
Result<PluginMetadata> read_plugin_metadata(std::string_view text);
Result<PluginMetadata> read_plugin_metadata_value(const Json& value);
Result<LirnConfig> read_lirn_config(const Json& value);
/// Reads the value found under "defaultCollection" of a stored product block.
Result<DefaultCollectionConfig> read_default_collection(const Json& value);

/// "permissions" is left out when absent; other absent values are null.
Json to_json(const PluginMetadata& m);
/// All ten keys, always.
Json to_json(const LirnConfig& c);
Json to_json(const PermissionInfo& p);
Json to_json(const PluginInput& i);
Json to_json(const PluginEnvVar& e);
Json to_json(const StoreConfig& s);
Json to_json(const DefaultCollectionConfig& d);

/// The record and everything nested in it, field by field, for debug log lines.
std::string debug_string(const PluginMetadata& m);

}  // namespace lirn_lib::plugins
