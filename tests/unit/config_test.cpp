#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/app_context.hpp"
#include "config/crash_config.hpp"
#include "config/endpoints.hpp"
#include "config/grants.hpp"
#include "config/updater_config.hpp"
#include "config/window_config.hpp"
#include "config/window_icon.hpp"

namespace {

namespace config = lirn::config;

std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(LIRN_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(AppConfig, TheConfigurationPassesItsStartCheck) {
  auto ok = config::check();
  EXPECT_TRUE(ok) << ok.error();
  auto ctx = config::build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->version.major, 0u);
  EXPECT_EQ(ctx->version.minor, 2u);
  EXPECT_EQ(ctx->version.patch, 10u);
  EXPECT_EQ(ctx->package.authors, "you");
  EXPECT_EQ(ctx->main_window.label, "main");
}

TEST(AppConfig, CrashReleaseIsTheExecutablePackageNotTheAppVersion) {
  EXPECT_EQ(config::crash_release(), "lirn@0.1.0");
  EXPECT_EQ(config::kAppVersion, "0.2.10");
  EXPECT_EQ(config::crash_options().release, "lirn@0.1.0");
  ScopedEnv state("XDG_STATE_HOME", "/var/tmp/state");
  ScopedEnv dsn(std::string(config::kEnvCrashDsn), "http://k@127.0.0.1:1/1");
  const auto o = config::crash_options();
  EXPECT_EQ(o.spool_dir, std::filesystem::path("/var/tmp/state/dev.lirn.desktop/crash"));
  EXPECT_EQ(o.dsn, "http://k@127.0.0.1:1/1");
}

TEST(AppConfig, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0.2.10", true},       {"1.0.0", true},          {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},  {"1.0.0+20130313", true}, {"1.0.0-rc.1+build.5", true},
      {"1.0", false},         {"1.0.0.0", false},       {"01.0.0", false},
      {"1.00.0", false},      {"1.0.0-", false},        {"1.0.0-01", false},
      {"1.0.0+", false},      {"1.0.0-a..b", false},    {"v1.0.0", false},
      {"", false},            {"1.0.x", false},         {" 1.0.0", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) {
    auto v = config::parse_semver(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    if (!v.ok()) {
      EXPECT_NE(v.error().message.find(c.text), std::string::npos) << v.error();
    }
  }
  auto v = config::parse_semver("1.2.3-rc.1+b.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "b.7");
}

TEST(AppConfig, MainWindow) {
  const auto& w = config::kMainWindow;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 500);
  EXPECT_EQ(w.height, 400);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.title_hidden);
  EXPECT_TRUE(w.title.empty());
  EXPECT_EQ(w.title_bar, config::TitleBarStyle::overlay);
  EXPECT_EQ(w.effect, config::WindowEffect::hud);
  EXPECT_TRUE(w.file_drop);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.center);
}

TEST(AppConfig, UpdaterKeyIsAMinisignPublicKey) {
  EXPECT_EQ(config::updater_public_key().size(), 152u);
  auto key = config::decode_minisign_public_key(config::updater_public_key());
  ASSERT_TRUE(key) << key.error();
  EXPECT_NE(key->ed25519, decltype(key->ed25519){});

  auto bad = config::decode_minisign_public_key(std::string(152, 'A'));
  EXPECT_FALSE(bad);
  EXPECT_FALSE(config::decode_minisign_public_key("short"));
  EXPECT_NE(config::decode_minisign_public_key("short").error().message.find("instead of 152"),
            std::string::npos);
}

TEST(AppConfig, UpdateManifestUrlUsesTheHostSetting) {
  EXPECT_EQ(config::kUpdateManifestPath, "/api/updates/latest.json");
  ScopedEnv env(std::string(config::kEnvUpdateHost), "http://127.0.0.1:8123/");
  EXPECT_EQ(config::update_manifest_url(), "http://127.0.0.1:8123/api/updates/latest.json");
}

TEST(AppConfig, EndpointsAreOverriddenByTheirVariables) {
  const auto compiled = config::compiled_endpoints();
  {
    ScopedEnv registry(std::string(config::kEnvRegistryUrl), "http://127.0.0.1:9/api");
    ScopedEnv dsn(std::string(config::kEnvCrashDsn), "");  // set but empty: reporting off
    ScopedEnv digest(std::string(config::kEnvDenoArchiveSha256), "ab12");
    ScopedEnv author(std::string(config::kEnvOfficialAuthor), "someone");
    const auto e = config::endpoints();
    EXPECT_EQ(e.registry_url, "http://127.0.0.1:9/api");
    EXPECT_EQ(e.crash_dsn, "");
    EXPECT_EQ(e.deno_archive_sha256, "ab12");
    EXPECT_EQ(e.official_author, "someone");
    EXPECT_EQ(e.twitter_url, compiled.twitter_url);  // untouched
  }
  {
    ScopedEnv registry(std::string(config::kEnvRegistryUrl), nullptr);
    EXPECT_EQ(config::endpoints().registry_url, compiled.registry_url);
  }
  EXPECT_EQ(compiled.registry_url.substr(compiled.registry_url.size() - 4), "/api");
  for (const auto* d : {&compiled.postgres_archive_sha256, &compiled.gateway_archive_sha256,
                        &compiled.deno_archive_sha256})
    EXPECT_TRUE(d->empty() || d->size() == 64) << *d;
}

