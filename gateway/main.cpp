// The REST gateway: configured by six PGRST_ variables, serving 127.0.0.1 only.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/config.hpp"
#include "core/gateway.hpp"
#include "core/log.hpp"
#include "core/server.hpp"
#include "core/workers.hpp"

int main() {
  using namespace lirn::gateway;
  auto loaded = load_config([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  if (!loaded.config) {
    std::fprintf(stderr, "gateway: cannot start: %s\n", loaded.error.c_str());
    return 1;
  }
  const Config& cfg = *loaded.config;
  glog::set_level(cfg.log_level);
  // Bodies and results of a megabyte or more get mappings of their own, given back when freed
  // (left to itself the allocator raises this threshold and keeps such memory).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // Block the stop signals before any thread exists so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Workers workers(0, kPoolSize);
  Gateway gateway(cfg, workers);
  Server server(gateway, workers);
  auto port = server.listen(cfg.port);
  if (!port) {
    std::fprintf(stderr, "gateway: cannot start: %s\n", port.error().message.c_str());
    return 1;
  }
  gateway.set_port(*port);
  glog::start();
  glog::at(LogLevel::info, "Listening on port {}", *port);
  workers.start();
  gateway.start_watcher();
  server.start();

  int sig = 0;
  sigwait(&stop_signals, &sig);
  glog::at(LogLevel::info, "Stopping on signal {}", sig);
  server.stop();
  gateway.stop_watcher();
  const bool drained = server.drained();
  workers.stop();
  if (!drained) {
    // A session still waits on the database: its frame would be destroyed with its loop after
    // the server it refers to, so the process ends without tearing anything down.
    glog::at(LogLevel::info, "Stopped with requests still waiting on the database");
    glog::stop();
    std::_Exit(0);
  }
  glog::stop();
  return 0;
}
