/*
 * Tests how request paths map to compiled front-end assets: resolve_key walks a path through
 * decoding and fallback steps to a key that an existence check accepts, and content_type_for picks
 * a type from the extension. resolve_asset is checked against the real export's source files.
 * place builds the perfect hash, and slot_for looks keys up through it in a table laid out the way
 * the generator lays it out.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/asset_gen/perfect_hash.hpp"
#include "config/asset_resolve.hpp"
#include "config/assets.hpp"

namespace {

using lirn::config::detail::resolve_key;

// Keys of a front-end export with nested routes, as the real build will have them.
const std::set<std::string, std::less<>> kExport = {
    "/index.html",          "/404.html",          "/start.html",
    "/start/models.html",   "/popups/settings.html", "/popups/plugins/pid.html",
    "/popups/plugins/run/pid.html", "/docs/index.html", "/favicon.ico",
    "/a b.html",            "/caf\xC3\xA9.html",   "/\xEF\xBF\xBD.html",
};

// kExport's std::less<> comparator is transparent, so count takes the string_view without building
// a string.
std::string resolve(std::string_view path) {
  return resolve_key(path, [](std::string_view k) { return kExport.count(k) > 0; });
}

TEST(AssetResolve, FollowsTheResolutionSteps) {
  struct Case {
    std::string path;
    std::string key;
  };
  // Every unmatched path ends at "/index.html" because that key is in kExport.
  const Case cases[] = {
      {"/popups/settings", "/popups/settings.html"},
      {"/popups/settings/", "/popups/settings.html"},       // one trailing slash removed
      {"/popups/settings.html", "/popups/settings.html"},   // exact key
      {"/popups/settings//", "/index.html"},                // only one slash goes
      {"/popups/plugins/pid?pid=4f0c", "/popups/plugins/pid.html"},  // query is the page's
      {"/popups/plugins/pid#top", "/popups/plugins/pid.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},                        // no leading slash
      {"/docs", "/docs/index.html"},                        // path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/popups%2Fsettings", "/popups/settings.html"},      // decoded before the lookup
      {"%2Fpopups%2fsettings", "/popups/settings.html"},
      {"/popups/settings%2F", "/index.html"},               // decoded slash is not trailing
      {"/a%20b", "/a b.html"},
      {"/caf%C3%A9", "/caf\xC3\xA9.html"},
      {"/%FF", "/\xEF\xBF\xBD.html"},                       // invalid UTF-8 -> U+FFFD
      {"/%zz", "/index.html"},                              // malformed escape kept literally
      {"/no/such/page", "/index.html"},                     // unknown falls back
      {"/start", "/start.html"},
      {"/start/models", "/start/models.html"},
      {"/favicon.ico", "/favicon.ico"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html"},           // only keys can come out
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), c.key) << "path: " << c.path;
}

// Without "/index.html" in the set, an unknown path falls through to an empty key.
TEST(AssetResolve, NothingWithoutIndex) {
  EXPECT_EQ(resolve_key("/x", [](std::string_view k) { return k == "/x.html"; }), "/x.html");
  EXPECT_EQ(resolve_key("/y", [](std::string_view k) { return k == "/x.html"; }), "");
}

TEST(AssetResolve, ContentTypesByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Matching ignores case (".CSS"); a dot only in a folder name, or a leading dot, means no
  // extension.
  const Case cases[] = {
      {"/index.html", "text/html"},          {"/_app/chunk.js", "text/javascript"},
      {"/styles/app.CSS", "text/css"},       {"/popups/settings.txt", "text/plain"},
      {"/favicon.ico", "image/x-icon"},      {"/logo.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"}, {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"}, {"/dir.v2/noext", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(lirn::config::content_type_for(c.name), c.type) << c.name;
}

std::string read_source(const std::string& rel) {
  // LIRN_SOURCE_DIR comes from the build, so the expected bytes are the files the export was made
  // from.
  std::ifstream in(std::string(LIRN_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AssetSet, ServesTheCompiledExportDecompressed) {
  auto index = lirn::config::resolve_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_EQ(index->content_type, "text/html");
  // Bytes equal to the source file show the stored asset comes back decompressed.
  EXPECT_EQ(index->bytes, read_source("ui/out/index.html"));

  auto icon = lirn::config::resolve_asset("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->content_type, "image/x-icon");
  EXPECT_EQ(icon->bytes, read_source("ui/public/favicon.ico"));

  // The query is dropped before the lookup.
  auto route = lirn::config::resolve_asset("/tabs/home?x=1");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->key, "/tabs/home.html");

  auto fallback = lirn::config::resolve_asset("/no/such/route?x=1");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->key, "/index.html");

  const auto stats = lirn::config::asset_set_stats();
  EXPECT_GE(stats.files, 3u);
  EXPECT_GT(stats.unpacked_bytes, 0u);
  EXPECT_GT(stats.compressed_bytes, 0u);
}

TEST(AssetSet, PerfectHashPlacesEveryKeyInItsOwnSlot) {
  // The size of the full front end: 88 files in 18 buckets.
  std::vector<std::string> keys;
  // 53 chunk names, 14 routes with two files each, and 7 more make 88.
  for (int i = 0; i < 53; ++i) keys.push_back("/_app/chunks/" + std::to_string(i * 7919) + ".js");
  for (const char* r : {"/index", "/start", "/start/models", "/tabs/home", "/tabs/search",
                        "/tabs/collections", "/tabs/plugins", "/popups/settings",
                        "/popups/plugins/add", "/popups/plugins/pid", "/popups/plugins/run/pid",
                        "/popups/collections/cid", "/popups/collections/add", "/popups/item/iid"}) {
    keys.push_back(std::string(r) + ".html");
    keys.push_back(std::string(r) + ".txt");
  }
  for (const char* k : {"/404.html", "/build-manifest.json", "/ssg-manifest.json", "/app.css",
                        "/favicon.ico", "/a.png", "/b.png"})
    keys.push_back(k);
  ASSERT_EQ(keys.size(), 88u);

  auto p = lirn::config::detail::place(keys);
  ASSERT_TRUE(p);
  // One displacement per bucket.
  EXPECT_EQ(p->displacements.size(), 18u);

  // Lay the table out as the generator does and look every key up through it.
  std::vector<lirn::config::detail::StoredAsset> entries(keys.size());
  // Slot s holds the key that place assigned to it.
  for (std::size_t s = 0; s < keys.size(); ++s) entries[s] = {keys[p->slot_to_key[s]], "", 0, 0};
  const lirn::config::detail::AssetTable table{p->seed, p->displacements.data(),
                                               p->displacements.size(), entries.data(),
                                               entries.size()};
  // As many distinct slots as keys proves no two keys share one.
  std::set<std::size_t> slots;
  for (const auto& k : keys) {
    const std::size_t s = lirn::config::detail::slot_for(table, k);
    EXPECT_EQ(entries[s].key, k);
    slots.insert(s);
  }
  EXPECT_EQ(slots.size(), keys.size());
  // A miss still hashes to some slot, but its stored key differs, so a caller has to compare keys.
  for (const char* miss : {"/index.htm", "/tabs/home", "", "/popups/settings.html/"})
    EXPECT_NE(entries[lirn::config::detail::slot_for(table, miss)].key, miss);
}

}  // namespace
