#pragma once
// The update manifest, our own format:
//   {"version": "0.3.0", "notes": "...", "date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../lirn.tar.xz",
//                                   "signature": "<the .minisig file's text>"}}}
// Read with the record rules: exact keys, unknown keys skipped, a repeated key an error,
// null for an optional value meaning absent.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::updater {

/// The platform key that this build reads from "platforms".
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string url;        // the archive of the application tree (.tar.xz or .zip)
  std::string signature;  // minisign signature file of that archive, as text
};

struct Manifest {
  std::string version;
  std::string notes;  // empty when absent
  std::string date;   // empty when absent
  std::optional<Release> release;  // for kPlatform
};

/// Errors name what is wrong and end in the position within the text.
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace lirn::platform::updater
