#pragma once
// The updater's settings: the manifest endpoint and the minisign key that signs releases.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::config {

inline constexpr std::string_view kUpdateManifestPath = "/api/updates/latest.json";

/// The build setting LIRN_UPDATER_PUBKEY: base64 of a minisign public key file (152 chars).
std::string_view updater_public_key() noexcept;

/// The update manifest's address: the endpoint setting's host with kUpdateManifestPath.
std::string update_manifest_url();

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

/// Reads the updater's key setting: base64 of "untrusted comment: ...\n<base64 key>\n",
/// where the key is "Ed", 8 bytes of key id and the 32-byte Ed25519 public key.
platform::Result<MinisignPublicKey> decode_minisign_public_key(std::string_view setting);

}  // namespace lirn::config
