#include "commands/answer_text.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace lirn_lib::commands {
namespace {

struct Record;

// One field of a record and, where its value (or each element of it) is a record, which one.
struct Field {
  std::string_view key;
  const Record* record = nullptr;
};

// A record's field orders: one per set of fields it is written with (an optional field left
// out gives a second order). An object that matches none is written as a generic map.
struct Record {
  std::vector<std::vector<Field>> orders;
};

extern const Record kPermissionInfo, kDeclared, kStoreConfig, kDefaultCollection, kLirnConfig,
    kPluginMetadata, kPlugin, kVectorizationStatus, kAppStateDebug, kOllamaStatus;

const Record kPermissionInfo{{{{"id"}, {"description"}}}};
// A declared input and a declared environment variable.
const Record kDeclared{{{{"id"}, {"name"}, {"type"}, {"description"}}}};
const Record kStoreConfig{{{{"icon"}, {"bg"}, {"tagline"}}}};
const Record kDefaultCollection{{{{"id"}, {"name"}, {"color"}}}};
const Record kLirnConfig{{{{"name"},
                           {"description"},
                           {"permissions"},
                           {"type"},
                           {"inputs", &kDeclared},
                           {"env", &kDeclared},
                           {"store", &kStoreConfig},
                           {"defaultCollection", &kDefaultCollection},
                           {"filter"},
                           {"allow-net"}}}};
const Record kPluginMetadata{{
    {{"name"}, {"version"}, {"description"}, {"author"}, {"main"},
     {"permissions", &kPermissionInfo}, {"lirn", &kLirnConfig}, {"url"}},
    {{"name"}, {"version"}, {"description"}, {"author"}, {"main"}, {"lirn", &kLirnConfig},
     {"url"}},
}};
// A row of plugins.
const Record kPlugin{{{{"id"}, {"name"}, {"entry_file"}, {"type"}, {"meta", &kPluginMetadata}}}};
const Record kVectorizationStatus{
    {{{"total_items"}, {"vectorized_items"}, {"pending_items"}, {"completion_percentage"}}}};
const Record kAppStateDebug{{{{"data_dir"},
                              {"is_initialized"},
                              {"database_status"},
                              {"queue_worker_status"},
                              {"queue_worker_pid"},
                              {"queue_worker_start_time"}}}};
const Record kOllamaStatus{{{{"installed"}, {"running"}}}};

// The records a command answers as its whole value (or as the elements of it). Only these
// are told apart by their keys; below them each field's record comes from its parent, so a
// generic map (an item's meta, say) stays a map whatever keys it holds.
const Record* const kAnswers[] = {&kVectorizationStatus, &kAppStateDebug, &kOllamaStatus,
                                  &kPlugin, &kPluginMetadata};

const std::vector<Field>* order_of(const Record& record, const Json& object) {
  for (const auto& fields : record.orders) {
    if (fields.size() != object.size()) continue;
    bool all = true;
    for (const auto& f : fields) {
      if (!object.contains(f.key)) {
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

// `record` is what the value is expected to be: itself, or each element of an array.
void write(std::string& out, const Json& value, const Record* record) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write(out, element, record);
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
  auto member = [&](const std::string& key, const Json& v, const Record* r) {
    if (!first) out += ',';
    first = false;
    write_scalar(out, Json(key));
    out += ':';
    write(out, v, r);
  };
  const std::vector<Field>* fields = record ? order_of(*record, value) : nullptr;
  if (fields) {
    for (const auto& f : *fields) {
      std::string k(f.key);
      member(k, value.at(k), f.record);
    }
  } else {
    // A generic map: ascending bytes, and everything inside it generic too.
    for (const auto& [k, v] : value.items()) member(k, v, nullptr);
  }
  out += '}';
}

const Record* answer_record(const Json& value) {
  const Json* sample = &value;
  if (value.is_array()) {
    if (value.empty()) return nullptr;
    sample = &value.front();
  }
  if (!sample->is_object()) return nullptr;
  for (const Record* r : kAnswers)
    if (order_of(*r, *sample)) return r;
  return nullptr;
}

}  // namespace

std::string answer_text(const Json& value) {
  std::string out;
  write(out, value, answer_record(value));
  return out;
}

}  // namespace lirn_lib::commands
