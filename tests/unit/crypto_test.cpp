#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"

namespace {

namespace crypto = lirn::platform::crypto;

std::string hex(const crypto::Digest256& d) {
  return crypto::to_hex({reinterpret_cast<const char*>(d.data()), d.size()});
}

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacSha256Rfc4231) {
  // Test cases 1 and 2 of RFC 4231.
  EXPECT_EQ(hex(crypto::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(crypto::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, Base64RoundTripsAndRejects) {
  struct Case { std::string_view raw, b64, b64url; };
  const Case cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(crypto::base64_encode(c.raw), c.b64);
    EXPECT_EQ(crypto::base64url_encode(c.raw), c.b64url);
    auto d = crypto::base64_decode(c.b64);
    ASSERT_TRUE(d) << c.b64;
    EXPECT_EQ(*d, c.raw);
    auto u = crypto::base64url_decode(c.b64url);
    ASSERT_TRUE(u) << c.b64url;
    EXPECT_EQ(*u, c.raw);
  }
  for (std::string_view bad : {"Zg=", "Z===", "Zm9v!", "Zh=="}) EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
  for (std::string_view bad : {"Zg==", "+/8", "Z", "Zh"}) EXPECT_FALSE(crypto::base64url_decode(bad)) << bad;
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "ab"));
  EXPECT_TRUE(crypto::constant_time_equal("", ""));
}

TEST(Jwt, SignsTheWindowTokenExactly) {
  // {"alg":"HS256"} over {"role":"appuser"}; the signature was computed independently.
  const std::string secret = "0123456789abcdef0123456789abcdef012345";
  auto token = crypto::jwt_sign_hs256(nlohmann::json{{"alg", "HS256"}}, nlohmann::json{{"role", "appuser"}}, secret);
  EXPECT_EQ(token,
            "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYXBwdXNlciJ9.jwsXAIvHP6SCbkBtXwgGglOabOj3HuBqyAOwU7qYtAg");
  auto v = crypto::jwt_verify_hs256(token, secret);
  ASSERT_TRUE(v.ok) << v.error.message;
  EXPECT_EQ(v.claims, (nlohmann::json{{"role", "appuser"}}));
}

TEST(Jwt, RefusesEveryForgery) {
  const std::string key = "k-0123456789abcdef0123456789abcdef";
  const auto good = crypto::jwt_sign_hs256(std::string_view(R"({"alg":"HS256"})"), R"({"role":"appuser"})", key);
  const auto head = good.substr(0, good.find('.'));
  const auto sig = good.substr(good.rfind('.') + 1);
  const auto b64 = [](std::string_view s) { return crypto::base64url_encode(s); };
  struct Case { std::string name, token; crypto::JwtFault fault; };
  const Case cases[] = {
      {"wrong key", crypto::jwt_sign_hs256(std::string_view(R"({"alg":"HS256"})"), R"({"role":"appuser"})", key + "x"), crypto::JwtFault::signature},
      {"payload swapped", head + "." + b64(R"({"role":"postgres"})") + "." + sig, crypto::JwtFault::signature},
      {"alg none", b64(R"({"alg":"none"})") + "." + b64(R"({"role":"appuser"})") + ".", crypto::JwtFault::algorithm},
      {"alg missing", b64(R"({"typ":"JWT"})") + "." + b64("{}") + "." + sig, crypto::JwtFault::algorithm},
      {"alg HS384", crypto::jwt_sign_hs256(std::string_view(R"({"alg":"HS384"})"), "{}", key), crypto::JwtFault::algorithm},
      {"two parts", head + "." + b64("{}"), crypto::JwtFault::format},
      {"four parts", good + ".x", crypto::JwtFault::format},
      {"header not JSON", b64("nope") + "." + b64("{}") + "." + sig, crypto::JwtFault::format},
      {"padded signature", good + "=", crypto::JwtFault::signature},
      {"payload an array", crypto::jwt_sign_hs256(std::string_view(R"({"alg":"HS256"})"), "[1]", key), crypto::JwtFault::format},
      {"empty", "", crypto::JwtFault::format},
  };
  for (auto& c : cases) {
    auto v = crypto::jwt_verify_hs256(c.token, key);
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_EQ(v.error.fault, c.fault) << c.name << ": " << v.error.message;
  }
}

}  // namespace
