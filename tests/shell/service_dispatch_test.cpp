// The grant check in front of every service command; no display needed.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/grants.hpp"
#include "shell/service_dispatch.hpp"
#include "support/temp_dir.hpp"

namespace {

using lirn_lib::commands::Answer;
using lirn_lib::commands::Json;
using lirn_lib::shell::dispatch_service;
using lirn_lib::shell::not_available_error;
using lirn_lib::shell::not_granted_error;

// Sends one service command with the given origin, window label and arguments. The reply callback
// stores the answer in a local optional, which is checked straight after dispatch_service returns,
// so only a reply given during that call counts. When no reply came, the test records a failure
// and gets an error Answer back, so the callers' ok() checks still run.
Answer call(std::string_view origin, std::string label, std::string_view service,
            std::string_view command, Json args = Json::object()) {
  std::optional<Answer> answer;
  lirn_lib::shell::ServiceCall c;
  c.window_label = std::move(label);
  c.args = std::move(args);
  c.reply = [&](Answer a) { answer = std::move(a); };
  dispatch_service(origin, service, command, std::move(c));
  EXPECT_TRUE(answer.has_value()) << service << "." << command << " did not answer";
  return answer ? std::move(*answer) : Answer(lirn::platform::error("no answer"));
}

// Every case must be refused with exactly its text. The capitalised "Window" is refused and echoed
// back as given. Origins other than kAppOrigin (a local http address, a host that only begins like
// the app's, and an empty one) are refused even app.version, which the next test shows is granted
// to the app origin.
TEST(ServiceDispatch, RefusesWhatTheGrantsDoNotAllowAndNamesTheCommand) {
  const auto app = lirn::config::kAppOrigin;
  struct Case {
    std::string_view origin;
    std::string label;
    std::string_view service, command;
    std::string error;
  };
  const Case cases[] = {
      {app, "main", "window", "set_size", not_granted_error("window", "set_size")},
      {app, "/popups/plugins/pidpidA", "window", "set_position",
       not_granted_error("window", "set_position")},
      {app, "main", "shell", "spawn", not_granted_error("shell", "spawn")},
      {app, "main", "Window", "close", not_granted_error("Window", "close")},
      {"http://127.0.0.1:8080", "main", "window", "close", not_granted_error("window", "close")},
      {"app://localhost.evil", "main", "app", "version", not_granted_error("app", "version")},
      {"", "main", "app", "version", not_granted_error("app", "version")},
      // Granted, but nothing here serves it.
      {app, "main", "tray", "new", not_available_error("tray", "new")},
  };
  // ASSERT_FALSE ends the test at the first case that is let through, so the error text of an
  // answer that succeeded is never read.
  for (const auto& c : cases) {
    auto a = call(c.origin, c.label, c.service, c.command);
    ASSERT_FALSE(a.ok()) << c.service << "." << c.command;
    EXPECT_EQ(a.error(), c.error);
  }
  // Pins one full text, so the wording of not_granted_error is checked and not only compared with
  // itself.
  EXPECT_EQ(not_granted_error("window", "set_size"),
            "window.set_size not allowed: the command is not granted to this window");
}

TEST(ServiceDispatch, GrantedCommandsRunForEveryWindowLabel) {
  // The label "x" matches no known window, yet app.version still runs: under the app origin the
  // grant for this command holds for any label.
  for (std::string label : {"main", "/popups/settings", "/popups/plugins/pidpid1234", "x"}) {
    auto a = call(lirn::config::kAppOrigin, label, "app", "version");
    ASSERT_TRUE(a.ok()) << label << ": " << a.error();
    EXPECT_EQ(*a, "0.2.10");
  }
  // Arguments must be a JSON object even for a command that reads none; the array [1] is refused
  // with the command named.
  auto bad = call(lirn::config::kAppOrigin, "main", "app", "version", Json::array({1}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "app.version: the arguments are not an object");
}

// The texts a page gets for arguments a service cannot take: the shell's own services say
// "command: "key" ...", the desktop services give the commands' argument errors.
TEST(ServiceDispatch, ArgumentsAServiceCannotTakeAreRefusedWithItsOwnText) {
  struct Case {
    std::string_view service, command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"window", "set_effects", {{"effects", {"hudWindow"}}, {"radius", "x"}},
       "window.set_effects: \"radius\" must be a number"},
      {"window", "set_effects", {{"effects", 3}},
       "window.set_effects: \"effects\" must be a list of effect names"},
      {"window", "set_effects", {{"effects", {"glass"}}},
       "window.set_effects: unknown window effect \"glass\""},
      {"window", "set_effects", {{"effects", Json::array()}, {"radius", 65}},
       "window.set_effects: the corner radius 65 is out of range (0 to 64)"},
      {"opener", "open_url", {{"url", 5}}, "opener.open_url: \"url\" must be a text"},
      {"log", "log", {{"level", true}}, "log.log: \"level\" must be a text"},
      {"log", "log", {{"message", 1}}, "log.log: \"message\" must be a text"},
      {"dialog", "message", Json::object(), "command `dialog.message`: missing argument `text`"},
      {"dialog", "message", {{"text", 5}},
       "command `dialog.message`: invalid argument `text`: invalid type: an integer, expected a "
       "string"},
      {"dialog", "confirm", {{"text", "t"}, {"title", 1}},
       "command `dialog.confirm`: invalid argument `title`: expected a string"},
      {"dialog", "message", {{"text", "t"}, {"kind", "fatal"}},
       "command `dialog.message`: invalid argument `kind`: expected \"info\", \"warning\" or "
       "\"error\""},
      {"dialog", "open", {{"multiple", "yes"}},
       "command `dialog.open`: invalid argument `multiple`: expected a boolean"},
      {"dialog", "open", {{"filters", "txt"}},
       "command `dialog.open`: invalid argument `filters`: expected a list of {name, extensions}"},
      {"notification", "notify", {{"body", "b"}},
       "command `notification.notify`: missing argument `title`"},
  };
  // The app origin and the "main" label pass the grant check, so only each service's own argument
  // handling decides the answer. For example, a radius of 65 is one above the top of the range 0
  // to 64.
  for (const auto& c : cases) {
    auto a = call(lirn::config::kAppOrigin, "main", c.service, c.command, c.args);
    ASSERT_FALSE(a.ok()) << c.service << "." << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error(), c.error) << c.args.dump();
  }
}

// Granted with no program scope: a page that asks to run a program is told no handler
// serves the command, and nothing runs.
TEST(Grants, ShellExecuteIsGrantedButRunsNothing) {
  lirn_test::TempDir tmp;
  const auto ran = tmp / "ran";
  // If sh ever ran these arguments, it would create the file `ran`; the exists check at the end
  // shows that it did not.
  const Json args = {{"program", "sh"}, {"args", Json::array({"-c", "touch '" + ran.string() + "'"})}};
  for (std::string label : {"main", "/popups/settings"}) {
    // is_granted says yes for both labels, so the refusal below comes from the missing handler and
    // not from the grant check.
    EXPECT_TRUE(lirn::config::is_granted(label, lirn::config::kAppOrigin, "shell", "execute"));
    auto a = call(lirn::config::kAppOrigin, label, "shell", "execute", args);
    ASSERT_FALSE(a.ok()) << label;
    EXPECT_EQ(a.error(), not_available_error("shell", "execute"));
  }
  EXPECT_EQ(not_available_error("shell", "execute"), "shell.execute is not available in this shell");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
