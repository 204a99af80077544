#pragma once
// Sends envelopes from a thread of its own, so reporting never waits on the network, and
// drains what is queued within a deadline when asked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lirn::platform::crash::detail {

struct Request {
  std::string body;
  std::filesystem::path remove_when_answered;  // a spooled report, removed once delivered
};

class Transport {
 public:
  Transport(std::string url, std::string auth_header);
  ~Transport();  // stops without waiting for the queue
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void send(Request request);
  /// Waits until the queue is empty and nothing is in flight, or the deadline passes.
  bool flush(std::chrono::steady_clock::time_point deadline);
  /// Flushes until the deadline, then abandons what is left and ends the thread.
  void shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  static void run(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace lirn::platform::crash::detail
