#pragma once
// Where an installed plugin comes from: plugin ids, and the text fetched from an http or
// https source and stored in the plugin's directory.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/http/client.hpp"
#include "platform/result.hpp"

namespace lirn_lib::plugins {

/// A random version 4 UUID, lowercase hyphenated.
std::string new_plugin_id();
/// Accepts the hyphenated, simple (32 digits), braced and "urn:uuid:" forms; answers the
/// hyphenated lowercase form.
lirn::platform::Result<std::string> parse_uuid(std::string_view text);

/// Whether `url` names an http or https source (exact, lower case scheme).
bool is_http_source(std::string_view url);

/// One GET of a source; any status is an answer, the body must be UTF-8 text.
lirn::platform::Task<lirn::platform::Result<std::string>> fetch_source_text(
    lirn::platform::http::Client& client, std::string url);

/// Whether fetched text is a manifest (a JSON object) rather than an entry script.
bool is_manifest_text(const std::string& text);

/// Stores fetched text in a plugin directory: a JSON object is the manifest `package.json`;
/// anything else is the entry script, beside a minimal manifest (name, version "0.0.0",
/// main) when the directory holds none, so that updating from the address works later.
lirn::platform::Status store_source_text(const std::filesystem::path& plugin_dir,
                                         const std::string& text, const std::string& name,
                                         const std::string& entry_file);

}  // namespace lirn_lib::plugins
