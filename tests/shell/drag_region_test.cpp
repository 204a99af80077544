// Drag regions: a page's marked element moves its window with the primary button.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace lirn_shell_test;

// Where the X server has the main window (GTK 4 itself does not know its position).
Json window_rect() {
  auto& gui = *AppWindow::gui_;
  auto id = gui.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^lirn$"});
  if (!id.ok() || id->empty()) return Json::object();
  auto geometry = gui.run_tool({"xdotool", "getwindowgeometry", "--shell", id->substr(0, id->find('\n'))});
  if (!geometry.ok()) return Json::object();
  Json out = Json::object();
  std::istringstream lines(*geometry);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (key == "X" || key == "Y" || key == "WIDTH" || key == "HEIGHT")
      out[key == "X" ? "x" : key == "Y" ? "y" : key == "WIDTH" ? "width" : "height"] =
          std::stoi(line.substr(eq + 1));
  }
  return out;
}

// Presses the primary button at (x, y) on the screen, moves by (dx, dy) in steps, releases.
lirn::platform::Result<std::string> drag(lirn_test::GuiSession& gui, int x, int y, int dx, int dy) {
  std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                                   "mousedown", "1"};
  for (int step = 1; step <= 5; ++step)
    for (const auto& part : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                             std::to_string(x + dx * step / 5), std::to_string(y + dy * step / 5)})
      argv.push_back(part);
  for (const char* part : {"sleep", "0.2", "mouseup", "1"}) argv.push_back(part);
  return gui.run_tool(argv);
}

TEST_F(AppWindow, DragRegionsMoveTheirWindowAndNothingElseDoes) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  back_to_main();
  eval(std::string("const r = document.createElement('div'); r.id = 'drag-strip';") +
       "r.setAttribute('" + std::string(lirn_lib::shell::kDragRegionAttribute) + "', '');" +
       "r.style = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:2147483647;background:#333';"
       "const b = document.createElement('button'); b.id = 'in-strip'; b.textContent = 'x';"
       "b.style = 'position:absolute;left:200px;top:5px;width:60px;height:30px;margin:0';"
       "r.appendChild(b);"
       "document.body.appendChild(r); return null");
  Json start = window_rect();
  int x0 = start["x"].get<int>(), y0 = start["y"].get<int>();

  // A child of the region keeps its own press: the window stays.
  ASSERT_TRUE(drag(*gui_, x0 + 230, y0 + 20, 80, 40).ok());
  Json after_child = window_rect();
  EXPECT_EQ(after_child["x"], x0);
  EXPECT_EQ(after_child["y"], y0);

  // The region itself, right of the window buttons at the top left: the window follows the
  // pointer.
  ASSERT_TRUE(drag(*gui_, x0 + 150, y0 + 20, 120, 60).ok());
  ASSERT_TRUE(eventually([&] { return window_rect()["x"] != x0; }))
      << window_rect();
  Json moved = window_rect();
  EXPECT_NEAR(moved["x"].get<int>(), x0 + 120, 4) << moved;
  EXPECT_NEAR(moved["y"].get<int>(), y0 + 60, 4) << moved;
  EXPECT_EQ(moved["width"], 500);

  // Back where it was, for the other tests.
  int x1 = moved["x"].get<int>(), y1 = moved["y"].get<int>();
  ASSERT_TRUE(drag(*gui_, x1 + 150, y1 + 20, x0 - x1, y0 - y1).ok());
  EXPECT_TRUE(eventually([&] { return window_rect()["x"] == x0; })) << window_rect();

  // A double click on it neither moves nor resizes the window.
  Json before = window_rect();
  ASSERT_TRUE(gui_->run_tool({"xdotool", "sleep", "0.6", "mousemove", std::to_string(x0 + 150),
                              std::to_string(y0 + 20), "click", "--repeat", "2", "1"})
                  .ok());
  EXPECT_EQ(window_rect(), before);
  eval("document.getElementById('drag-strip').remove(); return null");
  EXPECT_EQ(current_url(), kQuietPage);
}

}  // namespace
