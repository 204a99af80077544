/*
 * Parses the update manifest by checking its JSON against nested record schemas and then copying
 * the checked fields into a Manifest. Only the entry for kPlatform is described. release stays
 * empty unless that entry is an object.
 */
#include "platform/updater/manifest.hpp"

#include "platform/json_record/record.hpp"

namespace lirn::platform::updater {
namespace {

namespace jr = json_record;

const jr::Schema& release_schema() {
  // Each schema is a function-local static, built once on first use and shared by every parse.
  static const jr::Schema s{"Release", {{"url", jr::text()}, {"signature", jr::text()}}};
  return s;
}

// Only this build's platform is read; the others are skipped like any unknown key.
const jr::Schema& platforms_schema() {
  static const jr::Schema s{"Platforms",
                            {{kPlatform, jr::optional(jr::record(release_schema())), true}}};
  return s;
}

const jr::Schema& manifest_schema() {
  static const jr::Schema s{"UpdateManifest",
                            {{"version", jr::text()},
                             {"notes", jr::optional(jr::text()), true},
                             {"date", jr::optional(jr::text()), true},
                             {"platforms", jr::record(platforms_schema())}}};
  return s;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  LIRN_TRY(json, jr::read_text(jr::record(manifest_schema()), text));
  Manifest m;
  // read_text has already checked the text against the schema, so version is known to be a string
  // here.
  m.version = json["version"].get<std::string>();
  if (json["notes"].is_string()) m.notes = json["notes"].get<std::string>();
  if (json["date"].is_string()) m.date = json["date"].get<std::string>();
  const auto& release = json["platforms"][std::string(kPlatform)];
  if (release.is_object())
    m.release = Release{release["url"].get<std::string>(), release["signature"].get<std::string>()};
  return m;
}

}  // namespace lirn::platform::updater
