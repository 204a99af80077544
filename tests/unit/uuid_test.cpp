/*
 * Unit tests for Uuid. One test checks that parse accepts several spellings of the same value,
 * that str() always prints them back in lowercase hyphenated form, and that bad input fails with a
 * message naming that input. The other checks the version and variant digits of v4 values and that
 * repeated calls differ.
 */
#include <set>

#include <gtest/gtest.h>

#include "platform/uuid.hpp"

namespace {
using lirn::platform::Uuid;

TEST(Uuid, ParsesTheCommonFormsAndRejectsTheRest) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (std::string text : {canonical, std::string("67E55044-10B1-426F-9247-BB680E5FE0C8"),
                           std::string("67e5504410b1426f9247bb680e5fe0c8"),
                           "{" + canonical + "}", "urn:uuid:" + canonical}) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u.ok()) << text << ": " << u.error();
    EXPECT_EQ(u->str(), canonical);
  }
  // These cases are empty, one digit short, one digit extra, a wrong separator, a non-hex digit,
  // and a leading space.
  for (std::string text : {"", "not-a-uuid", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
                           "67e55044+10b1-426f-9247-bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                           " 67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto u = Uuid::parse(text);
    ASSERT_FALSE(u.ok()) << text;
    // The error message must quote the rejected text.
    EXPECT_NE(u.error().message.find(text), std::string::npos);
  }
}

TEST(Uuid, V4HasItsVersionAndVariantAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = Uuid::v4();
    auto s = u.str();
    // Index 14 is the version digit, and index 19 must be 8, 9, a or b for the variant.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    seen.insert(s);
  }
  // 200 distinct strings means no two calls repeated a value.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
