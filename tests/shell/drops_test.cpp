// A real drag of files and a folder from another program onto the main window.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

using namespace lirn_shell_test;

// The drag source runs beside the application on the test's display while the test lasts.
class DragSource {
 public:
  DragSource(const lirn_test::GuiSession& gui, const std::vector<std::string>& paths) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setenv("DISPLAY", gui.display().c_str(), 1);
    if (!gui.xauthority().empty()) ::setenv("XAUTHORITY", gui.xauthority().c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(LIRN_TEST_DRAG_SOURCE)};
    for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ~DragSource() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(AppWindow, FilesAndFoldersDroppedOnTheMainWindowReachItsPage) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  back_to_main();
  ASSERT_EQ(current_url(), kQuietPage);
  auto dir = tmp_->path() / "drops";
  fs::create_directories(dir / "a folder");
  lirn_test::write_file(dir / "first.txt", "one");
  lirn_test::write_file(dir / "second file.md", "two");
  const std::vector<std::string> paths = {(dir / "first.txt").string(),
                                          (dir / "second file.md").string(),
                                          (dir / "a folder").string()};
  eval("window.__drops = []; window.lirn.listen('drag-drop', (e) => window.__drops.push(e),"
       " window.lirn.label); return null");
  service("'app', 'version'");  // the listener is registered once this answers

  DragSource source(*gui_, paths);
  std::string id;
  ASSERT_TRUE(eventually([&] {
    auto found = gui_->run_tool({"xdotool", "search", "--name", "^lirn drag source$"});
    if (!found.ok() || found->empty()) return false;
    id = found->substr(0, found->find('\n'));
    return true;
  })) << "the drag source window did not appear";
  // Beside the main window (without a window manager both start at the top left).
  ASSERT_TRUE(gui_->run_tool({"xdotool", "windowmove", id, "700", "100"}).ok());

  // Press on the source, move past the drag threshold, travel onto the main window, release.
  std::vector<std::string> drag = {"xdotool", "mousemove", "800", "160", "sleep", "0.3",
                                   "mousedown", "1"};
  for (int x : {790, 770, 700, 600, 450, 320, 260, 250}) {
    for (const auto& part :
         {std::string("sleep"), std::string("0.1"), std::string("mousemove"), std::to_string(x),
          std::to_string(x == 250 ? 200 : 170)})
      drag.push_back(part);
  }
  // Inside the window, a few slow steps: under load the drag protocol answers late, and a move
  // made before the target's answer to the last one is not reported to it.
  for (const char* part : {"sleep", "0.4", "mousemove", "270", "190", "sleep", "0.4", "mousemove",
                           "260", "196", "sleep", "0.4", "mousemove", "252", "202", "sleep", "0.4",
                           "mouseup", "1"})
    drag.push_back(part);
  ASSERT_TRUE(gui_->run_tool(drag).ok());

  ASSERT_TRUE(eventually([] {
    auto drops = eval("return window.__drops");
    for (const auto& e : drops)
      if (e["type"] == "drop") return true;
    return false;
  })) << eval("return window.__drops");
  Json drops = eval("return window.__drops");
  std::vector<std::string> types;
  for (const auto& e : drops) types.push_back(e["type"]);
  EXPECT_EQ(types.front(), "enter") << drops;
  EXPECT_NE(std::find(types.begin(), types.end(), "over"), types.end()) << drops;
  const Json& drop = [&]() -> const Json& {
    for (const auto& e : drops)
      if (e["type"] == "drop") return e;
    return drops.back();
  }();
  EXPECT_EQ(drop["paths"], Json(paths));
  EXPECT_GT(drop["position"]["x"].get<double>(), 200);
  EXPECT_GT(drop["position"]["y"].get<double>(), 150);
  for (const auto& e : drops)
    if (e["type"] == "over") EXPECT_TRUE(e["position"].contains("x")) << e;

  // WebKit never saw the drop: it tried to open no file and the page is where it was.
  EXPECT_EQ(current_url(), kQuietPage);
  EXPECT_EQ(log_count("Refused navigation to file:"), 0u) << app_log();
  eval("window.location.reload(); return null");
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
}

}  // namespace
