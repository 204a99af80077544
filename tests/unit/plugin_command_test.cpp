// The pure side of a plugin run: status lines, the network flag, the run inputs and the Deno
// command line with its environment.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/deno_command.hpp"
#include "runs/run_tasks.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace {
using lirn_lib::commands::Json;
using lirn_lib::commands::import_flags;
using lirn_lib::commands::network_flag;
using lirn_lib::commands::plugin_command;
using lirn_lib::commands::PluginInput;
using lirn_lib::commands::read_plugin_inputs;
using lirn_lib::commands::RunPaths;
using lirn_lib::commands::Sandbox;
using lirn_lib::commands::sandboxed;
using lirn_lib::runs::status_text;

// status_text returns the text between an opening `<lirn_status>` and the next closing tag after
// it, trimmed of Unicode white space. A closing tag that comes before any opening tag is ignored,
// and only the first complete pair counts. An empty pair gives "" rather than no status. For
// example, "</lirn_status>x<lirn_status>after" has no closing tag after its opening one, so it
// gives nullopt.
TEST(StatusLine, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases{
      {"step 1 <lirn_status>   50%\t </lirn_status> and more\n", "50%"},
      {"<lirn_status>no end\n", std::nullopt},
      {"only the end</lirn_status>\n", std::nullopt},
      {"<lirn_status>first</lirn_status><lirn_status>second</lirn_status>\n", "first"},
      {"</lirn_status>x<lirn_status>after</lirn_status>\n", "after"},
      {"</lirn_status>x<lirn_status>after\n", std::nullopt},
      {"<lirn_status></lirn_status>", ""},
      {"<lirn_status>\u00a0\u3000caf\u00e9\u2029</lirn_status>", "caf\u00e9"},
      {"plain output\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.line), c.status) << c.line;
}

// Trimming removes Unicode white space such as U+2003 and U+00A0 from both ends only. A string
// made only of white space becomes empty, and a two-byte character like é is never cut.
TEST(TrimWhiteSpace, KeepsInnerSpaceAndMultiByteCharacters) {
  EXPECT_EQ(lirn::platform::trim_white_space(" \u2003a b\u00a0"), "a b");
  EXPECT_EQ(lirn::platform::trim_white_space("\u00a0 \t"), "");
  EXPECT_EQ(lirn::platform::trim_white_space("\u00e9"), "\u00e9");
}

// Access is denied unless meta["lirn"]["allow-net"] is an array holding at least one string.
// Entries that are not strings are dropped, so {1, null} is denied and {"a.test", 3,
// "b.test:8080"} grants two hosts. [""] still grants, with an empty list. A comma inside a host is
// doubled, so "a.test,b.test" becomes "a.test,,b.test".
TEST(NetworkFlag, Table) {
  struct Case {
    Json meta;
    std::string flag;
  };
  const std::vector<std::string> no_remote{"--no-remote", "--cached-only"};
  const std::vector<Case> cases{
      {Json::object(), "--deny-net"},
      {Json{{"lirn", "x"}}, "--deny-net"},
      {Json{{"lirn", Json::object()}}, "--deny-net"},
      {Json{{"lirn", {{"allow-net", Json::array()}}}}, "--deny-net"},
      {Json{{"lirn", {{"allow-net", "a.test"}}}}, "--deny-net"},
      {Json{{"lirn", {{"allow-net", {1, nullptr}}}}}, "--deny-net"},
      {Json{{"lirn", {{"allow-net", {"a.test", 3, "b.test:8080"}}}}}, "--allow-net=a.test,b.test:8080"},
      {Json{{"lirn", {{"allow-net", {""}}}}}, "--allow-net="},
      {Json{{"lirn", {{"allow-net", {"a.test,b.test", "c.test"}}}}}, "--allow-net=a.test,,b.test,c.test"},
      {Json::array(), "--deny-net"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_flag(c.meta), c.flag) << c.meta.dump();
    // Remote modules follow the same grant.
    const bool granted = c.flag != "--deny-net";
    // The import flag reuses the network flag's "=..." suffix. For example, "--allow-net=a.test"
    // minus its 11-character prefix gives "=a.test", which yields "--allow-import=a.test". With no
    // grant, the two no-remote flags take its place.
    EXPECT_EQ(import_flags(c.meta),
              granted ? std::vector<std::string>{"--allow-import" + c.flag.substr(std::string("--allow-net").size())}
                      : no_remote)
        << c.meta.dump();
  }
}

// Each input may be an object whose unknown fields are ignored, or a three-element array in the
// order id, type, value. The value may be any JSON, null included. The bad cases check only that
// each expected message appears somewhere in the error text.
TEST(PluginInputs, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
  auto read = read_plugin_inputs(Json::parse(
      R"([{"id":"f","type":"file","value":"/tmp/x","extra":1},["n","number",3],{"id":"z","type":"text","value":null}])"));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[1].value, 3);
  EXPECT_TRUE((*read)[2].value.is_null());

  struct Bad {
    const char* json;
    const char* error;
  };
  const std::vector<Bad> bad{
      {R"([{"id":"a","type":"file"}])", "missing field `value`"},
      {R"([["a","file"]])", "invalid length 2, expected struct PluginInput with 3 elements"},
      {R"([5])", "invalid type: integer `5`, expected struct PluginInput"},
  };
  for (const auto& b : bad) {
    auto r = read_plugin_inputs(Json::parse(b.json));
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_NE(r.error().message.find(b.error), std::string::npos) << r.error();
  }
}

class PluginCommand : public ::testing::Test {
 protected:
  // The paths are, in order: the Deno program, the run directory, the plugin directory and the
  // entry script. The checks below rely on this order through cmd.program, cmd.cwd and
  // paths.plugin_dir.
  RunPaths paths{"/data/deno", "/data/runs/r1", "/data/plugins/P", "/data/plugins/P/index.ts"};
  lirn_test::LogCapture log{"lirn_lib::commands"};

  static std::map<std::string, std::string> env_of(const lirn::platform::process::Command& cmd) {
    std::map<std::string, std::string> env;
    // cmd.env may name a variable more than once, so building the map leaves each name with its
    // last value.
    for (const auto& [k, v] : cmd.env) env[k] = v;  // later entries replace earlier ones
    return env;
  }
};

// With no inputs, LIRN_INPUTS is absent and only the run directory and plugin directory are
// readable. Only the run directory is writable. Nothing is inherited from the parent's
// environment.
TEST_F(PluginCommand, ArgumentsInOrderWithoutInputs) {
  auto cmd = plugin_command(paths, std::nullopt, Json::object(), "P");
  EXPECT_EQ(cmd.program, "/data/deno");
  const std::vector<std::string> args{"run", "--allow-env", "--deny-net", "--no-remote", "--cached-only",
                                      "--allow-read=/data/runs/r1,/data/plugins/P",
                                      "--allow-write=/data/runs/r1", "/data/plugins/P/index.ts"};
  EXPECT_EQ(cmd.args, args);
  EXPECT_EQ(cmd.cwd, paths.plugin_dir);
  EXPECT_FALSE(cmd.inherit_env);
  EXPECT_EQ(env_of(cmd), (std::map<std::string, std::string>{{"LIRN_RUN_DIR", "/data/runs/r1"}}));
  EXPECT_EQ(cmd.std_in, lirn::platform::process::Stdio::inherit);
  EXPECT_EQ(cmd.std_out, lirn::platform::process::Stdio::pipe);
  EXPECT_EQ(cmd.std_err, lirn::platform::process::Stdio::pipe);
}

// Only inputs of type "file" whose value is a non-empty string join the read list, in input order.
// That rules out "", null, 7, {} and the text input "/etc/passwd". LIRN_INPUTS still lists every
// input as an object. args[5] is the --allow-read flag.
TEST_F(PluginCommand, InputsGiveTheVariableAndFilePathsTheReadList) {
  std::vector<PluginInput> inputs{
      {"doc", "file", "/home/u/a b.txt"}, {"n", "number", 3},   {"empty", "file", ""},
      {"null", "file", nullptr},          {"num", "file", 7},   {"obj", "file", Json::object()},
      {"path", "text", "/etc/passwd"},    {"second", "file", "/x"},
  };
  auto cmd = plugin_command(paths, inputs, Json::object(), "P");
  EXPECT_EQ(cmd.args[5], "--allow-read=/data/runs/r1,/data/plugins/P,/home/u/a b.txt,/x");
  auto env = env_of(cmd);
  EXPECT_EQ(env["LIRN_INPUTS"],
            R"([{"id":"doc","type":"file","value":"/home/u/a b.txt"},{"id":"n","type":"number","value":3},)"
            R"({"id":"empty","type":"file","value":""},{"id":"null","type":"file","value":null},)"
            R"({"id":"num","type":"file","value":7},{"id":"obj","type":"file","value":{}},)"
            R"({"id":"path","type":"text","value":"/etc/passwd"},{"id":"second","type":"file","value":"/x"}])");

  auto none = plugin_command(paths, std::vector<PluginInput>{}, Json::object(), "P");
  // An empty input list sets LIRN_INPUTS to "[]", whereas nullopt leaves the variable out.
  EXPECT_EQ(env_of(none)["LIRN_INPUTS"], "[]");
}

TEST_F(PluginCommand, CommasInPathsAreDoubledSoTheyCannotAddEntries) {
  RunPaths odd{"/data/deno", "/data/runs/r,1", "/data/plugins/P,Q", "/data/plugins/P,Q/index.ts"};
  std::vector<PluginInput> inputs{{"doc", "file", "/in/evil,/etc/hostname"}, {"two", "file", "a,,b"}};
  auto cmd = plugin_command(odd, inputs, Json::object(), "P");
  // Each comma is doubled, so "a,,b" becomes "a,,,,b". A single comma left in the list therefore
  // always separates two entries.
  EXPECT_EQ(cmd.args[5], "--allow-read=/data/runs/r,,1,/data/plugins/P,,Q,/in/evil,,/etc/hostname,a,,,,b");
  EXPECT_EQ(cmd.args[6], "--allow-write=/data/runs/r,,1");
}

// String values in meta["env"] are applied after the runner's own variables, so they replace
// LIRN_RUN_DIR and LIRN_INPUTS. Other values are skipped, with one warning each that names the
// variable and the plugin id.
TEST_F(PluginCommand, PluginVariablesReplaceTheRunnersAndOthersAreWarnedAbout) {
  Json meta{{"env", {{"LIRN_RUN_DIR", "/elsewhere"}, {"LIRN_INPUTS", "mine"}, {"TOKEN", "t"},
                     {"COUNT", 5}, {"FLAG", nullptr}}}};
  auto env = env_of(plugin_command(paths, std::vector<PluginInput>{}, meta, "Plugin-Id"));
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"LIRN_RUN_DIR", "/elsewhere"}, {"LIRN_INPUTS", "mine"}, {"TOKEN", "t"}}));
  EXPECT_EQ(log.at(lirn::log::Level::warn), (std::vector<std::string>{
                          "Value for env variable 'COUNT' in plugin Plugin-Id is not a string, skipping.",
                          "Value for env variable 'FLAG' in plugin Plugin-Id is not a string, skipping."}));

  // An "env" that is no object adds nothing.
  EXPECT_EQ(env_of(plugin_command(paths, std::nullopt, Json{{"env", {"A", "b"}}}, "P")).size(), 1u);
}

