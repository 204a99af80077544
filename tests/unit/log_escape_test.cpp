// One record is one line, whatever a request, a file name or a database error carries.
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_string.hpp"
#include "platform/log.hpp"

namespace {

TEST(LogEscaped, ControlCharactersAndBadBytesAreShownNotObeyed) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, quotes \" and 'é' and 😀", "plain text, quotes \" and 'é' and 😀"},
      {"appuser\nforged line", "appuser\\nforged line"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("appuser\0postgres", 16), "appuser\\x00postgres"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\x07 esc\\x1b[31m del\\x7f"},
      {"back\\slash \\n", "back\\\\slash \\\\n"},  // an escape in the input cannot pass for ours
      {"\xff\xfe ok", "\\xff\\xfe ok"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},          // a sequence that ends early
      {"over \xc0\xaf long", "over \\xc0\\xaf long"},  // an overlong slash
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"next line \xc2\x85 here", "next line \\xc2\\x85 here"},  // a C1 control
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = lirn::log::escaped(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(got.find('\n'), std::string::npos);
    EXPECT_EQ(got.find('\0'), std::string::npos);
  }
}

TEST(DebugQuoted, QuotesAndEscapesAsADebugRendering) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain 'é' 😀", "\"plain 'é' 😀\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0here", 8), "\"nul\\0here\""},
      {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lirn::platform::debug_quoted(c.in), c.out) << c.in;
}

}  // namespace
