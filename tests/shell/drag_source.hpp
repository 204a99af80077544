#pragma once
// A small window of the test's own (the program drag_source.cc), beside the application on the
// test's display while it lives, whose label carries `paths` when dragged, as a file manager's
// drag does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui_session.hpp"

namespace lirn_shell_test {

class DragSource {
 public:
  DragSource(const lirn_test::GuiSession& gui, const std::vector<std::string>& paths) : gui_(gui) {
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

  /// The source's X window once it is shown (15 s at most), or empty. Only a mapped window:
  /// one moved before it is shown may still appear where it was created.
  std::string window() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
      auto found = gui_.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^lirn drag source$"});
      if (found.ok() && !found->empty()) return found->substr(0, found->find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return {};
  }

  /// Puts the source at (`source_x`, 100) (without a window manager every window starts at the
  /// top left), presses on its label, moves past the drag threshold and on to the screen point
  /// (x, y) and releases there. The last steps are slow: under load the drag protocol answers
  /// late, and a move made before the target answered the last one is not reported to it.
  lirn::platform::Status drag_to(int x, int y, int source_x = 700) const {
    const std::string id = window();
    if (id.empty()) return lirn::platform::error("the drag source window did not appear");
    auto moved = gui_.run_tool({"xdotool", "windowmove", id, std::to_string(source_x), "100"});
    if (!moved.ok()) return lirn::platform::error(moved.error());
    const int from_x = source_x + 100, from_y = 160;
    std::vector<std::string> drag = {"xdotool", "mousemove", std::to_string(from_x),
                                     std::to_string(from_y), "sleep", "0.3", "mousedown", "1"};
    auto step = [&](const char* pause, int to_x, int to_y) {
      for (std::string part : {std::string("sleep"), std::string(pause), std::string("mousemove"),
                               std::to_string(to_x), std::to_string(to_y)})
        drag.push_back(std::move(part));
    };
    for (int i = 1; i <= 8; ++i)
      step("0.1", from_x + (x - from_x) * i / 8, from_y + (y - from_y) * i / 8);
    for (int d : {10, 5, 0}) step("0.4", x + d, y + d);
    for (const char* part : {"sleep", "0.4", "mouseup", "1"}) drag.push_back(part);
    auto done = gui_.run_tool(drag);
    if (!done.ok()) return lirn::platform::error(done.error());
    return {};
  }

  /// Drags onto the main window (at the screen's top left), well inside its page.
  lirn::platform::Status drag_onto_main_window() const { return drag_to(250, 200); }

 private:
  const lirn_test::GuiSession& gui_;
  pid_t pid_ = -1;
};

}  // namespace lirn_shell_test
