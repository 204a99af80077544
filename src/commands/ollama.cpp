// The model-service commands: the service's base address comes from the settings row.
#include <chrono>
#include <memory>
#include <optional>

#include "commands/commands.hpp"
#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/http/client.hpp"
#include "platform/log.hpp"

namespace lirn_lib::commands {
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";
// Used when the settings table has no row or its ollama_url is null.
constexpr const char* kDefaultOllamaUrl = "http://127.0.0.1:11434";

// A hung service must not hold a command forever; a pull may legitimately take hours, so
// only its connection is bounded.
constexpr auto kConnectTimeout = 5s;
// Whole-request limit for the tags and show probes; the pull passes 0ms instead.
constexpr auto kProbeTimeout = 30s;

struct Service {
  std::shared_ptr<lirn::platform::db::Pool> pool;
  std::string base;
};

std::string trim_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Copies the pool under the state lock, then reads the first settings row outside it; an empty
// table or a null value falls back to the default address.
Task<lirn::platform::Result<Service>> service(const SharedAppState& state) {
  std::shared_ptr<lirn::platform::db::Pool> pool;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
    pool = *guard->db_pool;
  }
  auto rows = co_await pool->execute("SELECT ollama_url FROM settings LIMIT 1");
  if (!rows) co_return std::move(rows).take_error();
  std::string base = kDefaultOllamaUrl;
  if (!rows->empty() && !rows->is_null(0, 0)) base = std::string(rows->text(0, 0));
  co_return Service{std::move(pool), trim_slashes(std::move(base))};
}

// A model name becomes the JSON body {"model": name} with its content type; without a name the
// request has no body.
http::Request request(std::string method, std::string url, std::optional<std::string> model,
                      std::chrono::milliseconds timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  if (model) {
    r.body = Json{{"model", *model}}.dump();
    r.headers.emplace_back("Content-Type", "application/json");
  }
  r.connect_timeout = kConnectTimeout;
  r.timeout = timeout;
  return r;
}

// Only statuses 200 through 299 count; any other status reads as false.
bool success(long status) { return status >= 200 && status <= 299; }

Task<lirn::platform::Result<http::Response>> send(const Service& s, http::Request r) {
  // A new client for each request, built on the pool's runtime.
  http::Client client(s.pool->runtime());
  co_return co_await client.send(std::move(r));
}

}  // namespace

Task<Answer> status(SharedAppState state) {
  auto s = co_await service(state);
  if (!s) co_return std::move(s).take_error();
  auto response = co_await send(*s, request("GET", s->base + "/api/tags", std::nullopt, kProbeTimeout));
  // An unreachable service is answered as false rather than as an error; only a failure to read
  // the settings errs.
  if (!response) {
    lirn::log::warn(kTarget, "Failed to reach Ollama: {}", lirn::log::escaped(response.error()));
    co_return Json(false);
  }
  co_return Json(success(response->status));
}

Task<Answer> check_ollama_installed(SharedAppState state) {
  auto s = co_await service(state);
  if (!s) co_return std::move(s).take_error();
  auto response = co_await send(*s, request("GET", s->base + "/api/tags", std::nullopt, kProbeTimeout));
  // A reachable service answering 2xx counts as both installed and running; the two are not told
  // apart here.
  bool up = response.ok() && success(response->status);
  Json answer = Json::object();
  answer["installed"] = up;
  answer["running"] = up;
  co_return answer;
}

Task<Answer> ollama_model_exists(SharedAppState state, std::string model) {
  auto s = co_await service(state);
  if (!s) co_return std::move(s).take_error();
  auto response = co_await send(*s, request("POST", s->base + "/api/show", model, kProbeTimeout));
  // Unlike status, a connection failure is an error here; a reply with any status answers whether
  // that status was 2xx.
  if (!response) co_return lirn::platform::errorf("Failed to connect to Ollama: {}", response.error());
  co_return Json(success(response->status));
}

Task<Answer> ollama_pull_model(SharedAppState state, std::string model) {
  auto s = co_await service(state);
  if (!s) co_return std::move(s).take_error();
  auto pull = request("POST", s->base + "/api/pull", model, 0ms);
  // Whether an answer's head arrived tells a connection failure from a body that broke off.
  auto head = std::make_shared<std::optional<long>>();
  pull.on_body_start = [head](const http::Response& r) -> lirn::platform::Status {
    *head = r.status;
    return {};
  };
  auto response = co_await send(*s, std::move(pull));
  // The head arrived but the exchange failed: a 2xx head means the body broke off, and any other
  // status gets a generic error.
  if (!response && head->has_value()) {
    if (success(**head)) co_return lirn::platform::errorf("Failed to read response: {}", response.error());
    co_return lirn::platform::error("Unknown error");
  }
  if (!response) co_return lirn::platform::errorf("Failed to connect to Ollama: {}", response.error());
  // A non-2xx reply answers its body text as the error.
  if (!success(response->status)) co_return lirn::platform::error(std::move(response->body));
  // The whole body, unparsed, becomes the answer as a JSON string.
  co_return Json(std::move(response->body));
}

}  // namespace lirn_lib::commands
