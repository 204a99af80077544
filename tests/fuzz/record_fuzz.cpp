// libFuzzer target for the strict record reader: any input must either read or fail with a
// positioned error, and what reads must survive writing and reading back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "platform/json_record/record.hpp"
#include "plugins/manifest.hpp"

namespace {

namespace jr = lirn::platform::json_record;
using lirn_lib::plugins::Json;

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// A record with every field kind, so any values and skipped keys are exercised too.
const jr::Schema& mixed_schema() {
  static const jr::Schema s{"Mixed",
                            {{"a", jr::any()},
                             {"t", jr::optional(jr::text()), true},
                             {"l", jr::list(jr::record(lirn_lib::plugins::default_collection_schema())), true}}};
  return s;
}

// Input text may itself hold " at line ", so look only at the end of the message.
bool ends_with_position(const std::string& message) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_search(message, position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto manifest = lirn_lib::plugins::read_plugin_metadata(text);
  if (manifest) {
    Json written = lirn_lib::plugins::to_json(*manifest);
    auto again = lirn_lib::plugins::read_plugin_metadata(written.dump());
    check(again.ok(), "a written manifest reads back", text);
    check(*again == *manifest, "a written manifest reads back unchanged", text);
    auto from_value = lirn_lib::plugins::read_plugin_metadata_value(written);
    check(from_value.ok() && *from_value == *manifest, "the value reader agrees", text);
  } else {
    check(ends_with_position(manifest.error()), "text errors carry a position", text);
  }

  auto mixed = jr::read_text(jr::record(mixed_schema()), text);
  if (mixed) {
    // Everything read is valid UTF-8, so it can always be serialised.
    std::string dumped = mixed->dump();
    auto parsed = Json::parse(dumped, nullptr, false);
    check(!parsed.is_discarded(), "normalised output is JSON", text);
    auto again = jr::read_value(jr::record(mixed_schema()), parsed);
    check(again.ok(), "normalised output reads as a value", text);
  }

  // The same rules from a parsed value must never throw or crash.
  auto value = Json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto dc = lirn_lib::plugins::read_default_collection(value);
    if (!dc) check(!ends_with_position(dc.error()), "value errors have no position", text);
    (void)lirn_lib::plugins::read_plugin_metadata_value(value);
  }
  return 0;
}
