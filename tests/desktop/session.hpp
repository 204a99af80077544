#pragma once
// What the desktop tests run beside them: a private D-Bus session bus (no activatable
// services, so a missing service stays missing), an Xvfb display, and small tools run with a
// bound.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "support/tools.hpp"

namespace lirn_test {

struct ToolResult {
  int status = -1;  // exit status, -1 when killed or not started
  std::string out;  // standard output
};

/// Runs `argv` with `input` on standard input, waits at most `limit`.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

/// A process in a group of its own, ended with the group when dropped.
class Background {
 public:
  Background() = default;
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  /// Starts `argv`; its standard output goes to a pipe that read_line reads.
  lirn::platform::Status start(const std::vector<std::string>& argv);
  /// The next line of standard output, waiting at most `limit`.
  lirn::platform::Result<std::string> read_line(std::chrono::milliseconds limit);
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

/// A session bus of the test's own; sets DBUS_SESSION_BUS_ADDRESS for this process.
class PrivateBus {
 public:
  lirn::platform::Status start(const std::filesystem::path& dir);
  const std::string& address() const { return address_; }

 private:
  Background daemon_;
  std::string address_;
};

/// The one private bus of this test process, started at the first call (GLib keeps its
/// session-bus connection for the life of the process, so every test shares one bus).
lirn::platform::Status shared_bus();

/// The one X display of this test process, started at the first call and ended at exit
/// (GTK ends a process whose display goes away, so it must outlive every test).
lirn::platform::Status shared_display();

/// An X display of the test's own; sets DISPLAY for this process.
class VirtualDisplay {
 public:
  lirn::platform::Status start();
  const std::string& display() const { return display_; }

 private:
  Background server_;
  std::string display_;
};

}  // namespace lirn_test
