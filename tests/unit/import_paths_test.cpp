// Which dropped files are imported, and under which lower-cased extension.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/utf8.hpp"
#include "runs/import_paths.hpp"

namespace {

using lirn_lib::runs::file_extension;
using lirn_lib::runs::last_component;

TEST(ImportPaths, ExtensionOfTheLastComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> ext;
  };
  const Case cases[] = {
      {"/home/u/notes.TXT", "TXT"},
      {"archive.tar.JSON", "JSON"},
      {"/home/u/.bashrc", std::nullopt},  // only a leading dot
      {"Makefile", std::nullopt},
      {"report.", ""},
      {"/box/a.md/", "md"},      // trailing separators do not count
      {"/box/a.md/./", "md"},
      {"/box.d/Makefile", std::nullopt},  // a dot in a folder is not the file's
      {"/box/..", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"x.\xff", std::nullopt},  // not UTF-8: no extension
      {"x.t\xC3\xA9xt", "t\xC3\xA9xt"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
  EXPECT_EQ(last_component("/a/b.txt//"), "b.txt");
}

TEST(Utf8, FullLowerCasing) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"TXT", "txt"},
      {"\xC3\x84" "B", "\xC3\xA4" "b"},                     // Ä
      {"\xC4\xB0", "i\xCC\x87"},                            // İ keeps its dot
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},            // ΟΣ: final sigma
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},            // ΣΟ: sigma inside a word
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // four bytes pass whole
      {"a\xFF", "a\xEF\xBF\xBD"},                           // a bad byte becomes U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lirn::platform::to_lower_unicode(c.in), c.out) << c.in;
  EXPECT_EQ(lirn::platform::decode_utf8("a\xC3\xA4\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE4, 0x1F600}));
}

TEST(Utf8, EachIllFormedSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"trunc\xE2\x80.txt", "trunc" + r + ".txt"},   // a three-byte character cut short
      {"\xF0\x9F\x98", r},                           // four bytes cut short, at the end
      {"\xE2\x80\xE2\x80\xA6", r + "\xE2\x80\xA6"},  // a cut one before a whole one
      {"\xFF\xFE", r + r},                           // bytes that start nothing
      {"\x80\x80", r + r},                           // stray continuation bytes
      {"\xC0\xAF", r + r},                           // an overlong form's lead starts nothing
      {"\xE0\x80\xAF", r + r + r},                   // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                   // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},           // past U+10FFFF
      {"a\xC3", "a" + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lirn::platform::to_valid_utf8(in), out) << in;
    EXPECT_EQ(lirn::platform::decode_utf8(in).size(), lirn::platform::decode_utf8(out).size())
        << in;
  }
}

}  // namespace
