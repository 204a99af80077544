/*
 * Stores, reads and deletes API keys through libsecret's synchronous password calls, each item
 * keyed by a single "entry" attribute of one schema. entry_name supplies that attribute value and
 * entry_label the text the keyring shows; entry_named maps the same names back to Entry. Every
 * GError goes through keychain_error, which turns it into text for the user without the key. When
 * a lookup comes back empty, get also searches for a locked item, so a locked keyring is not
 * mistaken for a missing key.
 */
#include "shell/services/keychain.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace lirn_lib::shell::keychain {
namespace {

using lirn::platform::Result;
using lirn::platform::Status;

// A function-local static: every call returns the same schema, built on first use. The attribute
// with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "dev.lirn.desktop.ApiKey",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};

// One place maps libsecret's and D-Bus's failures to our texts; the key is never part of it.
lirn::platform::Error keychain_error(const GError* e, std::string_view doing) {
  // Checked from the most specific cause to the generic one; the first match decides the text.
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return lirn::platform::errorf(
        "The keychain is not available: no Secret Service runs on the session bus, so the "
        "API key could not be {}.",
        doing);
  // A missing session bus is recognised only by the error message naming the environment variable.
  if (e->domain == G_IO_ERROR && (e->code == G_IO_ERROR_NOT_FOUND || e->code == G_IO_ERROR_FAILED) &&
      std::strstr(e->message, "DBUS_SESSION_BUS_ADDRESS") != nullptr)
    return lirn::platform::errorf(
        "The keychain is not available: there is no D-Bus session bus, so the API key could "
        "not be {}.",
        doing);
  // Besides libsecret's own locked error, any message containing "locked" is read as a locked
  // keyring.
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      std::strstr(e->message, "locked") != nullptr)
    return lirn::platform::errorf(
        "The keychain is locked: unlock it and try again (the API key could not be {}).", doing);
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return lirn::platform::errorf(
        "The keychain stayed locked or did not answer in time, so the API key could not be {}.",
        doing);
  // The fallback quotes libsecret's message; the key itself is never passed here.
  return lirn::platform::errorf("The keychain failed, so the API key could not be {}: {}", doing,
                                e->message);
}

// Whether a locked item of this entry exists: the lookup answers nothing for it.
bool locked_item_exists(Entry entry, GCancellable* cancel) {
  // The names from entry_name are string literals, so data() points at null-terminated text.
  GHashTable* attrs = secret_attributes_build(schema(), "entry", entry_name(entry).data(), nullptr);
  GError* err = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attrs, SECRET_SEARCH_ALL, cancel, &err);
  g_hash_table_unref(attrs);
  // A search error is dropped: items stays null, the loop does not run, and the answer is false.
  if (err) g_error_free(err);
  bool locked = false;
  // One locked match among the results is enough to answer true.
  for (GList* i = items; i; i = i->next)
    if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = true;
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

std::optional<Entry> entry_named(std::string_view name) {
  if (name == "assistant-openai") return Entry::assistant_openai;
  if (name == "assistant-anthropic") return Entry::assistant_anthropic;
  if (name == "embedding-openai") return Entry::embedding_openai;
  return std::nullopt;
}

std::string_view entry_name(Entry entry) {
  switch (entry) {
    case Entry::assistant_openai: return "assistant-openai";
    case Entry::assistant_anthropic: return "assistant-anthropic";
    case Entry::embedding_openai: return "embedding-openai";
  }
  // Reached only for a value outside the enum; it yields an empty name.
  return {};
}

std::string_view entry_label(Entry entry) {
  switch (entry) {
    case Entry::assistant_openai: return "lirn: Assistant OpenAI API key";
    case Entry::assistant_anthropic: return "lirn: Assistant Anthropic API key";
    case Entry::embedding_openai: return "lirn: Embedding OpenAI API key";
  }
  return {};
}

Result<std::string> get(Entry entry, GCancellable* cancel) {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), cancel, &err, "entry",
                                             entry_name(entry).data(), nullptr);
  if (err) {
    std::unique_ptr<GError, ErrorFree> owned(err);
    return keychain_error(err, "read");
  }
  // A null result with no error means no item matched the entry.
  if (!found) {
    if (locked_item_exists(entry, cancel))
      return lirn::platform::error(
          "The keychain is locked: unlock it and try again (the API key could not be read).");
    // An empty string stands for "not stored", the same value that set treats as a deletion.
    return std::string();
  }
  // The text is copied into the std::string before libsecret's buffer is freed.
  std::string key(found);
  secret_password_free(found);
  return key;
}

Status set(Entry entry, std::string_view key, GCancellable* cancel) {
  // An empty key deletes the entry, so set("") followed by get gives "" again.
  if (key.empty()) return remove(entry, cancel);
  // An embedded NUL would cut the key short when it is passed as a C string, so such keys are
  // rejected.
  if (key.find('\0') != std::string_view::npos)
    return lirn::platform::error("The API key must not contain NUL characters.");
  // A string_view need not be null-terminated; the copy gives libsecret a C string.
  const std::string copy(key);
  GError* err = nullptr;
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, entry_label(entry).data(), copy.c_str(), cancel, &err,
      "entry", entry_name(entry).data(), nullptr);
  if (err) {
    std::unique_ptr<GError, ErrorFree> owned(err);
    return keychain_error(err, "stored");
  }
  // Covers a failed store that set no GError.
  if (!ok) return lirn::platform::error("The keychain failed, so the API key could not be stored.");
  return {};
}

Status remove(Entry entry, GCancellable* cancel) {
  GError* err = nullptr;
  // Only err is checked, so clearing an entry that does not exist passes as success.
  secret_password_clear_sync(schema(), cancel, &err, "entry", entry_name(entry).data(), nullptr);
  if (err) {
    std::unique_ptr<GError, ErrorFree> owned(err);
    return keychain_error(err, "deleted");
  }
  return {};
}

}  // namespace lirn_lib::shell::keychain
