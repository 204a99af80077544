#include <gtest/gtest.h>

#include "shell/origin.hpp"

namespace {

using lirn_lib::shell::classify_navigation;
using lirn_lib::shell::Navigation;

// Scheme and host match without regard to case, but a port, a user part or a longer host is
// refused; a blob URL passes only when its inner origin is the app's, and only about:blank and
// about:srcdoc pass among about: pages.
TEST(Navigation, OnlyTheAppsOwnOriginStaysInTheView) {
  struct Case {
    const char* uri;
    Navigation expected;
  };
  const Case cases[] = {
      {"app://localhost/", Navigation::allow},
      {"app://localhost/popups/settings?x=1#top", Navigation::allow},
      {"APP://LocalHost/tabs/home", Navigation::allow},
      {"app://localhost", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"about:srcdoc", Navigation::allow},
      {"blob:app://localhost/5f0c", Navigation::allow},
      {"app://localhost.evil/", Navigation::refuse},
      {"app://evil/", Navigation::refuse},
      {"app://localhost:8080/", Navigation::refuse},
      {"app://user@localhost/", Navigation::refuse},
      {"lirn:localhost/", Navigation::refuse},
      {"blob:http://127.0.0.1/5f0c", Navigation::refuse},
      {"about:config", Navigation::refuse},
      {"data:text/html,<script>1</script>", Navigation::refuse},
      {"javascript:alert(1)", Navigation::refuse},
      {"file:///etc/passwd", Navigation::refuse},
      {"ftp://example.invalid/", Navigation::refuse},
      {"", Navigation::refuse},
      {"https://example.invalid/", Navigation::external},
      {"HTTP://example.invalid/", Navigation::external},
      {"mailto:someone@example.invalid", Navigation::external},
      {"tel:+15551234", Navigation::external},
  };
  // Each failure prints its URI, so a broken case names itself.
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.expected) << c.uri;
}

TEST(Navigation, AppUrlsNameTheRoute) {
  // index.html and a bare slash both give the root address.
  EXPECT_EQ(lirn_lib::shell::app_url("index.html"), "app://localhost/");
  EXPECT_EQ(lirn_lib::shell::app_url("/"), "app://localhost/");
  EXPECT_EQ(lirn_lib::shell::app_url("/popups/settings"), "app://localhost/popups/settings");
  // The leading slash is optional, and the query string passes through unchanged.
  EXPECT_EQ(lirn_lib::shell::app_url("popups/plugins/pid?pid=7"),
            "app://localhost/popups/plugins/pid?pid=7");
}

}  // namespace
