/*
 * Makes and normalizes plugin ids as lowercase hyphenated UUID text, fetches a plugin's source
 * text over HTTP, and writes that text into a plugin directory. Text from fetch_source_text is
 * meant for store_source_text, which uses is_manifest_text to decide where it goes: a JSON object
 * becomes package.json, and anything else becomes the entry file, with a generated manifest beside
 * it unless one already exists.
 */
#include "plugins/plugin_source.hpp"

#include <openssl/rand.h>


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs/file.hpp"
#include "platform/utf8.hpp"
#include "plugins/registry.hpp"

namespace lirn_lib::plugins {

namespace fs = std::filesystem;
using lirn::platform::error;
using lirn::platform::errorf;
using lirn::platform::Result;
using lirn::platform::Status;

std::string new_plugin_id() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the high nibble of byte 6 to 4, the version, and the top two bits of byte 8 to 10, the
  // RFC 4122 variant; the other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                     b[13], b[14], b[15]);
}

Result<std::string> parse_uuid(std::string_view text) {
  std::string_view s = text;
  // rfind from position 0 can only match at the start, so this is a prefix test; 9 is the length
  // of "urn:uuid:".
  if (s.rfind("urn:uuid:", 0) == 0) s.remove_prefix(9);
  // A braced id is 36 characters plus the two braces, so 38; only the inside is kept.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      // Dashes must sit exactly at offsets 8, 13, 18 and 23. A digit at one of those offsets, or a
      // dash anywhere else, fails the layout check.
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-')) return errorf("invalid UUID \"{}\": bad group layout", text);
      if (!dash) hex += s[i];
    }
  } else if (s.size() == 32) {
    // The 32-digit form is taken whole; its characters are still checked by the loop below.
    hex = s;
  } else {
    return errorf("invalid UUID \"{}\": expected 32 hexadecimal digits", text);
  }
  // Validates and lowercases in one pass, so "ABCDEF01" becomes "abcdef01". The unsigned char cast
  // keeps negative char values out of isxdigit and tolower.
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return errorf("invalid UUID \"{}\": '{}' is not a hexadecimal digit", text, c);
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Splits the 32 digits 8-4-4-4-12: 32 digits "0123456789abcdef0123456789abcdef" become
  // "01234567-89ab-cdef-0123-456789abcdef".
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool is_http_source(std::string_view url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

lirn::platform::Task<Result<std::string>> fetch_source_text(lirn::platform::http::Client& client,
                                                            std::string url) {
  lirn::platform::http::Request r;
  r.url = url;
  r.connect_timeout = std::chrono::seconds(15);
  r.timeout = std::chrono::seconds(120);
  // Caps the body at 32 MiB (32 << 20 bytes).
  r.max_body_bytes = 32ull << 20;
  auto response = co_await client.send(std::move(r));
  // Only transport errors fail here; the HTTP status is not checked, so a 404 page that is valid
  // UTF-8 still comes back as text.
  if (!response) co_return std::move(response).take_error();
  if (!lirn::platform::is_valid_utf8(response->body))
    co_return errorf("The response body from {} is not UTF-8 text.", lirn::platform::http::redact_url(url));
  co_return std::move(response->body);
}

namespace {
Status write_text(const fs::path& path, const std::string& text) {
  auto written = lirn::platform::fs::write_file(path, text);
  if (!written) return errorf("Failed to write {}: {}", path.string(), written.error());
  return {};
}
}  // namespace

bool is_manifest_text(const std::string& text) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing; valid JSON
  // that is an array or a number is still not a manifest.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object();
}

Status store_source_text(const fs::path& plugin_dir, const std::string& text, const std::string& name,
                         const std::string& entry_file) {
  // A manifest overwrites package.json directly, and entry_file is neither checked nor used.
  if (is_manifest_text(text)) return write_text(plugin_dir / "package.json", text);
  // The entry file comes from the request or the row: it must not lead out of the directory.
  if (!is_plain_folder_name(entry_file))
    return errorf("The entry file \"{}\" is not a plain file name.", entry_file);
  LIRN_CHECK(write_text(plugin_dir / entry_file, text));
  std::error_code ec;
  // symlink_status makes even a dangling link count as present, so an existing manifest is never
  // replaced. If the status cannot be read, the entry counts as absent and a manifest is written.
  if (fs::exists(fs::symlink_status(plugin_dir / "package.json", ec))) return {};
  // For name "x" and entry "index.ts" this writes {"name": "x", "version": "0.0.0", "main":
  // "index.ts"}, indented by two spaces.
  nlohmann::json manifest{{"name", name}, {"version", "0.0.0"}, {"main", entry_file}};
  return write_text(plugin_dir / "package.json", manifest.dump(2));
}

}  // namespace lirn_lib::plugins
