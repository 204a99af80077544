#include <gtest/gtest.h>

#include "shell/origin.hpp"

namespace {

using lirn_lib::shell::classify_navigation;
using lirn_lib::shell::Navigation;

TEST(Navigation, OnlyTheAppsOwnOriginStaysInTheView) {
  struct Case {
    const char* uri;
    Navigation expected;
  };
  const Case cases[] = {
      {"lirn://localhost/", Navigation::allow},
      {"lirn://localhost/popups/settings?x=1#top", Navigation::allow},
      {"LIRN://LocalHost/tabs/home", Navigation::allow},
      {"lirn://localhost", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"about:srcdoc", Navigation::allow},
      {"blob:lirn://localhost/5f0c", Navigation::allow},
      {"lirn://localhost.evil/", Navigation::refuse},
      {"lirn://evil/", Navigation::refuse},
      {"lirn://localhost:8080/", Navigation::refuse},
      {"lirn://user@localhost/", Navigation::refuse},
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
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.expected) << c.uri;
}

TEST(Navigation, AppUrlsNameTheRoute) {
  EXPECT_EQ(lirn_lib::shell::app_url("index.html"), "lirn://localhost/");
  EXPECT_EQ(lirn_lib::shell::app_url("/"), "lirn://localhost/");
  EXPECT_EQ(lirn_lib::shell::app_url("/popups/settings"), "lirn://localhost/popups/settings");
  EXPECT_EQ(lirn_lib::shell::app_url("popups/plugins/pid?pid=7"),
            "lirn://localhost/popups/plugins/pid?pid=7");
}

}  // namespace
