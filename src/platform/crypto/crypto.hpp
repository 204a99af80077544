#pragma once
// Digests, message authentication, base64 and HS256 tokens over OpenSSL.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace lirn::platform::crypto {

using Digest256 = std::array<std::uint8_t, 32>;

Digest256 sha256(std::string_view data);
/// Lowercase hexadecimal form of a SHA-256 digest.
std::string sha256_hex(std::string_view data);
Digest256 hmac_sha256(std::string_view key, std::string_view data);

std::string to_hex(std::string_view bytes);

/// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
/// Accepts padded input only; anything outside the alphabet is an error.
Result<std::string> base64_decode(std::string_view text);
/// URL-safe alphabet, no padding (JWT segments).
std::string base64url_encode(std::string_view bytes);
/// Rejects padding, foreign characters and impossible lengths.
Result<std::string> base64url_decode(std::string_view text);

/// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

/// Signs `header_json.payload_json` (both already serialised) with HMAC-SHA256.
std::string jwt_sign_hs256(std::string_view header_json, std::string_view payload_json,
                           std::string_view key);
/// Signs the compact serialisation of both objects.
std::string jwt_sign_hs256(const nlohmann::json& header, const nlohmann::json& payload,
                           std::string_view key);

enum class JwtFault {
  format,     // not three base64url segments of JSON objects
  algorithm,  // header names anything but HS256 (none included)
  signature,  // the signature does not match the key
};

struct JwtError {
  JwtFault fault;
  std::string message;
};

/// The outcome of a verification: the claims object, or why the token was refused.
struct JwtVerified {
  bool ok = false;
  nlohmann::json claims;
  JwtError error;
};

/// Verifies the signature and returns the payload; time claims are left to the caller.
JwtVerified jwt_verify_hs256(std::string_view token, std::string_view key);

}  // namespace lirn::platform::crypto