TEST(Grants, EveryWindowOfTheAppOriginGetsTheSameRights) {
  const std::string labels[] = {"main", "/popups/settings", "/popups/plugins/pid?pid=7c1e",
                                "anything at all", ""};
  for (const auto& label : labels) {
    for (const char* cmd : {"close", "destroy", "set_effects", "set_focus", "start_dragging"})
      EXPECT_TRUE(config::is_granted(label, config::kAppOrigin, "window", cmd)) << label << cmd;
    EXPECT_TRUE(config::is_granted(label, config::kAppOrigin, "webview", "create_webview_window"));
    EXPECT_TRUE(config::is_granted(label, config::kAppOrigin, "webview", "webview_show"));
    EXPECT_TRUE(config::is_granted(label, config::kAppOrigin, "crash", "envelope"));
    EXPECT_TRUE(config::is_granted(label, config::kAppOrigin, "window", "inner_size"));
    // Neither default nor granted: moving and resizing.
    EXPECT_FALSE(config::is_granted(label, config::kAppOrigin, "window", "set_size"));
    EXPECT_FALSE(config::is_granted(label, config::kAppOrigin, "window", "set_position"));
  }
}

TEST(Grants, RemoteOriginsGetNothing) {
  for (const char* origin : {"https://example.com", "http://127.0.0.1:55000", "app://evil",
                             "LIRN://localhost", "null", ""}) {
    EXPECT_FALSE(config::is_granted("main", origin, "window", "close")) << origin;
    EXPECT_FALSE(config::is_granted("main", origin, "app", "version")) << origin;
  }
  EXPECT_FALSE(config::is_granted("main", config::kAppOrigin, "Window", "close"));
  EXPECT_FALSE(config::is_granted("main", config::kAppOrigin, "window", "close "));
}

TEST(Grants, OpenerScope) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://lirn.dev/docs", true},      {"http://example.com", true},
      {"mailto:someone@example.com", true}, {"tel:+15551234", true},
      {"HTTPS://EXAMPLE.COM", true},        {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"app://localhost/index.html", false},
      {"ftp://example.com", false},         {"https:example.com", false},
      {"http:/x", false},                   {"", false},
      {"mailto", false},                    {"https://a.example/ b", false},
      {"https://a.example/\n", false},      {"data:text/html,hi", false},
      {"smb://host/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::opener_allows(c.url), c.allowed) << c.url;
}

TEST(Grants, GlobMatch) {
  EXPECT_TRUE(config::glob_match("*", ""));
  EXPECT_TRUE(config::glob_match("a*c", "abbbc"));
  EXPECT_TRUE(config::glob_match("*a*a*a*", "banana and a"));
  EXPECT_FALSE(config::glob_match("a*c", "abcd"));
  EXPECT_FALSE(config::glob_match("*a*a*a*b", std::string(200, 'a')));
}

TEST(Icons, WindowIconIsTheCommitted32x32Rgba) {
  const auto icon = config::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::string raw = read_source("config/icons/32x32.rgba");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size()), raw);
}

TEST(Icons, PackagingIconsExistWithTheirSizes) {
  // PNG: width and height are the big-endian words at offsets 16 and 20.
  auto png_size = [](const std::string& png) {
    auto word = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    return png.size() > 24 && png.compare(1, 3, "PNG") == 0
               ? std::pair<int, int>(word(16), word(20))
               : std::pair<int, int>(0, 0);
  };
  EXPECT_EQ(png_size(read_source("config/icons/32x32.png")), std::pair(32, 32));
  EXPECT_EQ(png_size(read_source("config/icons/128x128.png")), std::pair(128, 128));
  EXPECT_EQ(png_size(read_source("config/icons/128x128@2x.png")), std::pair(256, 256));
  const std::string icns = read_source("config/icons/icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  const unsigned declared = (static_cast<unsigned char>(icns[4]) << 24) |
                            (static_cast<unsigned char>(icns[5]) << 16) |
                            (static_cast<unsigned char>(icns[6]) << 8) |
                            static_cast<unsigned char>(icns[7]);
  EXPECT_EQ(declared, icns.size());
  const std::string ico = read_source("config/icons/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
