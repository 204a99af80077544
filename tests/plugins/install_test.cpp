/*
 * Tests the plugin install commands add_plugin, add_local_plugin and update_plugin through a
 * DbApp, which runs commands against a database and a data directory. It also calls
 * copy_recursively and the UUID helpers directly. Each test builds source folders in a TempDir
 * with make_plugin and write_file, then calls a command. It checks the returned row, the files
 * under the data directory's plugins/<id> found through plugin_dir, and SQL counts on the plugins
 * table. Refusals are held to their exact error text, and must leave no row and no plugin
 * directory behind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "commands/copy_recursively.hpp"
#include "plugins/plugin_source.hpp"
#include "support/db_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lirn_test::DbApp;
using lirn_test::Json;
using lirn_test::read_file;
using lirn_test::TempDir;
using lirn_test::write_file;

// Finds a plugin's installed copy as <data>/plugins/<id>. The directory is named by the row's id,
// so the row passed in must be one a command returned, carrying a string id.
fs::path plugin_dir(DbApp& app, const Json& row) {
  return app.data_dir() / "plugins" / row["id"].get<std::string>();
}

// A plugin folder as the store holds it.
void make_plugin(const fs::path& dir, const std::string& manifest) {
  // Only a manifest and an index.ts are written, which is all add_local_plugin checks for before
  // it accepts a folder.
  write_file(dir / "package.json", manifest);
  write_file(dir / "index.ts", "console.log(1)");
}

// With no entry_file or plugin_type, the row gets index.ts and a NULL type, and meta holds only
// the url. The nested lib/util.ts shows that the whole tree is copied, not just the top level.
TEST(AddPlugin, InstallsALocalFolderAndStoresTheRow) {
  DbApp app;
  TempDir src;
  make_plugin(src.path(), R"({"name": "p", "version": "1"})");
  write_file(src / "lib" / "util.ts", "export {}");

  auto plain = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", src.path().string()}}}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value()["entry_file"], "index.ts");
  EXPECT_EQ(plain.value()["type"], nullptr);
  // The url goes into meta even though the request sent no meta at all.
  EXPECT_EQ(plain.value()["meta"], Json({{"url", src.path().string()}}));
  EXPECT_EQ(read_file(plugin_dir(app, plain.value()) / "lib" / "util.ts"), "export {}");
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins WHERE entry_file = 'index.ts' AND type IS NULL"), "1");

  auto with_meta = app.call("add_plugin", {{"request",
                                            {{"name", "q"},
                                             {"url", src.path().string()},
                                             {"entry_file", "main.ts"},
                                             {"plugin_type", "enhance"},
                                             {"meta", {{"lirn", {{"name", "q"}}}, {"env", {{"K", "v"}}}, {"url", "x"}}}}}});
  ASSERT_TRUE(with_meta.ok()) << with_meta.error();
  EXPECT_EQ(with_meta.value()["type"], "enhance");
  EXPECT_EQ(with_meta.value()["entry_file"], "main.ts");
  // Entered meta keys are kept, but its url is overwritten by the request's url: the entered "x"
  // becomes the source path.
  EXPECT_EQ(with_meta.value()["meta"],
            Json({{"lirn", {{"name", "q"}}}, {"env", {{"K", "v"}}}, {"url", src.path().string()}}));

  // meta need not be an object: an array is stored as given, and no url key is added to it.
  auto array_meta = app.call("add_plugin", {{"request", {{"name", "r"}, {"url", src.path().string()}, {"meta", {1, 2}}}}});
  ASSERT_TRUE(array_meta.ok()) << array_meta.error();
  EXPECT_EQ(array_meta.value()["meta"], Json({1, 2}));
}

// Each bad source gets its own exact text and adds no row. A mixed-case HTTP scheme is taken as a
// local path that does not exist, a file is not a directory, an unreadable file fails the copy,
// and malformed requests fail argument decoding before any file work.
TEST(AddPlugin, RefusesBadSourcesWithTheirTexts) {
  DbApp app;
  TempDir src;
  write_file(src / "file.txt", "x");
  fs::create_directories(src / "locked");
  write_file(src / "locked" / "secret.ts", "x");
  ::chmod((src / "locked" / "secret.ts").c_str(), 0);
  struct Case {
    Json request;
    std::string error;
  };
  const Case cases[] = {
      {{{"name", "a"}, {"url", "HTTP://127.0.0.1/x"}}, "Source directory HTTP://127.0.0.1/x does not exist"},
      {{{"name", "a"}, {"url", (src / "file.txt").string()}},
       "Source path " + (src / "file.txt").string() + " is not a directory"},
      {{{"name", "a"}, {"url", (src / "locked").string()}}, "Failed to copy directory: Permission denied"},
      {{{"name", "a"}}, "command `add_plugin`: invalid argument `request`: missing field `url`"},
      {{{"name", 1}, {"url", "u"}},
       "command `add_plugin`: invalid argument `request`: invalid type: integer `1`, expected a string"},
      {Json("text"),
       "command `add_plugin`: invalid argument `request`: invalid type: string \"text\", expected struct AddPluginRequest"},
  };
  for (const auto& c : cases) {
    auto a = app.call("add_plugin", {{"request", c.request}});
    ASSERT_FALSE(a.ok()) << c.request.dump();
    EXPECT_EQ(a.error(), c.error);
  }
  // No case leaves a row, not even the copy that failed after it had started.
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "0");
}

// Links that stay inside the folder are recreated as links with their target text unchanged, not
// followed. This is why self pointing at . and sub/up pointing at .. do not make the copy descend
// forever.
TEST(AddPlugin, CopiesLinksInsideAsLinksSoLoopsEnd) {
  DbApp app;
  TempDir src;
  make_plugin(src.path(), R"({"name": "p", "version": "1"})");
  write_file(src / "sub" / "note.txt", "note");
  fs::create_directory_symlink(".", src / "self");
  fs::create_directory_symlink("..", src / "sub" / "up");
  fs::create_directory_symlink("sub", src / "assets");
  // note reaches sub/note.txt through two links: self is ., then assets is sub, then ./note.txt.
  // It still reads "note" in the copy, so relative targets keep working from the new place.
  fs::create_symlink("self/assets/./note.txt", src / "note");

  auto a = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", src.path().string()}}}});
  ASSERT_TRUE(a.ok()) << a.error();
  fs::path dir = plugin_dir(app, a.value());
  EXPECT_TRUE(fs::is_symlink(dir / "self"));
  EXPECT_EQ(fs::read_symlink(dir / "self"), ".");
  EXPECT_EQ(fs::read_symlink(dir / "sub" / "up"), "..");
  EXPECT_EQ(fs::read_symlink(dir / "note"), "self/assets/./note.txt");
  EXPECT_EQ(read_file(dir / "note"), "note");
  EXPECT_EQ(read_file(dir / "index.ts"), "console.log(1)");
}

// Copied as a link, a target that leaves the folder would leave the plugin directory too, and
// the plugin may read whatever its directory leads to.
TEST(CopyRecursively, RefusesLinksThatLeadOutOfTheFolder) {
  TempDir outside;
  write_file(outside / "secret.txt", "secret");
  const std::string out = outside.path().string();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // path in the folder, target
    std::string error;  // SRC stands for the source folder
  };
  // Each case runs in its own fresh base folder. Targets and messages hold SRC, which is replaced
  // with the real source path before use, because the absolute cases need the full path.
  const Case cases[] = {
      {"absolute", {{"assets", out}}, "The symbolic link SRC/assets points to " + out + ", outside the plugin folder"},
      {"up from the top", {{"up", "../x"}}, "The symbolic link SRC/up points to ../x, outside the plugin folder"},
      {"up from a folder", {{"lib/up", "../../x"}}, "The symbolic link SRC/lib/up points to ../../x, outside the plugin folder"},
      {"absolute into the folder itself", {{"abs", "SRC/index.ts"}},
       "The symbolic link SRC/abs points to SRC/index.ts, outside the plugin folder"},
      // "y" leads to the folder itself, so "y/../x" is the folder's parent on disk.
      {"up through a link", {{"y", "."}, {"x", "y/../secret.txt"}},
       "The symbolic link SRC/x points to y/../secret.txt, whose \"..\" after a name can lead outside the "
       "plugin folder"},
  };
  for (const auto& c : cases) {
    TempDir base;
    const fs::path src = base / "src";
    make_plugin(src, R"({"name": "p", "version": "1"})");
    // Replaces each occurrence of SRC in the text with the source folder's path.
    auto with_src = [&](std::string text) {
      for (auto at = text.find("SRC"); at != std::string::npos; at = text.find("SRC"))
        text.replace(at, 3, src.string());
      return text;
    };
    for (const auto& [path, target] : c.links) {
      // Links can sit in subfolders such as lib/up, so the parent folder is made before the link.
      fs::create_directories((src / path).parent_path());
      fs::create_symlink(with_src(target), src / path);
    }
    const fs::path dest = base / "dest";
    // Called directly, without an app, so the message has no "Failed to copy directory" prefix.
    auto r = lirn_lib::commands::copy_recursively(src, dest);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), with_src(c.error)) << c.what;
    // A refusal must leave dest absent, not half filled.
    EXPECT_FALSE(fs::exists(dest)) << c.what << ": nothing is copied from a refused folder";
  }
}

// Through add_local_plugin the same link check applies. Its text gains the "Failed to copy
// directory: " prefix, and no row and no plugin folder remain.
TEST(AddLocalPlugin, RefusesAFolderWithALinkOutAndLeavesNoTrace) {
  DbApp app;
  TempDir src;
  TempDir secret;
  make_plugin(src.path(), R"({"name": "p"})");
  fs::create_directory_symlink(secret.path(), src / "assets");
  auto a = app.call("add_local_plugin", {{"folderPath", src.path().string()}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "Failed to copy directory: The symbolic link " + (src / "assets").string() + " points to " +
                           secret.path().string() + ", outside the plugin folder");
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "0");
  std::error_code ec;
  // The plugins folder may never have been made, so both absent and empty pass. The error_code
  // overload keeps is_empty from throwing.
  EXPECT_TRUE(!fs::exists(app.data_dir() / "plugins") || fs::is_empty(app.data_dir() / "plugins", ec));
}

// The url may name a manifest or a script over HTTP. A manifest is saved as package.json, and its
// lirn block later gives the name and type. Any other body is saved as index.ts.
TEST(AddPlugin, AnHttpManifestOrScriptInstallsAndUpdates) {
  DbApp app;
  std::string manifest = R"({"name": "remote", "version": "1", "lirn": {"name": "Remote", "type": "source"}})";
  lirn_test::FakeHttpServer server([&](const lirn_test::FakeHttpServer::Request& r) -> lirn_test::FakeHttpServer::Reply {
    if (r.target == "/package.json") return {200, manifest};
    return {404, "export default 1;"};  // the status plays no part
  });

  auto m = app.call("add_plugin", {{"request", {{"name", "remote"}, {"url", server.base_url() + "/package.json"}}}});
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(read_file(plugin_dir(app, m.value()) / "package.json"), manifest);
  // update_plugin fetches the url again and takes the name and type from the lirn block: Remote
  // and source.
  auto mu = app.call("update_plugin", {{"pluginId", m.value()["id"]}});
  ASSERT_TRUE(mu.ok()) << mu.error();
  EXPECT_EQ(mu.value()["name"], "Remote");
  EXPECT_EQ(mu.value()["type"], "source");

  auto s = app.call("add_plugin", {{"request", {{"name", "script"}, {"url", server.base_url() + "/index.ts"},
                                                 {"plugin_type", "enhance"}}}});
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(plugin_dir(app, s.value()) / "index.ts"), "export default 1;");
  auto su = app.call("update_plugin", {{"pluginId", s.value()["id"]}});
  ASSERT_TRUE(su.ok()) << su.error();
  EXPECT_EQ(su.value()["name"], "script");
  EXPECT_EQ(su.value()["entry_file"], "index.ts");
  EXPECT_EQ(su.value()["type"], "enhance") << "a script cannot say its type: the row keeps it";

  auto escape = app.call("add_plugin", {{"request", {{"name", "e"}, {"url", server.base_url() + "/x"}, {"entry_file", "../../evil.ts"}}}});
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error(), "The entry file \"../../evil.ts\" leads outside the plugin directory.");
  EXPECT_FALSE(fs::exists(app.data_dir() / "evil.ts"));
}

// add_local_plugin checks the folder, the manifest and index.ts before making anything. The entry
// stays index.ts even though the manifest's main says other.ts, while the type comes from
// lirn.type.
TEST(AddLocalPlugin, ChecksTheFolderBeforeCreatingAnything) {
  DbApp app;
  TempDir src;
  make_plugin(src / "ok", R"({"name": "dev", "main": "other.ts", "lirn": {"type": "enhance"}})");
  make_plugin(src / "string-block", R"({"name": "s", "lirn": "weird"})");
  make_plugin(src / "bad-name", R"({"name": 42})");
  make_plugin(src / "not-json", R"({"name": )");
  // Puts 200,000 nested arrays under lirn, deep enough that parsing must stop on its recursion
  // limit.
  make_plugin(src / "deep", R"({"name": "deep", "lirn": )" + std::string(200'000, '[') + std::string(200'000, ']') + "}");
  write_file(src / "no-index" / "package.json", R"({"name": "n"})");
  write_file(src / "no-manifest" / "index.ts", "x");
  // package.json is a directory here, so the folder passes the existence check and fails when the
  // file is read.
  fs::create_directories(src / "dir-manifest" / "package.json");
  write_file(src / "dir-manifest" / "index.ts", "x");

  auto ok = app.call("add_local_plugin", {{"folderPath", (src / "ok").string()}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value()["type"], "enhance");
  EXPECT_EQ(ok.value()["entry_file"], "index.ts");
  // A local install's meta is is_local, source_path and the manifest's lirn block, with no url.
  // That is why update_plugin refuses this row at the end.
  EXPECT_EQ(ok.value()["meta"], Json({{"is_local", true}, {"source_path", (src / "ok").string()},
                                     {"lirn", {{"type", "enhance"}}}}));
  EXPECT_TRUE(fs::exists(plugin_dir(app, ok.value()) / "index.ts"));

  auto weird = app.call("add_local_plugin", {{"folderPath", (src / "string-block").string()}});
  ASSERT_TRUE(weird.ok()) << weird.error();
  EXPECT_EQ(weird.value()["type"], nullptr);
  // A lirn block that is a string is kept in meta but yields no type.
  EXPECT_EQ(weird.value()["meta"]["lirn"], "weird");

  // Counts plugin directories so the refusals below can be shown to add none.
  auto plugins_before = std::distance(fs::directory_iterator(app.data_dir() / "plugins"), fs::directory_iterator());
  const std::pair<std::string, std::string> refused[] = {
      {(src / "missing").string(), "Folder " + (src / "missing").string() + " does not exist"},
      {(src / "ok" / "index.ts").string(), "Path " + (src / "ok" / "index.ts").string() + " is not a directory"},
      {(src / "no-manifest").string(), "Selected folder does not contain a package.json file"},
      {(src / "no-index").string(), "Selected folder does not contain an index.ts file"},
      {(src / "bad-name").string(), "package.json must contain a 'name' field"},
      {(src / "dir-manifest").string(), "Failed to read package.json: Is a directory"},
  };
  for (const auto& [path, error] : refused) {
    auto a = app.call("add_local_plugin", {{"folderPath", path}});
    ASSERT_FALSE(a.ok()) << path;
    EXPECT_EQ(a.error(), error);
  }
  auto not_json = app.call("add_local_plugin", {{"folderPath", (src / "not-json").string()}});
  ASSERT_FALSE(not_json.ok());
  // Only the prefix is compared, since the parser's own detail follows it.
  EXPECT_EQ(not_json.error().message.rfind("Invalid package.json format: ", 0), 0u) << not_json.error();
  // The product block goes into the row's meta: one this deep would overflow the serialiser's stack.
  auto deep = app.call("add_local_plugin", {{"folderPath", (src / "deep").string()}});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message.rfind("Invalid package.json format: recursion limit exceeded", 0), 0u) << deep.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(app.data_dir() / "plugins"), fs::directory_iterator()),
            plugins_before);
  // Only ok and string-block were stored.
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "2");

  auto update = app.call("update_plugin", {{"pluginId", ok.value()["id"]}});
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.error(), "Plugin URL not found in metadata");
}

// update_plugin recopies the folder named by meta.url. The plugin directory is replaced, so
// stale.ts is gone. name, entry_file and type follow the new manifest, while env and state entered
// at install stay.
TEST(UpdatePlugin, RefreshesFromTheStoreFolderKeepingEnteredValues) {
  DbApp app;
  TempDir store;
  fs::path folder = store / "p";
  make_plugin(folder, R"({"name": "p", "version": "1", "lirn": {"name": "P", "type": "source"}})");
  Json meta{{"lirn", {{"name", "P"}}}, {"env", {{"TOKEN", "t"}}}, {"state", {{"n", 1}}}};
  auto added = app.call("add_plugin", {{"request", {{"name", "P"}, {"url", folder.string()}, {"meta", meta}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  std::string id = added.value()["id"];
  fs::path dir = plugin_dir(app, added.value());
  write_file(dir / "stale.ts", "gone after the update");
  // Backdates updated_at by a day, so the later count proves the update set it again.
  auto aged = app.run(app.pool().execute("UPDATE plugins SET updated_at = now() - interval '1 day'"));
  ASSERT_TRUE(aged.ok()) << aged.error();

  write_file(folder / "package.json", R"({"name": "p", "version": "2", "main": "main.ts", "lirn": {"name": "P2", "type": "enhance"}})");
  auto updated = app.call("update_plugin", {{"pluginId", id}});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated.value()["name"], "P2");
  EXPECT_EQ(updated.value()["entry_file"], "main.ts");
  EXPECT_EQ(updated.value()["type"], "enhance");
  const Json& m = updated.value()["meta"];
  // env and state cannot come from the manifest, so they survive, and url still names the source
  // folder.
  EXPECT_EQ(m["env"], meta["env"]);
  EXPECT_EQ(m["state"], meta["state"]);
  EXPECT_EQ(m["url"], folder.string());
  EXPECT_EQ(m["lirn"]["description"], nullptr) << "the block is stored as written, all ten keys";
  EXPECT_EQ(m["lirn"].size(), 10u);
  EXPECT_FALSE(fs::exists(dir / "stale.ts"));
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins WHERE updated_at > now() - interval '1 hour'"), "1");

  // Without a block: name from the manifest, type NULL, the old block kept.
  write_file(folder / "package.json", R"({"name": "plain", "version": "3"})");
  auto plain = app.call("update_plugin", {{"pluginId", id}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value()["name"], "plain");
  EXPECT_EQ(plain.value()["type"], nullptr);
  EXPECT_EQ(plain.value()["meta"]["lirn"]["name"], "P2");

  // A manifest without version fails to parse, and the row keeps its earlier name "plain": a
  // failed update changes nothing in the table.
  write_file(folder / "package.json", R"({"name": "nv"})");
  auto no_version = app.call("update_plugin", {{"pluginId", id}});
  ASSERT_FALSE(no_version.ok());
  EXPECT_EQ(no_version.error(), "Failed to parse package.json: missing field `version` at line 1 column 14");
  EXPECT_EQ(app.value("SELECT name FROM plugins"), "plain");

  // With the source folder gone, the update fails before anything in the plugin directory is
  // removed.
  fs::remove_all(folder);
  auto gone = app.call("update_plugin", {{"pluginId", id}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Source directory " + folder.string() + " does not exist");
  EXPECT_TRUE(fs::exists(dir / "package.json")) << "the plugin directory stays as it was";

  // Ids are parsed before the lookup, so a malformed id and a well-formed unknown one give
  // different errors.
  auto bad_id = app.call("update_plugin", {{"pluginId", "not-a-uuid"}});
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.error(), "invalid UUID \"not-a-uuid\": expected 32 hexadecimal digits");
  auto unknown = app.call("update_plugin", {{"pluginId", "00000000-0000-4000-8000-000000000000"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "no plugin with id 00000000-0000-4000-8000-000000000000");
}

// Deno has no escape for a comma in its network list, so such a host is refused where it
// comes in: the store's request, a local manifest, a refreshed manifest.
TEST(InstallCommands, RefuseANetworkHostWithAComma) {
  DbApp app;
  TempDir src;
  // The first allow-net entry is fine and the second holds a comma, so the check must look at
  // every entry, not just the first.
  const std::string comma = R"({"name": "p", "version": "1", "lirn": {"name": "P", "type": "source", "permissions": [], "allow-net": ["a.test", "b.test,c.test"]}})";
  const std::string error = "The allow-net entry \"b.test,c.test\" is not one host: a host name holds no comma";
  make_plugin(src / "comma", comma);
  make_plugin(src / "plain", R"({"name": "p", "version": "1", "lirn": {"name": "P", "allow-net": ["a.test"]}})");

  // The folder here is plain and the comma arrives only in the entered meta block, so the request
  // itself is what gets refused.
  auto store = app.call("add_plugin", {{"request",
                                        {{"name", "p"},
                                         {"url", (src / "plain").string()},
                                         {"meta", {{"lirn", Json::parse(comma)["lirn"]}}}}}});
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), error);
  auto local = app.call("add_local_plugin", {{"folderPath", (src / "comma").string()}});
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), error);
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(app.data_dir() / "plugins") || fs::is_empty(app.data_dir() / "plugins", ec));

  auto added = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", (src / "plain").string()}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  // The installed row was clean; now only the refreshed manifest carries the comma.
  write_file(src / "plain" / "package.json", comma);
  auto updated = app.call("update_plugin", {{"pluginId", added.value()["id"]}});
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), error);
  // A refused refresh leaves meta as it was installed, with no lirn block added.
  EXPECT_EQ(Json::parse(app.value("SELECT meta FROM plugins")), Json({{"url", (src / "plain").string()}}));
}

// A run starts the row's entry file: one that leads out of the plugin directory would start a
// script from anywhere.
TEST(InstallCommands, RefuseAnEntryFileOutsideThePluginDirectory) {
  DbApp app;
  TempDir src;
  make_plugin(src.path(), R"({"name": "p", "version": "1"})");
  // Absolute, a plain climb, a climb after a folder name, and .. alone: each must be refused both
  // at install and at refresh.
  const std::vector<std::string> outside{"/tmp/evil.ts", "../evil.ts", "lib/../../evil.ts", ".."};
  auto error_for = [](const std::string& entry) {
    return "The entry file \"" + entry + "\" leads outside the plugin directory.";
  };
  for (const auto& entry : outside) {
    auto a = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", src.path().string()}, {"entry_file", entry}}}});
    ASSERT_FALSE(a.ok()) << entry;
    EXPECT_EQ(a.error(), error_for(entry));
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "0");
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(app.data_dir() / "plugins") || fs::is_empty(app.data_dir() / "plugins", ec))
      << "nothing is made for a refused entry";

  // ./index.ts stays inside and is stored as written, not normalised, as the later SELECT shows.
  auto added = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", src.path().string()}, {"entry_file", "./index.ts"}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  for (const auto& entry : outside) {
    // Each bad entry now reaches update_plugin through the manifest's main field.
    write_file(src / "package.json", Json({{"name", "p"}, {"version", "2"}, {"main", entry}}).dump());
    auto updated = app.call("update_plugin", {{"pluginId", added.value()["id"]}});
    ASSERT_FALSE(updated.ok()) << entry;
    EXPECT_EQ(updated.error(), error_for(entry));
  }
  EXPECT_EQ(app.value("SELECT entry_file FROM plugins"), "./index.ts");
  // An entry in a subfolder of the plugin directory is accepted.
  write_file(src / "package.json", R"({"name": "p", "version": "3", "main": "lib/main.ts"})");
  auto nested = app.call("update_plugin", {{"pluginId", added.value()["id"]}});
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested.value()["entry_file"], "lib/main.ts");
}

// Copies that would reach their own source: refused before anything is made or removed.
TEST(InstallCommands, RefuseCopiesIntoTheirOwnSource) {
  DbApp app;
  // The data directory itself becomes a plugin folder, so installing it would copy it into its own
  // plugins subfolder.
  make_plugin(app.data_dir(), R"({"name": "whole"})");
  fs::create_directories(app.data_dir() / "plugins");
  auto count = [&] {
    return std::distance(fs::directory_iterator(app.data_dir() / "plugins"), fs::directory_iterator());
  };
  auto into_itself = app.call("add_local_plugin", {{"folderPath", app.data_dir().string()}});
  ASSERT_FALSE(into_itself.ok());
  // The message starts with the destination under plugins/ and later names the source it lies in.
  // The id between them is not known to the test, so the text is matched in two parts.
  EXPECT_EQ(into_itself.error().message.rfind("Failed to copy directory: The destination " +
                                          (app.data_dir() / "plugins").string() + "/", 0),
            0u)
      << into_itself.error();
  EXPECT_NE(into_itself.error().message.find(" lies inside the source folder " + app.data_dir().string()),
            std::string::npos);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "0");

  TempDir src;
  make_plugin(src / "p", R"({"name": "p", "version": "1"})");
  auto added = app.call("add_plugin", {{"request", {{"name", "p"}, {"url", (src / "p").string()}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  const fs::path dir = plugin_dir(app, added.value());
  // Three spellings of an overlap: the plugin directory, the same with a trailing ., and its
  // ancestor data_dir. For each, SQL rewrites meta.url to that path.
  for (const fs::path& source : {dir, dir / ".", app.data_dir()}) {
    auto moved = app.run(app.pool().execute("UPDATE plugins SET meta = jsonb_build_object('url', $1::text)",
                                            {lirn::platform::db::text(source.string())}));
    ASSERT_TRUE(moved.ok()) << moved.error();
    auto own = app.call("update_plugin", {{"pluginId", added.value()["id"]}});
    ASSERT_FALSE(own.ok()) << source;
    EXPECT_EQ(own.error(), "The source folder " + source.string() + " and the plugin directory " +
                               dir.string() + " overlap");
    EXPECT_EQ(read_file(dir / "index.ts"), "console.log(1)") << "nothing was deleted";
  }
  // Only the plugin added through add_plugin exists; the refused copies made nothing.
  EXPECT_EQ(count(), 1);
}

// Without a database pool, every install command fails with the same text and no plugins folder is
// made. So the pool check comes before any file work.
TEST(InstallCommands, NeedThePool) {
  lirn_test::AppHarness h;
  TempDir data;
  h.install_state(data.path().string());
  for (auto [command, args] : {std::pair<std::string, Json>{"add_plugin", {{"request", {{"name", "a"}, {"url", "/x"}}}}},
                               {"add_local_plugin", {{"folderPath", "/nonexistent"}}},
                               {"update_plugin", {{"pluginId", "x"}}}}) {
    auto a = h.call(command, args);
    ASSERT_FALSE(a.ok()) << command;
    EXPECT_EQ(a.error(), "No database pool found") << command;
  }
  EXPECT_FALSE(fs::exists(data / "plugins"));
}

// parse_uuid accepts the hyphenated, bare upper-case, braced and urn:uuid forms and returns the
// lower-case hyphenated one. A g among the digits fails.
TEST(InstallCommands, UuidsParseInTheirUsualForms) {
  using lirn_lib::plugins::parse_uuid;
  const std::string want = "0b3c4a8e-1d2f-4c5b-9a6e-7f8091a2b3c4";
  for (std::string form : {want, std::string("0B3C4A8E1D2F4C5B9A6E7F8091A2B3C4"), "{" + want + "}", "urn:uuid:" + want}) {
    auto r = parse_uuid(form);
    ASSERT_TRUE(r.ok()) << form << ": " << r.error();
    EXPECT_EQ(*r, want);
  }
  EXPECT_FALSE(parse_uuid("0b3c4a8e-1d2f-4c5b-9a6e-7f8091a2b3cg").ok());
  auto id = lirn_lib::plugins::new_plugin_id();
  EXPECT_EQ(parse_uuid(id).value_or(""), id);
  // Index 14 of the hyphenated form is the version digit, so new ids are version 4.
  EXPECT_EQ(id[14], '4');
}

}  // namespace
