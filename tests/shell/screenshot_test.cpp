// WebDriver's Take Screenshot and Take Element Screenshot against the application.
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

using namespace lirn_shell_test;

// Width and height from a PNG's header, after checking its signature; {0, 0} otherwise.
std::pair<int, int> png_size(const std::string& png) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  // Needs 24 bytes: the 8-byte signature, the IHDR chunk's 4-byte length and 4-byte type, then
  // width at offset 16 and height at 20.
  if (png.size() < 24 || png.compare(0, 8, kSignature) != 0) return {0, 0};
  // Reads four bytes as a big-endian unsigned value, the byte order PNG uses.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// Packs 6 bits per alphabet character into `buffer` and emits a byte whenever 8 or more bits are
// pending, so 4 characters yield 3 bytes.
std::string base64_decode(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    auto at = kAlphabet.find(c);
    // Also skips line breaks or any other character outside the alphabet.
    if (at == std::string::npos) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Only the `bits + 8` lowest bits are read, so high bits lost as `buffer` shifts past 32
      // bits do not matter.
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

TEST_F(AppWindow, WebDriverTakesWindowAndElementScreenshots) {
  stay_on_quiet_page();
  ASSERT_EQ(current_url(), kQuietPage);
  auto shot = driver().request("GET", "/session/" + driver().session_id() + "/screenshot",
                               nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_TRUE(shot->is_string());
  EXPECT_EQ(png_size(base64_decode(shot->get<std::string>())), std::make_pair(500, 400));

  // A fixed box drawn above everything, with a known size and colour, makes the element
  // screenshot's expected size and pixel exact.
  eval("const d = document.createElement('div'); d.id = 'shot-box';"
       "d.style = 'position:fixed;left:10px;top:20px;width:120px;height:60px;z-index:2147483647;background:#1d97ff';"
       "document.body.appendChild(d); return null");
  auto element = driver().post("/element", {{"using", "css selector"}, {"value", "#shot-box"}});
  ASSERT_TRUE(element.ok()) << element.error();
  // The element reference is the value of the single member of the returned object.
  std::string id = element->begin().value().get<std::string>();
  auto box = driver().request(
      "GET", "/session/" + driver().session_id() + "/element/" + id + "/screenshot", nullptr,
      std::chrono::seconds(20));
  // Removed before the assertions so a failed one does not leave the box on the page.
  eval("document.getElementById('shot-box').remove(); return null");
  ASSERT_TRUE(box.ok()) << box.error();
  std::string png = base64_decode(box->get<std::string>());
  EXPECT_EQ(png_size(png), std::make_pair(120, 60));
  auto file = output_dir() / "shell-element-screenshot.png";
  { std::ofstream(file, std::ios::binary) << png; }
  // The element itself, not the window's material or a black frame.
  auto pixel = gui_->run_tool({"convert", file.string(), "-format", "%[pixel:p{60,30}]", "info:"});
  ASSERT_TRUE(pixel.ok()) << pixel.error();
  // #1d97ff is red 29, green 151, blue 255.
  EXPECT_EQ(*pixel, "srgba(29,151,255,1)");
}

}  // namespace
