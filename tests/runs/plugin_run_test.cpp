// Plugin runs end to end under the Deno the application ships: the run directory, the
// process's environment and permissions, the run log and status lines, the saved state, the
// final state and the ingestion that follows.
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/deno_command.hpp"
#include "platform/log.hpp"
#include "support/log_capture.hpp"
#include "support/db_app.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using lirn::platform::Uuid;
using lirn_test::Answer;
using lirn_test::DbApp;
using lirn_test::Json;
using lirn_test::read_file;
using lirn_test::write_file;
using namespace std::chrono_literals;

const fs::path kFixtures = fs::path(LIRN_SOURCE_DIR) / "tests/fixtures/plugins";

class PluginRun : public ::testing::Test {
 protected:
  DbApp app;
  lirn_test::LogCapture log{"lirn_lib::commands"};

  void SetUp() override {
    fs::create_symlink(fs::path(LIRN_BINARY_DIR) / "services/deno", app.data_dir() / "deno");
    lirn_lib::commands::set_sandbox_helper(fs::path(LIRN_BINARY_DIR) / "src/lirn-sandbox");
  }
  void TearDown() override { lirn_lib::commands::set_sandbox_helper({}); }

  // A plugins row and its directory holding the fixture `fixture`.
  std::string install(const std::string& fixture, const Json& meta = Json::object(),
                      const std::string& type = "", const std::string& entry = "index.ts") {
    Uuid id = Uuid::v4();
    app.db().exec("INSERT INTO plugins (id, name, entry_file, type, meta) VALUES ('" + id.str() +
                  "', '" + fixture + "', '" + entry + "', " + (type.empty() ? "NULL" : "'" + type + "'") +
                  ", '" + meta.dump() + "'::jsonb)");
    fs::create_directories(plugin_dir(id.str()));
    fs::copy(kFixtures / fixture, plugin_dir(id.str()), fs::copy_options::recursive);
    return id.str();
  }
  fs::path plugin_dir(const std::string& id) { return app.data_dir() / "plugins" / id; }
  fs::path run_dir(const std::string& run) { return app.data_dir() / "runs" / run; }

  Answer start(const std::string& plugin, std::optional<Json> inputs = std::nullopt) {
    Json args{{"pluginId", plugin}};
    if (inputs) args["inputs"] = *inputs;
    return app.call("run_plugin", args);
  }
  std::string state_of(const std::string& run) {
    return app.value("SELECT coalesce((SELECT state FROM runs WHERE id = '" + run + "'), 'gone')");
  }
  // Waits (30 s at most) until the run's state is one of `states`.
  std::string wait_for(const std::string& run, std::set<std::string> states = {"processed"}) {
    std::string s;
    lirn_test::eventually([&] { return states.count(s = state_of(run)) > 0; }, 30s, 20ms);
    return s;
  }
  // Runs `plugin` to its end and answers the run id.
  std::string run_to_end(const std::string& plugin, std::optional<Json> inputs = std::nullopt,
                         std::set<std::string> states = {"processed"}) {
    auto answer = start(plugin, std::move(inputs));
    EXPECT_TRUE(answer.ok()) << answer.error();
    if (!answer.ok()) return "";
    std::string run = (*answer)["id"];
    EXPECT_TRUE(states.count(wait_for(run, states))) << state_of(run);
    return run;
  }
  Json probe(const std::string& run) { return Json::parse(read_file(run_dir(run) / "probe.json")); }
  // The run log once it holds every one of `needles` (the readers may finish after the run is
  // processed).
  std::string log_with(const std::string& run, const std::vector<std::string>& needles) {
    std::string text;
    lirn_test::eventually([&] {
      std::error_code ec;
      if (!fs::exists(run_dir(run) / "run.log", ec)) return false;
      text = read_file(run_dir(run) / "run.log");
      for (const auto& n : needles)
        if (text.find(n) == std::string::npos) return false;
      return true;
    }, 10s, 20ms);
    return text;
  }
  bool logged(std::string_view prefix) {
    return lirn_test::eventually([&] { return log.has_prefix(std::string(prefix)); }, 10s, 20ms);
  }
};

