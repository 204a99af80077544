/*
 * Performs HTTP requests with libcurl on the runtime's blocking pool. Each send builds a job that
 * run_cancellable runs with a stop flag tied to the awaiting task's cancellation. perform borrows
 * an easy handle from a small per-client stash, points the callbacks at a Transfer on its own
 * stack, runs the transfer and returns the handle. The header callback keeps the latest response's
 * headers and fires the head hook once for the final response, the body callback enforces the size
 * limit and feeds the response or a sink, and the progress callback polls the stop flag.
 */
#include "platform/http/client.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include <boost/asio/cancellation_state.hpp>

#include "platform/fs/file.hpp"
#include "platform/http/curl_handles.hpp"

namespace lirn::platform::http {
namespace {

// What the write and header callbacks share with the transfer.
struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  const BodySink* sink = nullptr;
  Response* response = nullptr;
  const std::atomic<bool>* stop = nullptr;  // set once the awaiting task is cancelled
  std::uint64_t received = 0;
  // Makes sure the head hook runs at most once, whether the header callback or the body callback
  // reaches it first.
  bool body_started = false;
  std::optional<std::string> abort_reason;  // set when we stopped the transfer ourselves
};

// Runs the request's head hook once; false when it stopped the transfer.
bool start_body(Transfer* t) {
  if (t->body_started) return true;
  t->body_started = true;
  if (!t->request->on_body_start) return true;
  // The hook sees the URL after any redirects and the final status, read from the handle at this
  // moment.
  char* effective = nullptr;
  curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &effective);
  t->response->url = effective ? effective : t->request->url;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response->status);
  Status s = t->request->on_body_start(*t->response);
  // The hook's error becomes the error text that perform returns.
  if (!s) t->abort_reason = s.error();
  return s.ok();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl gives the chunk length as size times count; returning anything other than n makes it
  // abort the transfer.
  const std::size_t n = size * count;
  if (!start_body(t)) return 0;
  t->received += n;
  // The limit applies to the running total: with a limit of 100 and chunks of 60 and 50, the
  // second chunk ends the transfer at 110.
  if (t->received > t->request->max_body_bytes) {
    t->abort_reason = fmt::format("The response body from {} is larger than {} bytes.",
                                  redact_url(t->request->url), t->request->max_body_bytes);
    return 0;
  }
  if (t->sink) {
    Status s = (*t->sink)(std::string_view(data, n));
    if (!s) {
      t->abort_reason = s.error();
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// libcurl calls this at least once a second, also while nothing arrives, so a cancelled
// transfer ends within about a second however stalled the server is.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
  return t->stop && t->stop->load() ? 1 : 0;
}

// Runs `job(stop)` on the blocking pool. Cancelling the awaiting task (a deadline race, an
// abandoned command) sets `stop`, which the transfer reads, so the blocking thread comes back
// instead of waiting out the server.
template <class F>
Task<Result<Response>> run_cancellable(Runtime& runtime, F job) {
  // The flag is shared, so it lives as long as the blocking job or the cancellation handler still
  // holds it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  // Without a connected slot the task cannot be cancelled, and the flag stays false.
  if (cs.slot().is_connected())
    cs.slot().assign([stop](asio::cancellation_type) { stop->store(true); });
  auto work = [stop, job = std::move(job)]() mutable { return job(*stop); };
  co_return co_await runtime.blocking(std::move(work));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line starts the headers of the next response in a redirect chain.
  if (line.rfind("HTTP/", 0) == 0) {
    // Only the last response's headers remain; after a 302 and then a 200, only the 200's are
    // kept.
    t->response->headers.clear();
    return n;
  }
  // The blank line ends a head: the final one's hook runs now, so that a body that breaks off
  // before its first byte still counts as answered.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // A 3xx that curl will follow (redirects allowed and a Location present) is not the final
    // head, so the hook waits; the status check also skips 1xx interim heads.
    const bool followed = status >= 300 && status < 400 && t->request->max_redirects > 0 &&
                          t->response->header("Location").has_value();
    if (status >= 200 && !followed && !start_body(t)) return 0;
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Trims spaces and tabs from both ends and the line ending from the back, so a value of two
  // spaces, text/html and CRLF becomes text/html.
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
      s.remove_suffix(1);
    return s;
  };
  t->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return n;
}

// Reason phrases for the error statuses check_status reports; any other code gets none.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

template <class T>
bool set(CURL* h, CURLoption opt, T value) {
  return curl_easy_setopt(h, opt, value) == CURLE_OK;
}

}  // namespace

