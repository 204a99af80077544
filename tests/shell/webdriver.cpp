/*
 * A small HTTP client for a WebDriver server on the loopback interface, built on one libcurl easy
 * handle that every request reuses. Each call goes through request, which sends a JSON body,
 * parses the JSON reply and hands back its "value" member or an error that names the method and
 * path. start_session stores the session id, and get, post, execute and execute_async put it in
 * front of their paths, so they only work between start_session and end_session. wait_until_ready
 * is meant to be called before start_session, while the server is still coming up.
 */
#include "webdriver.hpp"

#include <curl/curl.h>

#include <memory>
#include <thread>

namespace lirn_test {
using lirn::platform::Result;

namespace {

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA. It
// returns the full byte count, because a smaller return makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// Holds the CURL handle so that the header does not need curl's types. curl_easy_init can return
// null, which request checks before using the handle.
struct WebDriver::Handle {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), curl_easy_cleanup};
};

WebDriver::WebDriver(int port)
    : base_("http://127.0.0.1:" + std::to_string(port)), handle_(std::make_unique<Handle>()) {}

// Defaulted here, where Handle is a complete type, so that the unique_ptr to it can be destroyed.
WebDriver::~WebDriver() = default;

Result<Json> WebDriver::request(const std::string& method, const std::string& path,
                                const Json& body, std::chrono::seconds timeout) {
  CURL* curl = handle_->curl.get();
  if (!curl) return lirn::platform::error("curl_easy_init failed");
  // A reset keeps the open connection for the next request; the options are set anew.
  curl_easy_reset(curl);
  std::string url = base_ + path;
  std::string payload = body.is_null() ? std::string() : body.dump();
  std::string response;
  // The header list has to stay alive until curl_easy_perform returns; the unique_ptr frees it
  // when request returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"),
      curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // "*" turns off any proxy set in the environment, so the loopback server is reached directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // Only POST sends a body. GET and DELETE send none, and CURLOPT_CUSTOMREQUEST sets the verb in
  // every case.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK)
    return lirn::platform::errorf("{} {}: {}", method, path, curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // With exceptions off, a reply that is not JSON comes back discarded; the error then quotes at
  // most its first 500 characters.
  Json parsed = Json::parse(response, nullptr, false);
  if (parsed.is_discarded())
    return lirn::platform::errorf("{} {}: HTTP {} with a body that is not JSON: {}", method, path,
                                  status, response.substr(0, 500));
  // A missing "value" becomes null. On a status other than 200, that value, which holds the
  // server's error details, goes into the message.
  Json value = parsed.contains("value") ? parsed["value"] : Json();
  if (status != 200)
    return lirn::platform::errorf("{} {}: HTTP {}: {}", method, path, status, value.dump());
  return value;
}

// Polls /status every 100 ms. Each attempt may take up to 2 s, so a call can run up to about 2 s
// past the deadline.
bool WebDriver::wait_until_ready(std::chrono::seconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (request("GET", "/status", nullptr, std::chrono::seconds(2)).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

lirn::platform::Status WebDriver::start_session(const std::string& binary, const Json& args,
                                                std::chrono::seconds deadline) {
  // The caps hold the binary and its arguments under webkitgtk:browserOptions. The server starts
  // the application while it handles this request, so the whole deadline serves as the request's
  // timeout.
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto r = request("POST", "/session", caps, deadline);
  if (!r) return std::move(r).take_error();
  if (!r->contains("sessionId")) return lirn::platform::error("no sessionId in " + r->dump());
  session_ = (*r)["sessionId"].get<std::string>();
  return {};
}

// Does nothing when no session is open. The DELETE result is ignored, and the id is cleared either
// way.
void WebDriver::end_session() {
  if (session_.empty()) return;
  (void)request("DELETE", "/session/" + session_, nullptr, std::chrono::seconds(10));
  session_.clear();
}

Result<Json> WebDriver::get(const std::string& path) {
  return request("GET", "/session/" + session_ + path);
}

Result<Json> WebDriver::post(const std::string& path, const Json& body) {
  return request("POST", "/session/" + session_ + path, body);
}

// The script is run with its completion callback added as the last argument; the reply's value is
// whatever is passed to that callback.
Result<Json> WebDriver::execute_async(const std::string& script, const Json& args) {
  return post("/execute/async", {{"script", script}, {"args", args}});
}

Result<Json> WebDriver::execute(const std::string& script, const Json& args) {
  return post("/execute/sync", {{"script", script}, {"args", args}});
}

}  // namespace lirn_test