TEST_F(PluginRun, AnswersRunningAndGivesTheProcessItsEnvironmentAndPermissions) {
  const fs::path doc = app.data_dir() / "input.txt";
  write_file(doc, "hello");
  Json meta{{"lirn", {{"allow-net", {"allowed.test", 5}}}},
            {"env", {{"TOKEN", "secret-value"}, {"COUNT", 5}}},
            {"state", Json::array()}};
  const std::string plugin = install("probe", meta);
  Json inputs = Json::array({{{"id", "doc"}, {"type", "file"}, {"value", doc.string()}, {"x", 1}},
                             {{"id", "n"}, {"type", "number"}, {"value", 3}}});
  auto answer = start(plugin, inputs);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->size(), 3u);
  EXPECT_EQ((*answer)["plugin_id"], plugin);
  EXPECT_EQ((*answer)["state"], "running");
  const std::string run = (*answer)["id"];
  EXPECT_EQ(wait_for(run), "processed");

  Json p = probe(run);
  EXPECT_EQ(p["env"], (Json{{"LIRN_INPUTS", R"([{"id":"doc","type":"file","value":")" + doc.string() +
                                                R"("},{"id":"n","type":"number","value":3}])"},
                            {"LIRN_RUN_DIR", run_dir(run).string()},
                            {"TOKEN", "secret-value"}}));
  EXPECT_EQ(p["cwd"], plugin_dir(plugin).string());
  EXPECT_EQ(p["net"]["allowed"], "granted");
  EXPECT_NE(p["net"]["other"], "granted");
  EXPECT_EQ(p["read"]["run"], "granted");
  EXPECT_EQ(p["read"]["plugin"], "granted");
  EXPECT_NE(p["read"]["elsewhere"], "granted");
  EXPECT_EQ(p["read"]["inputs"], Json::array({"granted"}));
  EXPECT_EQ(p["write"]["run"], "granted");
  EXPECT_NE(p["write"]["plugin"], "granted");
  EXPECT_EQ(p["dataJson"], "[]");
  EXPECT_TRUE(p["inFiles"].is_null());
  EXPECT_TRUE(logged("Value for env variable 'COUNT' in plugin " + plugin + " is not a string, skipping."));

  // The row keeps the process id and start time the runner stored.
  EXPECT_EQ(app.value("SELECT process_start_time > 0 FROM runs WHERE id = '" + run + "'"), "t");
}

TEST_F(PluginRun, AFileNameWithACommaIsReadableAndGrantsNothingElse) {
  // "<data>/evil,<data>/secret.txt" once widened the read list to "<data>/secret.txt".
  const fs::path secret = app.data_dir() / "secret.txt";
  write_file(secret, "secret");
  const fs::path evil = app.data_dir() / ("evil," + secret.string());
  fs::create_directories(evil.parent_path());
  write_file(evil, "mine");
  const fs::path evil_dir = app.data_dir() / "evil";
  fs::create_directories(evil_dir);
  const std::string plugin = install("probe");
  Json inputs = Json::array({{{"id", "doc"}, {"type", "file"}, {"value", evil.string()}},
                             {{"id", "check"}, {"type", "text"}, {"value", secret.string()}},
                             {{"id", "check"}, {"type", "text"}, {"value", evil_dir.string()}}});
  const std::string run = run_to_end(plugin, inputs);
  ASSERT_FALSE(run.empty());
  Json p = probe(run);
  EXPECT_EQ(p["read"]["inputs"], Json::array({"granted"}));
  EXPECT_EQ(p["contents"]["inputs"], Json::array({"mine"}));
  EXPECT_NE(p["read"]["checks"][0], "granted");
  EXPECT_NE(p["read"]["checks"][1], "granted");
  EXPECT_EQ(p["contents"]["checks"], Json::array({nullptr, nullptr}));
}

