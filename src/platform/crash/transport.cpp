/*
 * Runs a worker thread that takes requests from a queue, posts each body to one URL through
 * libcurl, and removes a spooled file once the server has answered. The Transport and its thread
 * share a Shared block through shared_ptr. Its mutex guards it, and one condition variable signals
 * both new work and progress: busy marks a request in flight, stopping ends the loop, finished
 * shows that the thread has left its loop, and abort cuts a transfer short. shutdown flushes until
 * a deadline, then stops the thread and either joins or detaches it.
 */
#include "platform/crash/transport.hpp"

#include <memory>
#include <mutex>

#include "platform/http/curl_handles.hpp"
#include "platform/log.hpp"

namespace lirn::platform::crash::detail {
namespace {

constexpr std::string_view kTarget = "lirn::platform::crash";
constexpr long kConnectTimeoutMs = 5000;
constexpr long kTransferTimeoutMs = 10000;
constexpr int kPollMs = 50;

// Response bodies are thrown away; returning the full size tells libcurl that all of it was
// handled.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

struct Transport::Shared {
  std::string url;
  std::string auth_header;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Request> queue;
  bool busy = false;
  bool stopping = false;
  bool finished = false;
  std::atomic<bool> abort{false};
};

Transport::Transport(std::string url, std::string auth_header)
    : shared_(std::make_shared<Shared>()) {
  http::ensure_curl_global();
  shared_->url = std::move(url);
  shared_->auth_header = std::move(auth_header);
  thread_ = std::thread(&Transport::run, shared_);
}

Transport::~Transport() { shutdown(std::chrono::steady_clock::now()); }

void Transport::send(Request request) {
  {
    std::lock_guard lk(shared_->m);
    // Once shutdown has begun, new requests are dropped.
    if (shared_->stopping) return;
    shared_->queue.push_back(std::move(request));
  }
  // flush waiters use the same condition variable, so this wakes them as well; each one checks its
  // own condition again.
  shared_->cv.notify_all();
}

bool Transport::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(shared_->m);
  // Returns false if the deadline comes first. finished also ends the wait, so a thread that has
  // already exited does not hold callers until the deadline.
  return shared_->cv.wait_until(lk, deadline, [&] {
    return (shared_->queue.empty() && !shared_->busy) || shared_->finished;
  });
}

void Transport::shutdown(std::chrono::steady_clock::time_point deadline) {
  // A second shutdown, such as the destructor's after an explicit call, does nothing once the
  // thread has been joined or detached.
  if (!thread_.joinable()) return;
  flush(deadline);
  {
    std::lock_guard lk(shared_->m);
    shared_->stopping = true;
    // Anything still queued when the flush deadline passes is discarded.
    shared_->queue.clear();
  }
  shared_->abort = true;
  shared_->cv.notify_all();
  // A transfer sees the abort within one poll; should the thread still not end, it is left
  // behind rather than holding up the exit (it owns what it uses).
  std::unique_lock lk(shared_->m);
  const bool ended = shared_->cv.wait_for(lk, std::chrono::milliseconds(500),
                                          [&] { return shared_->finished; });
  lk.unlock();
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

void Transport::run(std::shared_ptr<Shared> s) {
  http::MultiHandle multi(curl_multi_init());
  http::EasyHandle curl(curl_easy_init());
  http::HeaderList headers;
  // Without its whole header list (the auth header above all) a report is not sent.
  const bool headed = headers.append("Content-Type: application/x-sentry-envelope") &&
                      headers.append(s->auth_header) &&
                      headers.append("Expect:");  // no 100-continue round trip
  while (true) {
    Request req;
    {
      std::unique_lock lk(s->m);
      // Each pass marks the worker idle and notifies before it waits; this is how flush sees that
      // the previous request has ended.
      s->busy = false;
      s->cv.notify_all();
      s->cv.wait(lk, [&] { return s->stopping || !s->queue.empty(); });
      // stopping takes priority over queued work.
      if (s->stopping) break;
      req = std::move(s->queue.front());
      s->queue.pop_front();
      s->busy = true;
    }
    // Without handles or headers, the request is still taken off the queue and dropped, so flush
    // can still finish.
    if (!curl || !multi || !headed) continue;
    CURL* c = curl.get();
    // The reset clears the previous request's options before the same handle is used again.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, s->url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the body; req lives until the end of this loop pass, which lasts
    // longer than the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // NOSIGNAL keeps libcurl from using signals for timeouts on this worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);

    // Driven through the multi interface in short polls, so an abort is seen at once.
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    curl_multi_add_handle(multi.get(), c);
    while (!s->abort) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      int queued = 0;
      bool done = false;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          rc = msg->data.result;
          done = true;
        }
      if (done) break;
      curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      log::debug(kTarget, "Sending a crash report failed: {}", http::transfer_error_text(rc, {}, s->url));
    } else {
      // A status outside 2xx is logged, but the request still counts as answered.
      if (status < 200 || status >= 300)
        log::debug(kTarget, "The crash-report endpoint answered status {}", status);
      // Answered: the server has seen it, whatever it thought of it.
      if (!req.remove_when_answered.empty()) {
        std::error_code ec;
        std::filesystem::remove(req.remove_when_answered, ec);
      }
    }
  }
  // finished is set under the lock so that shutdown's wait_for is sure to see it.
  std::lock_guard lk(s->m);
  s->busy = false;
  s->finished = true;
  s->cv.notify_all();
}

}  // namespace lirn::platform::crash::detail
