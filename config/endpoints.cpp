/*
 * Assembles the endpoint settings. compiled_endpoints copies the build-time constants into an
 * Endpoints, and endpoints starts from that copy and replaces each field whose environment
 * variable is set. Every call re-reads the environment and nothing is cached, so a variable
 * changed while running takes effect on the next call.
 */
#include "config/endpoints.hpp"

#include <cstdlib>

#include "config/build_settings.hpp"
#include "config/service_digests.hpp"

namespace lirn::config {
namespace {

// getenv needs a NUL-terminated name, hence the temporary std::string built from the view. Only an
// unset variable keeps the compiled value.
void override_from_env(std::string& value, std::string_view name) {
  if (const char* v = std::getenv(std::string(name).c_str())) value = v;
}

}  // namespace

Endpoints compiled_endpoints() {
  Endpoints e;
  e.registry_url = std::string(detail::kRegistryUrl);
  e.update_host = std::string(detail::kUpdateHost);
  // All three archive bases start from the same mirror URL; only the digests differ per service.
  e.postgres_archive_base = std::string(detail::kServiceMirrorUrl);
  e.postgres_archive_sha256 = std::string(detail::kPostgresArchiveSha256);
  e.gateway_archive_base = std::string(detail::kServiceMirrorUrl);
  e.gateway_archive_sha256 = std::string(detail::kGatewayArchiveSha256);
  e.deno_archive_base = std::string(detail::kServiceMirrorUrl);
  e.deno_archive_sha256 = std::string(detail::kDenoArchiveSha256);
  e.crash_dsn = std::string(detail::kCrashDsn);
  e.ollama_website = std::string(detail::kOllamaWebsite);
  e.plugin_docs_url = std::string(detail::kPluginDocsUrl);
  e.twitter_url = std::string(detail::kTwitterUrl);
  e.official_author = std::string(detail::kOfficialAuthor);
  e.openai_base_url = std::string(detail::kOpenaiBaseUrl);
  e.anthropic_base_url = std::string(detail::kAnthropicBaseUrl);
  return e;
}

Endpoints endpoints() {
  Endpoints e = compiled_endpoints();
  // Each field is paired with its own variable. A new Endpoints field needs a line here as well as
  // in compiled_endpoints, or it stays at its compiled value with no override.
  override_from_env(e.registry_url, kEnvRegistryUrl);
  override_from_env(e.update_host, kEnvUpdateHost);
  override_from_env(e.postgres_archive_base, kEnvPostgresArchiveBase);
  override_from_env(e.postgres_archive_sha256, kEnvPostgresArchiveSha256);
  override_from_env(e.gateway_archive_base, kEnvGatewayArchiveBase);
  override_from_env(e.gateway_archive_sha256, kEnvGatewayArchiveSha256);
  override_from_env(e.deno_archive_base, kEnvDenoArchiveBase);
  override_from_env(e.deno_archive_sha256, kEnvDenoArchiveSha256);
  override_from_env(e.crash_dsn, kEnvCrashDsn);
  override_from_env(e.ollama_website, kEnvOllamaWebsite);
  override_from_env(e.plugin_docs_url, kEnvPluginDocsUrl);
  override_from_env(e.twitter_url, kEnvTwitterUrl);
  override_from_env(e.official_author, kEnvOfficialAuthor);
  override_from_env(e.openai_base_url, kEnvOpenaiBaseUrl);
  override_from_env(e.anthropic_base_url, kEnvAnthropicBaseUrl);
  return e;
}

}  // namespace lirn::config