void ensure_curl_global() {
  // call_once runs curl_global_init once per process, even when Clients are constructed at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // ASCII case-insensitive comparison; when a name repeats, the first matching header wins.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

Status check_status(const Response& response) {
  // Only 400 to 599 are errors; 404 gives "answered 404 Not Found.", and a code with no phrase
  // also drops the space.
  if (response.status < 400 || response.status > 599) return {};
  auto reason = reason_phrase(response.status);
  return errorf("The server at {} answered {}{}{}.", redact_url(response.url), response.status,
                reason.empty() ? "" : " ", reason);
}

std::string redact_url(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto host_start = scheme + 3;
  auto host_end = url.find_first_of("/?#", host_start);
  // The authority runs from just after :// up to the first /, ? or #, or to the end of the text.
  auto authority = url.substr(host_start, host_end == std::string_view::npos ? url.npos : host_end - host_start);
  // The last @ splits credentials from the host, so user:pw@host/path becomes ***@host/path after
  // the scheme; a URL without @ comes back unchanged.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, host_start));
  out += "***@";
  out += url.substr(host_start + at + 1);
  return out;
}

struct Client::Pool {
  std::mutex m;
  // Easy handles kept for reuse between transfers, at most eight.
  std::vector<EasyHandle> idle;
};

Client::Client(Runtime& runtime) : runtime_(runtime), pool_(std::make_unique<Pool>()) {
  ensure_curl_global();
}

Client::~Client() = default;

Result<Response> Client::perform(const Request& request, const BodySink* sink,
                                 const std::atomic<bool>* stop) {
  // The handle is taken from the stash under the lock, but the transfer runs without it, so
  // concurrent performs each use their own handle.
  EasyHandle handle;
  {
    std::lock_guard lk(pool_->m);
    if (!pool_->idle.empty()) {
      handle = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (handle)
    curl_easy_reset(handle.get());
  else
    handle.reset(curl_easy_init());
  if (!handle) return error("Failed to create an HTTP transfer.");
  CURL* h = handle.get();

  Response response;
  // The Transfer and `detail` live on this frame, so the callbacks may use them only during
  // curl_easy_perform.
  Transfer t{h, &request, sink, &response, stop};
  char detail[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const auto& [k, v] : request.headers) {
    // An empty value would make libcurl drop the header; "Name;" sends it empty.
    if (!headers.append(v.empty() ? k + ";" : k + ": " + v))
      return error("Failed to build the request headers.");
  }

  // Every option must succeed. NOSIGNAL keeps libcurl from using signals on this worker thread,
  // and redirects may go only to http or https, even when file is allowed for the first URL.
  bool ok = set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_NOSIGNAL, 1L) &&
            set(h, CURLOPT_ERRORBUFFER, detail) &&
            set(h, CURLOPT_PROTOCOLS_STR, request.allow_file ? "http,https,file" : "http,https") &&
            set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
            set(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L) &&
            set(h, CURLOPT_MAXREDIRS, request.max_redirects) &&
            set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
            set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) &&
            set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes)) &&
            set(h, CURLOPT_WRITEFUNCTION, &on_body) && set(h, CURLOPT_WRITEDATA, &t) &&
            set(h, CURLOPT_HEADERFUNCTION, &on_header) && set(h, CURLOPT_HEADERDATA, &t) &&
            set(h, CURLOPT_NOPROGRESS, stop ? 0L : 1L) &&
            set(h, CURLOPT_XFERINFOFUNCTION, &on_progress) && set(h, CURLOPT_XFERINFODATA, &t) &&
            set(h, CURLOPT_HTTPHEADER, headers.get());
  // A GET with a body falls through to the last branch, so it is sent with GET as a custom method
  // and the body attached.
  if (ok && request.method == "GET" && !request.body) {
    ok = set(h, CURLOPT_HTTPGET, 1L);
  } else if (ok && request.method == "HEAD") {
    ok = set(h, CURLOPT_NOBODY, 1L);
  } else if (ok) {
    if (request.body) {
      ok = set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())) &&
           set(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    // POSTFIELDS alone makes a POST; any other method, such as PUT, overrides the verb and keeps
    // that body.
    if (ok && request.method != "POST") ok = set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return errorf("The request to {} could not be set up.", redact_url(request.url));

  CURLcode code = curl_easy_perform(h);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : request.url;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Clear what points into this frame before the handle goes back to the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  {
    std::lock_guard lk(pool_->m);
    // Handles beyond eight idle ones are freed when `handle` goes out of scope.
    if (pool_->idle.size() < 8) pool_->idle.push_back(std::move(handle));
  }
  if (code != CURLE_OK) {
    // A reason set by our own callbacks comes first, since it explains the abort better than
    // libcurl's code.
    if (t.abort_reason) return error(*t.abort_reason);
    if (code == CURLE_ABORTED_BY_CALLBACK)
      return errorf("The transfer from {} was cancelled.", redact_url(request.url));
    // MAXFILESIZE can stop a transfer from its declared length before any body byte arrives, so
    // this gives the same message as on_body.
    if (code == CURLE_FILESIZE_EXCEEDED)
      return errorf("The response body from {} is larger than {} bytes.", redact_url(request.url),
                    request.max_body_bytes);
    return error(transfer_error_text(code, detail, request.url));
  }
  return response;
}

Task<Result<Response>> Client::send(Request request) {
  auto job = [this, request = std::move(request)](const std::atomic<bool>& stop) {
    return perform(request, nullptr, &stop);
  };
  co_return co_await run_cancellable(runtime_, std::move(job));
}

Task<Result<Response>> Client::send_to_sink(Request request, BodySink sink) {
  auto job = [this, request = std::move(request), sink = std::move(sink)](const std::atomic<bool>& stop) {
    return perform(request, &sink, &stop);
  };
  co_return co_await run_cancellable(runtime_, std::move(job));
}

Task<Result<Response>> Client::send_to_file(Request request, std::filesystem::path path) {
  auto job = [this, request = std::move(request),
              path = std::move(path)](const std::atomic<bool>& stop) -> Result<Response> {
    auto file = fs::File::create(path);
    if (!file) return errorf("Failed to open {} for writing: {}", path.string(), file.error());
    BodySink sink = [&](std::string_view chunk) -> Status {
      auto written = file->write(chunk);
      if (!written) return errorf("Failed to write {}: {}", path.string(), written.error());
      return {};
    };
    auto result = perform(request, &sink, &stop);
    auto closed = file->close();
    // A failing close turns a successful transfer into a write error.
    if (result && !closed) result = errorf("Failed to write {}: {}", path.string(), closed.error());
    if (!result) {
      std::error_code ec;
      // Any failure removes the partial file; errors from the removal are ignored through ec.
      std::filesystem::remove(path, ec);
    }
    return result;
  };
  co_return co_await run_cancellable(runtime_, std::move(job));
}

}  // namespace lirn::platform::http
