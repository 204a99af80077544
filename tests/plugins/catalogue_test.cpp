/*
 * Tests the plugin catalogue through the harness's get_plugins_list call: each test lays out a
 * store folder under a temporary data folder, installs that folder as the app state, then checks
 * the returned list, the error text or the logged errors. Entries are keyed by their url field,
 * which the tests expect to be the folder's path in the store rather than any url the manifest
 * holds. A last test checks the fixed permission map directly.
 */
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "plugins/catalogue.hpp"
#include "support/log_capture.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lirn::log::Level;
using lirn_test::AppHarness;
using lirn_test::Json;
using lirn_test::TempDir;
using lirn_test::write_file;

// Permission objects as the catalogue is expected to expand the ids create-collection and
// import-file.
Json create_collection() {
  return {{"id", "create-collection"}, {"description", "Create collections for the user"}};
}
Json import_file() {
  return {{"id", "import-file"}, {"description", "Import files into the plugin context"}};
}

// Keys each entry by its url; a repeated url would keep only the last entry.
std::map<std::string, Json> by_url(const Json& list) {
  std::map<std::string, Json> out;
  for (const auto& e : list) out[e["url"].get<std::string>()] = e;
  return out;
}

// A missing store and a store holding only files, even a package.json at its top, both list
// nothing and succeed.
TEST(Catalogue, MissingStoreOrAStoreOfFilesListsNothing) {
  TempDir data;
  AppHarness h;
  h.install_state(data.path().string());
  auto none = h.call("get_plugins_list");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value(), Json::array());

  write_file(data / "store" / "stray.zip", "PK");
  write_file(data / "store" / "package.json", R"({"version": "1"})");
  auto files = h.call("get_plugins_list");
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(files.value(), Json::array());
}

// Of seven folders only four are listed: with-block, no-block, block-description and link; the
// empty folder, the non-UTF-8 manifest, the missing version and the folder named package.json are
// all dropped.
TEST(Catalogue, ListsEachReadableFolderWithItsPermissions) {
  TempDir data;
  TempDir elsewhere;
  fs::path store = data / "store";
  fs::create_directories(store / "empty-folder");
  write_file(store / "no-version" / "package.json", R"({"name": "nv"})");
  write_file(store / "not-utf8" / "package.json", "{\"version\": \"\xFF\"}");
  write_file(store / "with-block" / "package.json", R"({
    "name": "pkg-name", "version": "1.0.0", "description": "own", "url": "https://elsewhere",
    "permissions": [{"id": "create-item", "description": "top level"}],
    "lirn": {"name": "Block Name", "type": "source",
             "permissions": ["import-file", "create-collection", "not-a-permission", "import-file"]}})");
  write_file(store / "no-block" / "package.json",
             R"({"name": "plain", "version": "2", "description": "kept", "author": "me"})");
  write_file(store / "block-description" / "package.json",
             R"({"version": "3", "description": "own", "lirn": {"name": "B", "type": "t", "description": "block's"}})");
  fs::create_directories(store / "manifest-is-a-folder" / "package.json");
  write_file(elsewhere / "linked" / "package.json", R"({"version": "4", "lirn": {"name": "L", "type": "t"}})");
  fs::create_directory_symlink(elsewhere / "linked", store / "link");

  AppHarness h;
  h.install_state(data.path().string());
  lirn_test::LogCapture log("lirn_lib::plugins");
  auto answer = h.call("get_plugins_list");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto entries = by_url(answer.value());
  ASSERT_EQ(entries.size(), 4u) << answer.value().dump(2);

  const Json& block = entries.at((store / "with-block").string());
  EXPECT_EQ(block["name"], "Block Name");
  // The name comes from the lirn block while the description stays the top-level one.
  EXPECT_EQ(block["description"], "own");
  // Block permissions keep their order and the repeated import-file, drop the unknown id, and
  // ignore the top-level permissions array.
  EXPECT_EQ(block["permissions"], Json::array({create_collection(), import_file(), import_file()}));
  EXPECT_EQ(block["lirn"]["type"], "source");

  const Json& plain = entries.at((store / "no-block").string());
  EXPECT_EQ(plain["name"], "plain");
  EXPECT_EQ(plain["description"], "kept");
  EXPECT_EQ(plain["lirn"], nullptr);
  // A manifest with no block still gets create-collection as its only permission.
  EXPECT_EQ(plain["permissions"], Json::array({create_collection()}));
  EXPECT_EQ(plain["main"], nullptr);

  // A description inside the block wins over the top-level one.
  EXPECT_EQ(entries.at((store / "block-description").string())["description"], "block's");
  const Json& linked = entries.at((store / "link").string());
  // A symlinked folder is followed and listed under the link's own path.
  EXPECT_EQ(linked["name"], "L");

  auto errors = log.at(Level::error);
  ASSERT_EQ(errors.size(), 1u) << "only the manifest without a version is reported";
  // Column 14 is the end of the 14-character object {"name": "nv"}, where version was found
  // missing.
  EXPECT_EQ(errors[0], "Failed to parse package.json in \"" + (store / "no-version").string() +
                           "\": missing field `version` at line 1 column 14");
}

TEST(Catalogue, AStoreThatCannotBeListedFailsWithTheSystemsText) {
  TempDir data;
  // A file where the store folder should be makes listing fail with the system's own error text.
  write_file(data / "store", "not a folder");
  AppHarness h;
  h.install_state(data.path().string());
  auto answer = h.call("get_plugins_list");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Not a directory");
}

TEST(Catalogue, PermissionMapIsFixed) {
  const auto& map = lirn_lib::plugins::PERMISSION_INFO();
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("create-item"), "Add items to collections for the user");
  // Equal addresses show that each call returns the same single map.
  EXPECT_EQ(&map, &lirn_lib::plugins::PERMISSION_INFO());
}

}  // namespace
