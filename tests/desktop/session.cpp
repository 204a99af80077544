#include "desktop/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace lirn_test {
namespace fs = std::filesystem;
using lirn::platform::error;
using lirn::platform::Status;

namespace {

std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input,
                    std::chrono::milliseconds limit) {
  ToolResult r;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return r;
  auto args = c_args(argv);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  bool killed = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

Status Background::start(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return error("pipe failed");
  auto args = c_args(argv);
  pid_t pid = ::fork();
  if (pid < 0) return error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test, even one that crashed
    ::dup2(out[1], 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out[1]);
  pid_ = pid;
  out_ = out[0];
  return {};
}

lirn::platform::Result<std::string> Background::read_line(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return error("no line within the time limit");
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return error("the process ended its output");
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

void Background::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool reaped = false;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  if (!reaped) ::waitpid(pid_, &status, 0);
  if (out_ >= 0) ::close(out_);
  pid_ = -1;
  out_ = -1;
}

Status PrivateBus::start(const fs::path& dir) {
  if (!have_tool("dbus-daemon")) return error("dbus-daemon is not installed");
  fs::create_directories(dir / "services");
  const fs::path config = dir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type>"
                           "<listen>unix:dir=" << dir.string() << "</listen>"
                           "<servicedir>" << (dir / "services").string() << "</servicedir>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  LIRN_CHECK(daemon_.start({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                            "--print-address=1"}));
  LIRN_TRY(line, daemon_.read_line(std::chrono::seconds(10)));
  address_ = line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  return {};
}

Status shared_bus() {
  static TempDir dir("lirn-bus");
  static PrivateBus bus;
  static Status started = bus.start(dir.path());
  return started;
}

Status shared_display() {
  static VirtualDisplay display;
  static Status started = display.start();
  return started;
}

Status VirtualDisplay::start() {
  if (!have_tool("Xvfb")) return error("Xvfb is not installed");
  LIRN_CHECK(server_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                            "tcp"}));
  LIRN_TRY(line, server_.read_line(std::chrono::seconds(20)));
  display_ = ":" + line;
  ::setenv("DISPLAY", display_.c_str(), 1);
  return {};
}

}  // namespace lirn_test
