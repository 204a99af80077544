#pragma once
// Endpoint settings: where lirn downloads from and links to. Compiled in; each one can be
// replaced through the environment variable named beside it (tests point them at local
// servers). A variable that is set, even to the empty text, wins over the compiled value.

#include <string>
#include <string_view>

namespace lirn::config {

inline constexpr std::string_view kEnvRegistryUrl = "LIRN_REGISTRY_URL";
inline constexpr std::string_view kEnvUpdateHost = "LIRN_UPDATE_HOST";
inline constexpr std::string_view kEnvPostgresArchiveBase = "LIRN_POSTGRES_ARCHIVE_BASE";
inline constexpr std::string_view kEnvPostgresArchiveSha256 = "LIRN_POSTGRES_ARCHIVE_SHA256";
inline constexpr std::string_view kEnvGatewayArchiveBase = "LIRN_GATEWAY_ARCHIVE_BASE";
inline constexpr std::string_view kEnvGatewayArchiveSha256 = "LIRN_GATEWAY_ARCHIVE_SHA256";
inline constexpr std::string_view kEnvDenoArchiveBase = "LIRN_DENO_ARCHIVE_BASE";
inline constexpr std::string_view kEnvDenoArchiveSha256 = "LIRN_DENO_ARCHIVE_SHA256";
inline constexpr std::string_view kEnvCrashDsn = "LIRN_CRASH_DSN";
inline constexpr std::string_view kEnvOllamaWebsite = "LIRN_OLLAMA_WEBSITE";
inline constexpr std::string_view kEnvPluginDocsUrl = "LIRN_PLUGIN_DOCS_URL";
inline constexpr std::string_view kEnvTwitterUrl = "LIRN_TWITTER_URL";
inline constexpr std::string_view kEnvOfficialAuthor = "LIRN_OFFICIAL_AUTHOR";
inline constexpr std::string_view kEnvOpenaiBaseUrl = "LIRN_OPENAI_BASE_URL";
inline constexpr std::string_view kEnvAnthropicBaseUrl = "LIRN_ANTHROPIC_BASE_URL";

struct Endpoints {
  std::string registry_url;  // the package registry's base address, path "/api"
  std::string update_host;   // scheme and host of the update manifest
  // Service archives: the base each download path is appended to, and the archive's
  // expected SHA-256 (lowercase hex). An empty digest means the mirror was not assembled
  // into this build: no archive can match it.
  std::string postgres_archive_base;
  std::string postgres_archive_sha256;
  std::string gateway_archive_base;
  std::string gateway_archive_sha256;
  std::string deno_archive_base;
  std::string deno_archive_sha256;
  std::string crash_dsn;  // empty: crash reporting off
  std::string ollama_website;
  std::string plugin_docs_url;
  std::string twitter_url;     // post links: <twitter_url>/username/status/<id>
  std::string official_author;  // store plugins by this author carry the official seal
  // The hosted model APIs that Ask and the embedding settings call from the pages.
  std::string openai_base_url;
  std::string anthropic_base_url;
};

/// The compiled-in values as overridden by the environment at the time of the call.
Endpoints endpoints();

/// The compiled-in values alone.
Endpoints compiled_endpoints();

}  // namespace lirn::config
