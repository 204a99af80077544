#pragma once
// The hosted providers' API keys in the desktop's Secret Service (libsecret), one entry each
// under a schema of our own. The calls block on D-Bus: run them off the main thread. Keys
// never appear in logs or error texts.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn_lib::shell::keychain {

enum class Entry { assistant_openai, assistant_anthropic, embedding_openai };

/// "assistant-openai", "assistant-anthropic" or "embedding-openai"; anything else is none.
std::optional<Entry> entry_named(std::string_view name);
std::string_view entry_name(Entry entry);
/// The label the keyring shows ("lirn: Assistant OpenAI API key").
std::string_view entry_label(Entry entry);

/// The stored key, or "" when the entry does not exist.
lirn::platform::Result<std::string> get(Entry entry, GCancellable* cancel = nullptr);
/// Stores `key`; an empty key deletes the entry.
lirn::platform::Status set(Entry entry, std::string_view key, GCancellable* cancel = nullptr);
/// Deletes the entry; deleting a missing entry succeeds.
lirn::platform::Status remove(Entry entry, GCancellable* cancel = nullptr);

}  // namespace lirn_lib::shell::keychain
