// Development tool: makes a minisign key pair for signing updates. Prints the public key as
// the updater's build setting (base64 of the public key file, 152 characters) and writes the
// secret key, unencrypted, to the given path with mode 0600. Keep that file out of the tree.
//
//   lirn_minisign_keygen <secret key path>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <sodium.h>

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lirn_minisign_keygen <secret key path>\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;

  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char keynum[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(keynum, sizeof keynum);
  std::uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | keynum[i];
  char id_hex[17];
  std::snprintf(id_hex, sizeof id_hex, "%016" PRIX64, id);

  // Public key: "Ed" || key id || key.
  unsigned char pub[2 + 8 + crypto_sign_PUBLICKEYBYTES];
  std::memcpy(pub, "Ed", 2);
  std::memcpy(pub + 2, keynum, 8);
  std::memcpy(pub + 10, pk, sizeof pk);
  const std::string pub_file =
      std::string("untrusted comment: minisign public key ") + id_hex + "\n" +
      base64(pub, sizeof pub) + "\n";

  // Secret key without a key-derivation step: "Ed", kdf "\0\0", "B2", salt, limits, then the
  // key id, the secret key and its BLAKE2b-256 checksum.
  unsigned char sec[2 + 2 + 2 + 32 + 8 + 8 + 8 + crypto_sign_SECRETKEYBYTES + 32] = {};
  unsigned char* p = sec;
  std::memcpy(p, "Ed", 2);
  p += 2 + 2;
  std::memcpy(p, "B2", 2);
  p += 2 + 32 + 8 + 8;
  std::memcpy(p, keynum, 8);
  std::memcpy(p + 8, sk, sizeof sk);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  crypto_generichash_update(&st, sec, 2);
  crypto_generichash_update(&st, keynum, 8);
  crypto_generichash_update(&st, sk, sizeof sk);
  crypto_generichash_final(&st, p + 8 + sizeof sk, 32);
  const std::string sec_file =
      "untrusted comment: minisign secret key (unencrypted, development only)\n" +
      base64(sec, sizeof sec) + "\n";
  sodium_memzero(sk, sizeof sk);

  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = ::write(fd, sec_file.data(), sec_file.size()) ==
                       static_cast<ssize_t>(sec_file.size());
  sodium_memzero(sec, sizeof sec);
  if (::close(fd) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }

  const std::string setting = base64(reinterpret_cast<const unsigned char*>(pub_file.data()),
                                     pub_file.size());
  std::printf("%s\n", setting.c_str());
  return 0;
}