// Deno checks a read against the path it is given, then follows the links on it: a link out
// of the plugin directory would read anything the user can.
TEST_F(PluginRun, ALinkOutOfThePluginFolderIsRefusedSoNoRunReadsThroughIt) {
  lirn_test::TempDir outside;
  write_file(outside / "secret.txt", "secret");
  lirn_test::TempDir src;
  fs::copy(kFixtures / "reach", src.path(), fs::copy_options::recursive);
  write_file(src / "package.json", R"({"name": "reach", "version": "1"})");
  write_file(src / "data" / "note.txt", "note");
  fs::create_directory_symlink("data", src / "inside");
  auto added = app.call("add_plugin", {{"request", {{"name", "reach"}, {"url", src.path().string()}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  const std::string plugin = (*added)["id"];
  const Json tries = Json::array({{{"id", "secret"}, {"type", "text"}, {"value", "assets/secret.txt"}},
                                  {{"id", "note"}, {"type", "text"}, {"value", "inside/note.txt"}}});
  auto reach = [&] {
    const std::string run = run_to_end(plugin, tries);
    return run.empty() ? Json() : Json::parse(read_file(run_dir(run) / "reach.json"));
  };
  const Json inside_only{{"note", "note"}, {"secret", nullptr}};
  EXPECT_EQ(reach(), inside_only);

  fs::create_directory_symlink(outside.path(), src / "assets");
  const std::string refused = "Failed to copy directory: The symbolic link " + (src / "assets").string() +
                              " points to " + outside.path().string() + ", outside the plugin folder";
  auto updated = app.call("update_plugin", {{"pluginId", plugin}});
  EXPECT_FALSE(updated.ok());
  if (!updated.ok()) {
    EXPECT_EQ(updated.error(), refused);
  }
  EXPECT_EQ(reach(), inside_only) << "the installed copy stays as it was";

  auto local = app.call("add_local_plugin", {{"folderPath", src.path().string()}});
  EXPECT_FALSE(local.ok());
  if (!local.ok()) {
    EXPECT_EQ(local.error(), refused);
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM plugins"), "1");
}

// Deno reads no escape in its network list: ",," is an empty host, which it refuses before
// the script starts. So a host with a comma cannot grant the host after the comma.
TEST_F(PluginRun, EachNetworkEntryGrantsExactlyItsHost) {
  lirn_test::FakeHttpServer a([](const auto&) { return lirn_test::FakeHttpServer::Reply{200, "from a"}; });
  lirn_test::FakeHttpServer b([](const auto&) { return lirn_test::FakeHttpServer::Reply{200, "from b"}; });
  const std::string host_a = "127.0.0.1:" + std::to_string(a.port());
  const std::string host_b = "127.0.0.1:" + std::to_string(b.port());
  const Json tries = Json::array(
      {{{"id", "a"}, {"type", "text"}, {"value", a.base_url() + "/a"}},
       {{"id", "b"}, {"type", "text"}, {"value", b.base_url() + "/b"}},
       {{"id", "a by name"}, {"type", "text"}, {"value", "http://localhost:" + std::to_string(a.port()) + "/n"}}});

  const std::string one = install("reach", {{"lirn", {{"allow-net", {host_a}}}}});
  const std::string run = run_to_end(one, tries);
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(Json::parse(read_file(run_dir(run) / "reach.json")),
            (Json{{"a", "from a"}, {"b", nullptr}, {"a by name", nullptr}}));
  EXPECT_EQ(a.targets(), std::vector<std::string>{"/a"});

  // A row whose entry holds a comma (the installing commands refuse one; the row's meta can
  // still be written another way).
  const std::string comma = install("reach", {{"lirn", {{"allow-net", {host_a, "x.invalid," + host_b}}}}});
  const std::string failed = run_to_end(comma, tries);
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(log_with(failed, {"invalid empty host"}).find("invalid empty host"), std::string::npos);
  EXPECT_FALSE(fs::exists(run_dir(failed) / "reach.json"));
  EXPECT_TRUE(b.targets().empty()) << "the host after the comma was reached";
  EXPECT_EQ(a.targets().size(), 1u);
}

// Deno checks no read permission for the modules it loads: the kernel keeps them to the files
// the run grants. Each case has the secret within reach of its code; none may get it into an item.
TEST_F(PluginRun, ImportsReachNoFileOutsideWhatTheRunGrants) {
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
    GTEST_SKIP() << "this kernel has no Landlock, the only limit on the files Deno's module loader reads";
  write_file(app.data_dir() / "secret.json", R"({"password": "the-secret"})");
  write_file(app.data_dir() / "secret.ts", R"(export const secret = "the-secret";)");
  for (const char* entry : {"static.ts", "dynamic-json.ts", "dynamic-ts.ts"}) {
    const std::string run = run_to_end(install("escape", Json::object(), "", entry));
    EXPECT_NE(log_with(run, {"Permission denied"}).find("Permission denied"), std::string::npos) << entry;
    EXPECT_EQ(app.value("SELECT count(*) FROM items"), "0") << entry;
  }
}

// Deno fetches remote modules and npm packages whatever its network flag says: what a plugin
// puts into a module's address must not leave the machine unless the host is granted.
TEST_F(PluginRun, RemoteModulesFollowTheNetworkGrant) {
  auto module = [](const std::string& text) {
    return [text](const auto&) {
      return lirn_test::FakeHttpServer::Reply{
          200, "export const answer = \"" + text + "\";", {{"Content-Type", "application/javascript"}}};
    };
  };
  lirn_test::FakeHttpServer a(module("from a"));
  lirn_test::FakeHttpServer b(module("from b"));
  lirn_test::FakeHttpServer registry([](const auto&) { return lirn_test::FakeHttpServer::Reply{404, "{}"}; });
  auto urls = [](std::vector<std::string> list) {
    Json inputs = Json::array();
    for (auto& url : list) inputs.push_back({{"id", "url"}, {"type", "text"}, {"value", url}});
    return inputs;
  };
  const Json token{{"TOKEN", "the-token"}};

  // A granted host serves its module; another host is not asked.
  const std::string host_a = "127.0.0.1:" + std::to_string(a.port());
  const std::string granted =
      install("escape", {{"env", token}, {"lirn", {{"allow-net", {host_a}}}}}, "", "remote.ts");
  run_to_end(granted, urls({a.url("/m.js"), b.url("/m.js")}));
  EXPECT_EQ(app.value("SELECT string_agg(content, ',') FROM items"), "from a");
  EXPECT_EQ(a.targets(), std::vector<std::string>{"/m.js?token=the-token"});
  EXPECT_TRUE(b.targets().empty());

  // Without a grant nothing is fetched: not from a host Deno allows by default, not an npm
  // package from the registry that the plugin's own .npmrc names.
  const std::string none = install("escape", {{"env", token}}, "", "remote.ts");
  const std::string run = run_to_end(none, urls({"https://esm.sh/leak"}));
  EXPECT_NE(log_with(run, {"--no-remote"}).find("--no-remote"), std::string::npos);
  const std::string npm = install("npm-leak", {{"env", token}});
  write_file(plugin_dir(npm) / ".npmrc", "registry=" + registry.base_url() + "/\n");
  log_with(run_to_end(npm), {"not found in cache"});
  EXPECT_EQ(registry.targets(), std::vector<std::string>{});
  EXPECT_EQ(app.value("SELECT count(*) FROM items"), "1");
}

TEST_F(PluginRun, APluginReadsItsFolderItsRunDirectoryAndItsFileInput) {
  const fs::path doc = app.data_dir() / "doc.txt";
  write_file(doc, "input-text");
  run_to_end(install("escape", {{"state", 7}}, "", "own.ts"),
             Json::array({{{"id", "doc"}, {"type", "file"}, {"value", doc.string()}}}));
  EXPECT_EQ(app.value("SELECT string_agg(content, ',') FROM items"), "own-word 7 input-text");
}

TEST_F(PluginRun, SavedStatesAndInputsThatGiveNothing) {
  struct Case {
    Json meta;
    std::optional<Json> inputs;
    bool data_json;
    bool has_inputs;
  };
  const std::vector<Case> cases{
      {Json::object(), std::nullopt, false, false},
      {Json{{"state", nullptr}}, Json::array(), false, true},
      {Json{{"state", Json::object()}}, std::nullopt, false, false},
      {Json{{"state", {{"b", {1, 2}}, {"a", Json::object()}}}}, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    const std::string run = run_to_end(install("probe", c.meta), c.inputs);
    Json p = probe(run);
    EXPECT_EQ(p["env"].contains("LIRN_INPUTS"), c.has_inputs) << c.meta.dump();
    if (c.has_inputs) EXPECT_EQ(p["env"]["LIRN_INPUTS"], "[]");
    EXPECT_EQ(p["net"]["allowed"], "denied");
    EXPECT_EQ(p["dataJson"].is_string(), c.data_json) << c.meta.dump();
  }
  // Two spaces per level, sorted keys, empty objects as {}, no final newline.
  const std::string run = run_to_end(install("probe", Json{{"state", {{"b", {1, 2}}, {"a", Json::object()}}}}));
  EXPECT_EQ(probe(run)["dataJson"], "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST_F(PluginRun, EnhancePluginsGetEveryItemExported) {
  app.db().exec(
      "INSERT INTO items (id, content, meta) VALUES "
      "('11111111-1111-4111-8111-111111111111', 'first', '{\"id\": \"override\", \"tag\": \"x\"}'),"
      "('22222222-2222-4222-8222-222222222222', 'second', '[1]')");
  const std::string run = run_to_end(install("probe", Json::object(), "enhance"));
  EXPECT_EQ(probe(run)["inFiles"], Json::array({"11111111-1111-4111-8111-111111111111.json",
                                                "22222222-2222-4222-8222-222222222222.json"}));
  const fs::path in = run_dir(run) / "in";
  EXPECT_EQ(read_file(in / "11111111-1111-4111-8111-111111111111.json"),
            "{\n  \"content\": \"first\",\n  \"id\": \"override\",\n  \"tag\": \"x\"\n}");
  EXPECT_EQ(Json::parse(read_file(in / "22222222-2222-4222-8222-222222222222.json")),
            (Json{{"id", "22222222-2222-4222-8222-222222222222"}, {"content", "second"}}));

  // Only the row's type decides, exactly as written.
  for (auto [type, meta] : {std::pair{std::string("Enhance"), Json::object()},
                            std::pair{std::string("source"), Json{{"lirn", {{"type", "enhance"}}}}}}) {
    EXPECT_TRUE(probe(run_to_end(install("probe", meta, type)))["inFiles"].is_null()) << type;
  }

  // An item without content stops the run before any process starts.
  app.db().exec("INSERT INTO items (content) VALUES (NULL)");
  const std::string plugin = install("probe", Json::object(), "enhance");
  auto failed = start(plugin);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("Failed to fetch items: ", 0), 0u) << failed.error();
  EXPECT_EQ(app.value("SELECT string_agg(state, ',') FROM runs WHERE plugin_id = '" + plugin + "'"),
            "created");
}

TEST_F(PluginRun, FailuresBeforeTheProcessRuns) {
  EXPECT_FALSE(start("not-a-uuid").ok());
  auto unknown = start(Uuid::v4().str());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(app.value("SELECT count(*) FROM runs"), "0");

  const std::string no_dir = install("probe");
  fs::remove_all(plugin_dir(no_dir));
  auto missing_dir = start(no_dir);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "No such file or directory");

  const std::string plugin = install("probe");
  fs::remove(app.data_dir() / "deno");
  auto missing_deno = start(plugin);
  ASSERT_FALSE(missing_deno.ok());
  EXPECT_EQ(missing_deno.error(), "No such file or directory");

  for (const auto& p : {no_dir, plugin}) {
    const std::string run =
        app.value("SELECT id FROM runs WHERE plugin_id = '" + p + "' AND state = 'created'");
    EXPECT_TRUE(fs::is_directory(run_dir(run) / "out")) << p;
  }

  // Inputs that cannot be read are the shell's argument error; nothing is stored.
  auto bad = start(plugin, Json::array({{{"id", "a"}}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("missing field `type`"), std::string::npos) << bad.error();
  EXPECT_EQ(app.value("SELECT count(*) FROM runs"), "2");
}

TEST_F(PluginRun, AnEntryFileOutsideThePluginFolderIsNotStarted) {
  const std::string other = install("talker");
  const std::vector<std::string> entries{(kFixtures / "talker" / "index.ts").string(),
                                         "../" + other + "/index.ts", "sub/../../" + other + "/index.ts"};
  for (const auto& entry : entries) {
    const std::string plugin = install("probe");
    app.db().exec("UPDATE plugins SET entry_file = '" + entry + "' WHERE id = '" + plugin + "'");
    auto refused = start(plugin);
    ASSERT_FALSE(refused.ok()) << entry;
    EXPECT_EQ(refused.error(), "The entry file \"" + entry + "\" leads outside the plugin directory.");
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM runs"), "0");
}

TEST_F(PluginRun, LogAndStatusLines) {
  const std::string run = run_to_end(install("talker"));
  // The last stdout line is appended after its status is stored, possibly after "processed".
  const std::string log = log_with(run, {"[ERROR] \n", "<lirn_status>done</lirn_status>"});
  EXPECT_EQ(app.value("SELECT meta->>'status' FROM runs WHERE id = '" + run + "'"), "done");
  // Each stream keeps its order; the two interleave as the readers appended them.
  const std::string first = "starting <lirn_status>  50%  </lirn_status> tail\n";
  EXPECT_NE(log.find(first), std::string::npos) << log;
  EXPECT_LT(log.find(first), log.find("<lirn_status>done</lirn_status>")) << log;
  EXPECT_LT(log.find("[ERROR] warning one\n"), log.find("[ERROR] \n")) << log;
  EXPECT_EQ(log.size(), first.size() + std::string("[ERROR] warning one\n[ERROR] \n").size() +
                            std::string("<lirn_status>done</lirn_status>").size())
      << log;
}

TEST_F(PluginRun, StdoutThatIsNotTextEndsItsReaderAndADeletedLogStaysDeleted) {
  const std::string binary = run_to_end(install("talker", Json{{"env", {{"STDOUT", "binary"}}}}));
  const std::string log = log_with(binary, {"[ERROR] \n"});
  EXPECT_EQ(log.find("after"), std::string::npos) << log;
  EXPECT_EQ(app.value("SELECT meta->>'status' FROM runs WHERE id = '" + binary + "'"), "50%");

  const std::string unlinked = run_to_end(install("talker", Json{{"env", {{"STDOUT", "unlink-log"}}}}));
  // The output reader stores the last line's status only after it has handled "lost line",
  // which a reader that re-created the log would have written back.
  EXPECT_TRUE(lirn_test::eventually([&] {
    return app.value("SELECT meta->>'status' FROM runs WHERE id = '" + unlinked + "'") == "done";
  }, 10s, 20ms)) << state_of(unlinked);
  EXPECT_FALSE(fs::exists(run_dir(unlinked) / "run.log"));
}

TEST_F(PluginRun, ExitStatusGivesTheFinalStateAndTheOutputIsProcessed) {
  struct Case {
    const char* exit;
    const char* out;
    const char* state;
  };
  // A bad output file (a deeply nested one too) keeps the state that the exit gave; a good
  // one is processed.
  const std::vector<Case> cases{
      {"0", "bad", "completed"},  {"1", "bad", "failed"},     {"kill", "bad", "failed"},
      {"0", "good", "processed"}, {"1", "good", "processed"}, {"kill", "good", "processed"},
      {"0", "deep", "completed"},
  };
  for (const auto& c : cases) {
    const std::string plugin = install("talker", Json{{"env", {{"EXIT", c.exit}, {"OUT", c.out}}}});
    auto answer = start(plugin);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string run = (*answer)["id"];
    if (std::string(c.out) != "good") {
      // Processing fails on the bad file, after the final state was stored.
      EXPECT_TRUE(logged("Failed to process plugin run " + run + ": Failed to parse JSON from file " +
                         (run_dir(run) / "out" / "item.json").string() + ": "));
    }
    EXPECT_EQ(wait_for(run, {c.state}), c.state) << c.exit << " " << c.out;
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM items WHERE content = 'talker output'"), "3");
}

TEST_F(PluginRun, SavedStateIsWrittenBackAfterTheRun) {
  struct Case {
    const char* mode;
    Json initial;
    const char* stored;  // meta->'state' afterwards, as text
  };
  const std::vector<Case> cases{
      {"write", Json(), R"({"count": 2})"},
      {"write", Json{{"count", 1}}, R"({"count": 2})"},
      {"delete", Json{{"count", 1}}, R"({"count": 1})"},
      {"invalid", Json{{"count", 1}}, R"({"count": 1})"},
      {"deep", Json{{"count", 1}}, R"({"count": 1})"},
  };
  for (const auto& c : cases) {
    Json meta{{"env", {{"STATE", c.mode}}}};
    if (!c.initial.is_null()) meta["state"] = c.initial;
    const std::string plugin = install("talker", meta);
    run_to_end(plugin);
    EXPECT_EQ(app.value("SELECT meta->'state' FROM plugins WHERE id = '" + plugin + "'"), c.stored)
        << c.mode;
    EXPECT_EQ(app.value("SELECT meta->'env'->>'STATE' FROM plugins WHERE id = '" + plugin + "'"), c.mode);
  }
  EXPECT_TRUE(logged("Failed to parse data.json: [json.exception.parse_error"));
  EXPECT_TRUE(logged("Failed to parse data.json: recursion limit exceeded"));
}

TEST_F(PluginRun, ARunDeletedWhileItRunsIsLeftAlone) {
  auto answer = start(install("waiter"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::string run = (*answer)["id"];
  app.db().exec("DELETE FROM runs WHERE id = '" + run + "'");
  write_file(run_dir(run) / "go", "");
  EXPECT_TRUE(logged("Plugin run " + run + " no longer exists"));
  EXPECT_EQ(app.value("SELECT count(*) FROM items"), "0");
  EXPECT_EQ(state_of(run), "gone");
}

TEST_F(PluginRun, CommandsKeepAnsweringWhileTwentyPluginsRun) {
  const std::string plugin = install("waiter");
  std::vector<std::string> runs;
  for (int i = 0; i < 20; ++i) {
    auto answer = start(plugin);
    ASSERT_TRUE(answer.ok()) << answer.error();
    runs.push_back((*answer)["id"]);
  }
  // None of the plugins can end before its "go" file exists, so every answer below came
  // while all twenty were running.
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(app.harness().call("greet", {{"name", "x"}}, 10s).ok());
    EXPECT_TRUE(app.harness().call("status", Json::object(), 10s).ok());
    auto status = app.harness().call("get_vectorization_status", Json::object(), 10s);
    ASSERT_TRUE(status.ok()) << status.error();
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM runs WHERE state = 'running'"), "20");
  for (const auto& run : runs) write_file(run_dir(run) / "go", "");
  for (const auto& run : runs) EXPECT_EQ(wait_for(run), "processed");
  EXPECT_EQ(app.value("SELECT count(*) FROM items WHERE content = 'waited'"), "20");
}

}  // namespace
