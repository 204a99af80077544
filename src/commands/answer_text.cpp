#include "commands/answer_text.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace lirn_lib::commands {
namespace {

using Fields = std::vector<std::string_view>;

// Field orders of the records that commands answer, nested ones included.
const std::vector<Fields>& records() {
  static const std::vector<Fields> all{
      // VectorizationStatus
      {"total_items", "vectorized_items", "pending_items", "completion_percentage"},
      // AppStateDebug
      {"data_dir", "is_initialized", "database_status", "queue_worker_status", "queue_worker_pid",
       "queue_worker_start_time"},
      // OllamaStatus
      {"installed", "running"},
      // Plugin (a row of plugins)
      {"id", "name", "entry_file", "type", "meta"},
      // PluginMetadata, with and without its optional permissions
      {"name", "version", "description", "author", "main", "permissions", "lirn", "url"},
      {"name", "version", "description", "author", "main", "lirn", "url"},
      // LirnConfig
      {"name", "description", "permissions", "type", "inputs", "env", "store", "defaultCollection",
       "filter", "allow-net"},
      // PermissionInfo
      {"id", "description"},
      // a declared input and a declared environment variable
      {"id", "name", "type", "description"},
      // StoreConfig
      {"icon", "bg", "tagline"},
      // DefaultCollectionConfig
      {"id", "name", "color"},
  };
  return all;
}

const Fields* record_of(const Json& object) {
  for (const auto& fields : records()) {
    if (fields.size() != object.size()) continue;
    bool all = true;
    for (auto key : fields) {
      if (!object.contains(key)) {
        all = false;
        break;
      }
    }
    if (all) return &fields;
  }
  return nullptr;
}

void write_scalar(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(std::string& out, const Json& value) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write(out, element);
    }
    out += ']';
    return;
  }
  if (!value.is_object()) {
    write_scalar(out, value);
    return;
  }
  out += '{';
  bool first = true;
  auto member = [&](const std::string& key, const Json& v) {
    if (!first) out += ',';
    first = false;
    write_scalar(out, Json(key));
    out += ':';
    write(out, v);
  };
  if (const Fields* fields = record_of(value)) {
    for (auto key : *fields) {
      std::string k(key);
      member(k, value.at(k));
    }
  } else {
    // The map's own order: ascending bytes.
    for (const auto& [k, v] : value.items()) member(k, v);
  }
  out += '}';
}

}  // namespace

std::string answer_text(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace lirn_lib::commands
