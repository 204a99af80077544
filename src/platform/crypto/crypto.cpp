/*
 * Wraps OpenSSL's SHA-256 and HMAC, and adds its own base64 code in the standard and URL-safe
 * alphabets along with HS256 token signing and verification. encode and decode serve both
 * alphabets. The token functions join base64url segments, compute a MAC over the first two with
 * hmac_sha256, and compare signatures with constant_time_equal. Decoding returns a Result error
 * instead of throwing, and verification reports a JwtFault together with a message.
 */
#include "platform/crypto/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace lirn::platform::crypto {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each group of three bytes becomes four characters; one or two leftover bytes give two or three
// characters, with '=' padding only when pad is set. Example: "Ma" is 0x4D 0x61, so v is 0x4D6100
// and the output is "TWE", then "=".
std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) |
                      std::uint8_t(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint8_t(in[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Maps a character to its 6-bit value. '+' and '/' count only in the standard alphabet, '-' and
// '_' only in the URL-safe one, and anything else, '=' included, gives -1.
int value_of(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (url ? c == '-' : c == '+') return 62;
  if (url ? c == '_' : c == '/') return 63;
  return -1;
}

// Decodes unpadded groups; the caller has removed any padding.
Result<std::string> decode(std::string_view in, bool url) {
  // A single leftover character carries only 6 bits, which is not enough for a byte; two or three
  // leftover characters give one or two bytes.
  if (in.size() % 4 == 1) return error("The base64 text has an impossible length.");
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  // Characters go into acc six bits at a time, and a byte is produced whenever eight bits have
  // gathered. For example, "TQ" gives 12 bits, one byte 'M' and four zero bits left over, while
  // "TR" leaves 0001 and is refused below.
  for (char c : in) {
    int v = value_of(c, url);
    if (v < 0) return errorf("The base64 text holds the character '{}' outside its alphabet.", c);
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, so each text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return error("The base64 text has stray bits in its last character.");
  // Old bits shift out of acc without harm, because each byte is read from at most its low 14
  // bits.
  return out;
}

// Presents the digest's 32 bytes as characters so they can be encoded or compared.
std::string_view as_view(const Digest256& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

Digest256 sha256(std::string_view data) {
  Digest256 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(as_view(sha256(data))); }

Digest256 hmac_sha256(std::string_view key, std::string_view data) {
  Digest256 out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, kB64, true); }

Result<std::string> base64_decode(std::string_view text) {
  // Padded text comes in whole groups of four. At most two trailing '=' are removed, and any other
  // '=' fails in decode as a character outside the alphabet.
  if (text.size() % 4 != 0) return error("The base64 text is not padded to a multiple of four.");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode(text.substr(0, text.size() - pad), false);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kB64Url, false); }

Result<std::string> base64url_decode(std::string_view text) { return decode(text, true); }

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Differences are combined with OR instead of returning at the first mismatch, so the loop
  // always runs over the full length.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= std::uint8_t(a[i]) ^ std::uint8_t(b[i]);
  return diff == 0;
}

std::string jwt_sign_hs256(std::string_view header_json, std::string_view payload_json,
                           std::string_view key) {
  // The MAC covers the encoded header, the dot and the encoded payload exactly as they appear in
  // the token.
  std::string input = base64url_encode(header_json);
  input += '.';
  input += base64url_encode(payload_json);
  auto mac = hmac_sha256(key, input);
  input += '.';
  input += base64url_encode(as_view(mac));
  return input;
}

std::string jwt_sign_hs256(const nlohmann::json& header, const nlohmann::json& payload,
                           std::string_view key) {
  const std::string h = header.dump(), p = payload.dump();
  return jwt_sign_hs256(std::string_view(h), std::string_view(p), key);
}

JwtVerified jwt_verify_hs256(std::string_view token, std::string_view key) {
  auto fail = [](JwtFault f, std::string m) {
    JwtVerified v;
    v.error = {f, std::move(m)};
    return v;
  };
  // Counting dots first rejects tokens with any number of them other than two, so both finds below
  // succeed. Example: "a.b.c" gives d1 1, d2 3 and the segments "a", "b" and "c".
  std::size_t parts = 1;
  for (char c : token) parts += c == '.';
  if (parts != 3) return fail(JwtFault::format, "Expected 3 parts in JWT; got " + std::to_string(parts));
  auto d1 = token.find('.');
  auto d2 = token.find('.', d1 + 1);
  auto head_b64 = token.substr(0, d1);
  auto body_b64 = token.substr(d1 + 1, d2 - d1 - 1);
  auto sig_b64 = token.substr(d2 + 1);

  auto head = base64url_decode(head_b64);
  if (!head) return fail(JwtFault::format, "The JWT header is not valid base64url.");
  auto header = nlohmann::json::parse(*head, nullptr, false);
  if (!header.is_object()) return fail(JwtFault::format, "The JWT header is not a JSON object.");
  // The header is checked before the signature, so a token that names another algorithm fails as
  // algorithm, not as signature.
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256")
    return fail(JwtFault::algorithm, "Wrong or unsupported encoding algorithm");

  auto sig = base64url_decode(sig_b64);
  // The MAC is computed again over the token text before the second dot, the same bytes the signer
  // covered.
  auto mac = hmac_sha256(key, token.substr(0, d2));
  // A signature that does not decode counts as a mismatch.
  if (!sig || !constant_time_equal(*sig, as_view(mac)))
    return fail(JwtFault::signature, "JWT cryptographic operation failed");

  // The payload is decoded only after the signature has matched.
  auto body = base64url_decode(body_b64);
  if (!body) return fail(JwtFault::format, "The JWT payload is not valid base64url.");
  auto claims = nlohmann::json::parse(*body, nullptr, false);
  if (!claims.is_object()) return fail(JwtFault::format, "The JWT payload is not a JSON object.");
  JwtVerified v;
  v.ok = true;
  v.claims = std::move(claims);
  return v;
}

}  // namespace lirn::platform::crypto
