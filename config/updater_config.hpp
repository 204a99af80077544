#pragma once
// The updater's settings: the manifest endpoint and the minisign key that signs releases.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/updater/minisign.hpp"

namespace lirn::config {

inline constexpr std::string_view kUpdateManifestPath = "/api/updates/latest.json";

/// The build setting LIRN_UPDATER_PUBKEY: base64 of a minisign public key file (152 chars).
std::string_view updater_public_key() noexcept;

/// The update manifest's address: the endpoint setting's host with kUpdateManifestPath.
std::string update_manifest_url();

using MinisignPublicKey = lirn::platform::updater::PublicKey;

/// Reads the updater's key setting: base64 of "untrusted comment: ...\n<base64 key>\n",
/// where the key is "Ed", 8 bytes of key id and the 32-byte Ed25519 public key.
platform::Result<MinisignPublicKey> decode_minisign_public_key(std::string_view setting);

/// Whether the release `candidate` is newer than `current` by semantic-version precedence
/// (build metadata ignored); an error names a text that is no version.
platform::Result<bool> is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace lirn::config
