// Plain JSON parsing with the record reader's bound on nesting, for values that are kept
// whole (output files, saved states, manifests stored in a row).
#include "platform/json_record/record.hpp"

namespace lirn::platform::json_record {
namespace {
struct TooDeep {};
}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The callback sees the number of enclosing containers of the one that starts.
  auto bound = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth + 1 >= kMaxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, bound);
  } catch (const TooDeep&) {
    return errorf("recursion limit exceeded: more than {} nested arrays or objects", kMaxDepth - 1);
  } catch (const Json::exception& e) {
    return error(e.what());
  }
}

}  // namespace lirn::platform::json_record