// Bytes that are not UTF-8 in the run directory become U+FFFD in the flag and in LIRN_RUN_DIR. The
// entry script, args[7], is passed on with its raw bytes.
TEST_F(PluginCommand, PathsThatAreNotUtf8AreReplacedInFlagsOnly) {
  paths.run_dir = "/data/runs/\xff";
  paths.entry = "/data/plugins/P/\xfe.ts";
  auto cmd = plugin_command(paths, std::nullopt, Json::object(), "P");
  EXPECT_EQ(cmd.args[6], "--allow-write=/data/runs/\xEF\xBF\xBD");
  EXPECT_EQ(env_of(cmd)["LIRN_RUN_DIR"], "/data/runs/\xEF\xBF\xBD");
  EXPECT_EQ(cmd.args[7], "/data/plugins/P/\xfe.ts");
}

// sandboxed keeps Deno's environment and working directory. It runs the helper with read grants
// for the system paths, the Deno cache, the plugin directory and the file inputs, but not the text
// inputs. Read-write grants go to /dev/null and the run directory. Then come "--", the Deno
// program and Deno's own arguments.
TEST_F(PluginCommand, TheSandboxGrantsTheRunsPathsAndWhatDenoNeedsThenRunsDeno) {
  const Sandbox sandbox{"/app/lirn-sandbox", "/home/u/.cache/deno"};
  paths.run_dir = "/data/runs/\xff";  // the helper takes paths as they are
  std::vector<PluginInput> inputs{{"doc", "file", "/home/u/a b.txt"}, {"path", "text", "/etc/passwd"}};
  auto deno = plugin_command(paths, inputs, Json::object(), "P");
  auto cmd = sandboxed(deno, sandbox, paths, inputs, Json::object());
  EXPECT_EQ(cmd.program, "/app/lirn-sandbox");
  EXPECT_EQ(cmd.env, deno.env);
  EXPECT_EQ(cmd.cwd, deno.cwd);
  const std::vector<std::string> grants{
      "--read-exec", "/data/deno", "--read-exec", "/usr", "--read-exec", "/lib", "--read-exec", "/lib64",
      "--read", "/etc", "--read", "/proc/self", "--read", "/sys/devices/system/cpu",
      "--read", "/dev/urandom", "--read-write", "/dev/null", "--read", "/home/u/.cache/deno",
      "--read", "/data/plugins/P", "--read", "/home/u/a b.txt", "--read-write", "/data/runs/\xff", "--"};
  ASSERT_EQ(cmd.args.size(), grants.size() + 1 + deno.args.size());
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin(), cmd.args.begin() + grants.size()), grants);
  EXPECT_EQ(cmd.args[grants.size()], "/data/deno");
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin() + grants.size() + 1, cmd.args.end()), deno.args);

  // With a network grant Deno may keep the modules it downloads; its other caches stay read only.
  Json net{{"lirn", {{"allow-net", {"a.test"}}}}};
  auto granted = sandboxed(plugin_command(paths, std::nullopt, net, "P"), sandbox, paths, std::nullopt, net);
  // Scanning stops at "--", so any "--read-write" among Deno's own arguments is not counted.
  auto rw = [](const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i)
      if (args[i] == "--read-write") out.push_back(args[i + 1]);
    return out;
  };
  EXPECT_EQ(rw(cmd.args), (std::vector<std::string>{"/dev/null", "/data/runs/\xff"}));
  // A network grant makes the cache's remote and npm subfolders writable. They come after
  // /dev/null and before the run directory.
  EXPECT_EQ(rw(granted.args), (std::vector<std::string>{"/dev/null", "/home/u/.cache/deno/remote",
                                                        "/home/u/.cache/deno/npm", "/data/runs/\xff"}));
}

}  // namespace
