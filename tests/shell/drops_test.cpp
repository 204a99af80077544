// A real drag of files and a folder from another program onto the main window.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "drag_source.hpp"

namespace {

using namespace lirn_shell_test;

TEST_F(AppWindow, FilesAndFoldersDroppedOnTheMainWindowReachItsPage) {
  // The drag source drives the pointer through xdotool, so the test cannot run without it.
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
  // Each drag-drop event the page receives is appended to window.__drops, which the checks below
  // read back.
  eval("window.__drops = []; window.lirn.listen('drag-drop', (e) => window.__drops.push(e),"
       " window.lirn.label); return null");
  // The service call only returns after the listener registration above it has been handled.
  service("'app', 'version'");  // the listener is registered once this answers

  // The source runs as a forked process, and its destructor terminates and reaps that process when
  // the test ends.
  DragSource source(*gui_, paths);
  // The drop lands at screen point (250, 200). With the main window at the top left, the position
  // checks below leave a margin under those numbers.
  ASSERT_TRUE(source.drag_onto_main_window().ok());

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
  // The wait above already saw a drop, and events are only appended, so the fallback to the last
  // event just keeps the reference valid.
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
  // Reloading and waiting for readyState complete shows the page still loads normally after the
  // drop.
  eval("window.location.reload(); return null");
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
}

}  // namespace
