#pragma once
// minisign signatures checked with libsodium's Ed25519: the signature line (legacy "Ed" over
// the file, or prehashed "ED" over its BLAKE2b-512 digest) and the global signature that binds
// the trusted comment to it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lirn::platform::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 digest was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a public key file's text ("untrusted comment: ...\n<base64>\n") or its bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

/// Reads a signature file's text: untrusted comment, signature line, trusted comment, global
/// signature. Errors say which line is wrong.
Result<Signature> parse_signature(std::string_view text);

/// Key id as minisign prints it (16 uppercase hex digits).
std::string key_id_hex(const std::array<std::uint8_t, 8>& id);

/// Whether `signature` was made by `key`: the key ids match, the global signature holds, and
/// the signature holds over `data`.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

/// As verify, reading the file; prehashed signatures stream it, legacy ones load it whole.
Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file);

}  // namespace lirn::platform::updater
