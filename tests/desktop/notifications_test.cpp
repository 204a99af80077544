// Notifications through the session bus: a stand-in service records what arrives; without
// one the send fails at once with its text.

#include <chrono>

#include <gtest/gtest.h>

#include "desktop/service_call.hpp"
#include "desktop/session.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using lirn_test::Json;
using namespace std::chrono_literals;

TEST(Notifications, ReachTheServiceWithNameAndIconAndFailClearlyWithoutOne) {
  lirn_test::TempDir tmp("lirn-notify");
  if (auto s = lirn_test::shared_bus(); !s) GTEST_SKIP() << s.error();

  EXPECT_EQ(*lirn_test::call_service("notification", "is_permission_granted"), Json(true));
  EXPECT_EQ(*lirn_test::call_service("notification", "request_permission"), Json("granted"));

  lirn_test::Background server;
  ASSERT_TRUE(server.start({LIRN_FAKE_NOTIFICATIONS}));
  auto ready = server.read_line(10s);
  ASSERT_TRUE(ready && *ready == "ready") << (ready ? *ready : ready.error());

  // A server without body markup takes the text as it is.
  auto sent = lirn_test::call_service("notification", "notify",
                                      {{"title", "Update available"}, {"body", "Version 0.3.0 & <b>notes</b> are ready"}});
  ASSERT_TRUE(sent) << sent.error();
  auto line = server.read_line(10s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(Json::parse(*line), (Json{{"app_name", "lirn"},
                                      {"app_icon", "dev.lirn.desktop"},
                                      {"desktop_entry", "dev.lirn.desktop"},
                                      {"summary", "Update available"},
                                      {"body", "Version 0.3.0 & <b>notes</b> are ready"}}));

  auto no_body = lirn_test::call_service("notification", "notify", {{"title", "Installing update"}});
  ASSERT_TRUE(no_body) << no_body.error();
  auto second = server.read_line(10s);
  ASSERT_TRUE(second);
  EXPECT_EQ(Json::parse(*second)["body"], "");

  auto untitled = lirn_test::call_service("notification", "notify", {{"body", "b"}});
  ASSERT_FALSE(untitled);
  EXPECT_NE(untitled.error().find("title"), std::string::npos) << untitled.error();

  // Body markup: what a page sends is text, so a server that reads markup gets it escaped.
  server.stop();
  lirn_test::Background markup_server;
  ASSERT_TRUE(markup_server.start({LIRN_FAKE_NOTIFICATIONS, "--markup"}));
  ready = markup_server.read_line(10s);
  ASSERT_TRUE(ready && *ready == "ready") << (ready ? *ready : ready.error());
  const std::string hostile = "<b>Tom & Jerry</b> <a href=\"x\">'link'</a>";
  ASSERT_TRUE(lirn_test::call_service("notification", "notify", {{"title", "<i>t</i>"}, {"body", hostile}}));
  auto escaped = markup_server.read_line(10s);
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(Json::parse(*escaped)["body"],
            "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &lt;a href=&quot;x&quot;&gt;&apos;link&apos;&lt;/a&gt;");
  EXPECT_EQ(Json::parse(*escaped)["summary"], "<i>t</i>");  // summaries are never markup
  markup_server.stop();

  auto none = lirn_test::call_service("notification", "notify", {{"title", "t"}, {"body", "b"}}, nullptr, 15s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No notification service runs on the session bus.");
}

}  // namespace
