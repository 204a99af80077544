// The API keys in gnome-keyring, unlocked in a session bus of the test's own; secret-tool
// reads what lirn stored.

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop/service_call.hpp"
#include "desktop/session.hpp"
#include "shell/services/keychain.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace kc = lirn_lib::shell::keychain;
using lirn_test::Json;
using lirn_test::run_tool;

// The process that owns `name` on the session bus, or 0.
unsigned owner_pid(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (r) {
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return pid;
}

std::string lookup(const std::string& entry) {
  auto r = run_tool({"secret-tool", "lookup", "entry", entry});
  return r.status == 0 ? r.out : "<none>";
}

TEST(Keychain, StoresReadsAndDeletesTheThreeKeysAndSaysWhenNoServiceRuns) {
  if (!lirn_test::have_tool("gnome-keyring-daemon") || !lirn_test::have_tool("secret-tool"))
    GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
  lirn_test::TempDir tmp("lirn-keychain");
  if (auto s = lirn_test::shared_bus(); !s) GTEST_SKIP() << s.error();
  std::filesystem::create_directories(tmp / "data");
  std::filesystem::create_directories(tmp / "run");
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
  auto daemon = run_tool({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "test-password");
  ASSERT_EQ(daemon.status, 0) << daemon.out;
  // The daemon owns its name a moment after it has forked away.
  unsigned keyring_pid = 0;
  ASSERT_TRUE(lirn_test::pump_until([&] { return (keyring_pid = owner_pid("org.freedesktop.secrets")) != 0; },
                                    std::chrono::seconds(10)));

  lirn_test::AppHarness harness;
  lirn_lib::shell::init_desktop_services(harness.app());

  // Through the service, as a page calls it.
  ASSERT_TRUE(lirn_test::call_service("keychain", "set", {{"entry", "assistant-openai"}, {"key", "sk-one"}}));
  ASSERT_TRUE(lirn_test::call_service("keychain", "set", {{"entry", "assistant-anthropic"}, {"key", "sk-ant-two"}}));
  EXPECT_EQ(lookup("assistant-openai"), "sk-one");
  EXPECT_EQ(lookup("assistant-anthropic"), "sk-ant-two");
  EXPECT_EQ(lookup("embedding-openai"), "<none>");
  EXPECT_EQ(*lirn_test::call_service("keychain", "get", {{"entry", "assistant-openai"}}), Json("sk-one"));
  EXPECT_EQ(*lirn_test::call_service("keychain", "get", {{"entry", "embedding-openai"}}), Json(""));
  auto listed = run_tool({"secret-tool", "search", "--all", "entry", "assistant-anthropic"});
  EXPECT_NE(listed.out.find("label = lirn: Assistant Anthropic API key"), std::string::npos) << listed.out;

  // Setting again replaces; an empty key deletes; deleting twice is fine.
  ASSERT_TRUE(kc::set(kc::Entry::assistant_openai, "sk-three"));
  EXPECT_EQ(lookup("assistant-openai"), "sk-three");
  ASSERT_TRUE(lirn_test::call_service("keychain", "set", {{"entry", "assistant-openai"}, {"key", ""}}));
  EXPECT_EQ(lookup("assistant-openai"), "<none>");
  EXPECT_EQ(*kc::get(kc::Entry::assistant_openai), "");
  ASSERT_TRUE(lirn_test::call_service("keychain", "delete", {{"entry", "assistant-anthropic"}}));
  ASSERT_TRUE(lirn_test::call_service("keychain", "delete", {{"entry", "assistant-anthropic"}}));
  EXPECT_EQ(lookup("assistant-anthropic"), "<none>");

  auto unknown = lirn_test::call_service("keychain", "get", {{"entry", "github"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("assistant-openai"), std::string::npos) << unknown.error();

  // A keyring locked again, with no prompt to unlock it: reads and writes say so.
  ASSERT_TRUE(kc::set(kc::Entry::embedding_openai, "sk-emb"));
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const gchar* login[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  GVariant* locked = g_dbus_connection_call_sync(
      conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(^ao)", login), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(locked, nullptr);
  g_variant_unref(locked);
  g_object_unref(conn);
  auto read_locked = lirn_test::call_service("keychain", "get", {{"entry", "embedding-openai"}});
  ASSERT_FALSE(read_locked);
  EXPECT_EQ(read_locked.error(), "The keychain is locked: unlock it and try again (the API key could not be read).");
  auto write_locked = lirn_test::call_service("keychain", "set", {{"entry", "assistant-openai"}, {"key", "sk-four"}});
  ASSERT_FALSE(write_locked);
  EXPECT_EQ(write_locked.error().message.rfind("The keychain is locked", 0), 0u) << write_locked.error();

  // The keyring goes away: nothing is activatable on this bus, so the error says so.
  ::kill(static_cast<pid_t>(keyring_pid), SIGTERM);
  ASSERT_TRUE(lirn_test::pump_until([] { return owner_pid("org.freedesktop.secrets") == 0; },
                                    std::chrono::seconds(10)));
  for (const char* cmd : {"get", "set", "delete"}) {
    auto r = lirn_test::call_service("keychain", cmd, {{"entry", "embedding-openai"}, {"key", "sk-x"}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error().message.rfind("The keychain is not available: no Secret Service runs on the session bus", 0), 0u)
        << r.error();
    EXPECT_EQ(r.error().message.find("sk-x"), std::string::npos);
  }
}

}  // namespace
