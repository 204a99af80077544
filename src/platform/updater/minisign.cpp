/*
 * Parses minisign public key and signature files and checks signatures with libsodium. Parsing
 * decodes base64 lines into fixed byte layouts. Verification first compares key ids and checks the
 * global signature over the signature bytes plus the trusted comment. Only then does it check the
 * signature itself: over the raw data for "Ed", or over a 64-byte BLAKE2b digest for "ED".
 * verify_file does the same from disk, hashing chunk by chunk when prehashed.
 */
#include "platform/updater/minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/fs/file.hpp"

namespace lirn::platform::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Result<std::string> decode_base64(std::string_view text) {
  // Decoded base64 is never longer than its text, so a buffer of the text's size is enough; it is
  // cut to the decoded length afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // end must reach the text's end, so anything left after the decoded part makes the line invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return error("it is not base64");
  out.resize(len);
  return out;
}

// The file's lines without their line ends; a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// sodium_init returns 0 on the first call and 1 when already done, and both mean success; only a
// negative value is failure.
bool init_sodium() { return sodium_init() >= 0; }

Status check_key_and_global(const PublicKey& key, const Signature& sig) {
  if (!init_sodium()) return error("the signature library could not be started");
  if (sig.key_id != key.key_id)
    return errorf("it was made with key {}, not with the configured key {}",
                  key_id_hex(sig.key_id), key_id_hex(key.key_id));
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // any change to the comment breaks it.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.ed25519.data()) != 0)
    return error("its trusted comment does not match its global signature");
  return {};
}

Status check_message(const PublicKey& key, const Signature& sig, const unsigned char* msg,
                     std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), msg, size, key.ed25519.data()) != 0)
    return error("the file does not match its signature");
  return {};
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  // Bytes are printed from last to first: an id of 34 12 followed by six zero bytes prints as
  // 0000000000001234.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The untrusted comment line is optional; what remains must be exactly the key line.
  if (!lines.empty() && lines.front().rfind(kUntrusted, 0) == 0) lines.erase(lines.begin());
  if (lines.size() != 1) return error("a minisign public key has one key line");
  auto raw = decode_base64(lines.front());
  // 42 bytes: a two-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte Ed25519 key
  // at offset 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return error("its key line is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.ed25519.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.empty()) return error("it is empty");
  const auto lines = lines_of(text);
  if (lines.size() != 4) return errorf("it has {} lines instead of 4", lines.size());
  if (lines[0].rfind(kUntrusted, 0) != 0)
    return error("it does not begin with an untrusted comment line");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: the algorithm tag, the 8-byte key id at offset 2 and the 64-byte signature at offset
  // 10.
  if (!raw || raw->size() != 74) return error("its signature line is not a minisign signature");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return error("its signature line names an unknown algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (lines[2].rfind(kTrusted, 0) != 0) return error("its third line is not a trusted comment");
  // The prefix includes its trailing space, which is not part of the comment kept for the global
  // check.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return error("its global signature line is not valid");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  LIRN_CHECK(check_key_and_global(key, sig));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_message(key, sig, bytes, data.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // Unkeyed hash at libsodium's maximum generichash length, the digest that a prehashed signature
  // signs.
  crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
  return check_message(key, sig, digest, sizeof digest);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  LIRN_CHECK(check_key_and_global(key, sig));
  auto in = fs::File::open_for_reading(file);
  if (!in) return errorf("{} could not be opened", file.string());
  // A legacy signature covers the whole file at once; a prehashed one streams it.
  std::string all;
  crypto_generichash_state state;
  // Initialised in both cases, though only prehashed signatures feed it.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    // An empty result from read is a read error; zero bytes read is the end of the file.
    if (!n) return errorf("{} could not be read", file.string());
    if (*n == 0) break;
    if (!sig.prehashed)
      all.append(buf.data(), *n);
    else
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(*n));
  }
  if (!sig.prehashed)
    return check_message(key, sig, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_message(key, sig, digest, sizeof digest);
}

}  // namespace lirn::platform::updater
