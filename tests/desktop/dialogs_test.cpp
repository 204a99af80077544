// GTK's own dialogs on an Xvfb display of the test's own, driven from the keyboard with
// xdotool the way a user would: the chooser answers the typed path or nothing, the boxes
// answer once they are closed, confirm answers yes or no.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/service_call.hpp"
#include "desktop/session.hpp"
#include "support/temp_dir.hpp"

namespace {

using lirn_lib::commands::Json;
using lirn_test::run_tool;
using namespace std::chrono_literals;

// Set-up runs once for the suite. The first missing prerequisite stores its reason in skip_, and
// SetUp then skips every test with that reason instead of failing it.
class DialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lirn_test::have_tool("xdotool")) {
      skip_ = "xdotool is not installed";
      return;
    }
    if (auto s = lirn_test::shared_bus(); !s) {
      skip_ = s.error();
      return;
    }
    if (auto s = lirn_test::shared_display(); !s) {
      skip_ = s.error();
      return;
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // gtk_init_check answers false when no display can be opened instead of ending the process, so
    // a broken display becomes a skip.
    if (!gtk_init_check()) {
      skip_ = "GTK could not open the display";
      return;
    }
    // One visible window stays up for the whole suite and is passed to each service call as the
    // dialog's parent.
    parent_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(parent_, "lirn test window");
    gtk_window_set_default_size(parent_, 500, 400);
    gtk_window_present(parent_);
  }
  static void TearDownTestSuite() {
    if (parent_) gtk_window_destroy(parent_);
    parent_ = nullptr;
    // Handles pending main-context work without blocking until none is left, so the window's
    // destruction is processed before the suite ends.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  // Runs `keys` (xdotool argument lists) against the window titled `title` once it shows,
  // while the main context runs the dialog; answers what the service answered.
  lirn_lib::commands::Answer drive(std::string_view command, Json args, const std::string& title,
                                   std::vector<std::vector<std::string>> keys) {
    auto outcome = lirn_test::start_service("dialog", command, std::move(args), parent_);
    std::string driver_error;
    // The dialog shows and reacts to keys only while this thread pumps the GTK main context, so
    // the xdotool calls have to run on a second thread.
    std::thread driver([&] {
      // --sync blocks until a visible window matching the name exists; the ^ and $ anchors keep
      // the parent window and longer titles from matching.
      auto found = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, {}, 20s);
      if (found.status != 0 || found.out.empty()) {
        driver_error = "no window titled " + title;
        return;
      }
      // xdotool prints one id per line; only the first is used.
      const std::string id = found.out.substr(0, found.out.find('\n'));
      // Waits for focus so the keys below reach the dialog rather than whatever window held focus
      // before.
      run_tool({"xdotool", "windowfocus", "--sync", id}, {}, 10s);
      for (auto k : keys) {
        k.insert(k.begin(), "xdotool");
        run_tool(k, {}, 10s);
      }
    });
    // The thread is joined before anything returns because it writes driver_error and reads keys
    // and title by reference.
    const bool done = lirn_test::pump_until([&] { return lirn_test::answered(outcome); }, 40s);
    driver.join();
    // A missing window is reported ahead of a missing answer, since the dialog may have stayed
    // open only because no key reached it.
    if (!driver_error.empty()) return lirn::platform::error(driver_error);
    if (!done) return lirn::platform::error("the dialog did not answer");
    std::lock_guard lk(outcome->m);
    return std::move(*outcome->answer);
  }

  static inline std::string skip_;
  static inline GtkWindow* parent_ = nullptr;
};

TEST_F(DialogsTest, FileChooserAnswersTheTypedPathAndNothingOnCancel) {
  lirn_test::TempDir tmp("lirn-dialog");
  const auto file = tmp / "notes.txt";
  lirn_test::write_file(file, "hello");

  // ctrl+l opens the chooser's location entry, the path is typed with 15 ms between keys, and
  // Return accepts it; the answer is an array holding that one path.
  auto chosen = drive("open", {{"title", "Pick a file"}, {"filters", Json::array({{{"name", "Text"}, {"extensions", {"txt", "md"}}}})}},
                      "Pick a file",
                      {{"key", "ctrl+l"}, {"type", "--delay", "15", file.string()}, {"key", "Return"}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, Json::array({file.string()}));

  // Escape closes the chooser, and the answer is null.
  auto cancelled = drive("open", {{"title", "Pick another"}}, "Pick another", {{"key", "Escape"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
}

TEST_F(DialogsTest, MessageAnswersWhenClosedAndConfirmAnswersYesOrNo) {
  auto told = drive("message", {{"title", "Import finished"}, {"text", "12 items added"}, {"kind", "info"}},
                    "Import finished", {{"key", "Return"}});
  ASSERT_TRUE(told) << told.error();
  EXPECT_TRUE(told->is_null());

  // alt+y gives true here, and Escape gives false in the next case.
  auto yes = drive("confirm", {{"title", "Delete collection"}, {"text", "Delete it?"}, {"kind", "warning"}},
                   "Delete collection", {{"key", "alt+y"}});
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_EQ(*yes, Json(true));

  auto no = drive("confirm", {{"title", "Delete again"}, {"text", "Delete it?"}}, "Delete again", {{"key", "Escape"}});
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(*no, Json(false));
}

TEST_F(DialogsTest, BadArgumentsAreRefusedBeforeAnyDialogShows) {
  const struct {
    const char* command;
    Json args;
    const char* names;
  } cases[] = {
      {"open", {{"filters", "txt"}}, "filters"},
      {"open", {{"multiple", "yes"}}, "multiple"},
      {"message", {{"title", "t"}}, "text"},
      {"message", {{"text", "t"}, {"kind", "fatal"}}, "kind"},
      {"confirm", {{"text", 5}}, "text"},
  };
  // Each case must fail within 5 s, and its message must name the offending argument; for example,
  // a message call with only a title names text.
  for (const auto& c : cases) {
    auto r = lirn_test::call_service("dialog", c.command, c.args, parent_, 5s);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << r.error();
  }
}

}  // namespace
