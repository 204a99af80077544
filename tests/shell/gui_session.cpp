/*
 * Starts a GUI session by running a helper shell script in a child process that leads its own
 * process group, with the script's output sent to gui-session.log in the working directory. start
 * then polls the state file that the script writes until a DISPLAY line appears. stop signals the
 * whole group, so anything the script launched is ended with it. run_tool and screenshot run
 * commands on that display, so they need start to have succeeded first; before that, display_ is
 * empty. The destructor calls stop.
 */
#include "gui_session.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/tools.hpp"

namespace lirn_test {
namespace fs = std::filesystem;
using lirn::platform::Status;

// Tools are checked in this fixed order, and only the first missing one is named; an empty string
// means all four are present.
std::string gui_tools_missing() {
  for (const char* tool : {"xvfb-run", "Xvfb", "WebKitWebDriver", "dbus-run-session"})
    if (!have_tool(tool)) return std::string(tool) + " is not installed";
  return {};
}

GuiSession::~GuiSession() { stop(); }

Status GuiSession::start(const fs::path& work_dir, const std::map<std::string, std::string>& env) {
  // A port of 0 means no free port was found; the chosen port is passed to the script as its first
  // argument.
  port_ = free_port();
  if (port_ == 0) return lirn::platform::error("no free port on 127.0.0.1");
  fs::path state = work_dir / "gui-session.env";
  std::string script = std::string(LIRN_SOURCE_DIR) + "/tools/e2e/gui-session.sh";
  std::string port = std::to_string(port_);

  pid_t pid = ::fork();
  if (pid < 0) return lirn::platform::error("fork failed");
  // Both the child and the parent call setpgid, so the group exists before the parent can signal
  // -pgid_, whichever process runs first.
  if (pid == 0) {
    ::setpgid(0, 0);
    // _exit rather than exit, so the forked copy runs none of the parent's atexit handlers or
    // stream flushes.
    if (::chdir(work_dir.c_str()) != 0) ::_exit(127);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::string log = (work_dir / "gui-session.log").string();
    // If the log cannot be opened, the script keeps the test process's standard output and error.
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    ::execl("/bin/bash", "bash", script.c_str(), port.c_str(), state.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  pgid_ = pid;

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // The file is reopened on every pass so lines written since the last pass are read; a file
    // that does not exist yet gives no lines.
    std::ifstream in(state);
    std::string line;
    while (std::getline(in, line)) {
      // The prefix lengths are 8 and 11, so "DISPLAY=:99" gives ":99".
      if (line.rfind("DISPLAY=", 0) == 0) display_ = line.substr(8);
      if (line.rfind("XAUTHORITY=", 0) == 0) xauthority_ = line.substr(11);
    }
    // Only DISPLAY ends the wait; XAUTHORITY may stay empty.
    if (!display_.empty()) return {};
    int status = 0;
    // The script exited before writing DISPLAY: it is reaped here and pgid_ is reset, so stop does
    // not signal a group that no longer exists.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pgid_ = -1;
      return lirn::platform::error("the GUI session ended at start; see " +
                                   (work_dir / "gui-session.log").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // pgid_ stays set on timeout, so stop or the destructor still ends the group.
  return lirn::platform::error("no display came up within 20 s");
}

void GuiSession::stop() {
  // Returns at once if there is no group, so stop can be called more than once.
  if (pgid_ <= 0) return;
  ::kill(-pgid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Only the script, as group leader, is waited for; the SIGKILL that follows reaches the rest
    // of the group.
    if (::waitpid(pgid_, &status, WNOHANG) == pgid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pgid_, SIGKILL);  // whatever of the group is left
  ::waitpid(pgid_, &status, WNOHANG);
  pgid_ = -1;
}

lirn::platform::Result<std::string> GuiSession::run_tool(
    const std::vector<std::string>& argv) const {
  // Only standard output is captured; standard error goes to the test's own.
  int out[2];
  if (::pipe(out) != 0) return lirn::platform::error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) return lirn::platform::error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (!xauthority_.empty()) ::setenv("XAUTHORITY", xauthority_.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buf[4096];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool timed_out = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // The 100 ms poll lets the 20 s deadline be checked even while the tool prints nothing.
    int r = ::poll(&p, 1, 100);
    if (r > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > until) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out) return lirn::platform::error(argv[0] + " did not finish within 20 s");
  // A signal or any nonzero exit counts as failure, whichever tool ran.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return lirn::platform::error(argv[0] + " failed (is ImageMagick installed?)");
  return output;
}

Status GuiSession::screenshot(const fs::path& png) const {
  // "-window root" captures the whole screen of this session's display.
  auto r = run_tool({"import", "-window", "root", png.string()});
  if (!r) return std::move(r).take_error();
  return {};
}

}  // namespace lirn_test
