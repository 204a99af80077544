/*
 * Answers the HTTP requests of a fake Ollama service. Each request goes through answer, which
 * records its Origin, refuses a disallowed one with 403, builds CORS headers for an allowed one
 * and then dispatches on method and target. The installed models, the pull and chat records, the
 * chat script and the release flag all sit under m_, because answer can run while the test reads
 * or changes them. A pull streams part of its progress and blocks on cv_ until finish_pulls sets
 * release_ or 60 seconds pass, and only then adds its model to the installed set. So a /api/tags
 * request made mid-pull still lacks that model.
 */
#include "fake_ollama_server.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace lirn_test {

namespace {

// What a stock service allows without OLLAMA_ORIGINS: http and https on the loopback names at
// any port, and the schemes of desktop shells. An allowed origin is echoed back; any other is
// refused with 403, preflight or not. Requests without an Origin are not cross-origin.
bool origin_allowed(const std::string& origin) {
  // rfind(scheme, 0) == 0 is a prefix test: for these desktop schemes the prefix alone is enough.
  for (const char* scheme : {"app://", "file://", "vscode-webview://", "vscode-file://"})
    if (origin.rfind(scheme, 0) == 0) return true;
  for (const char* scheme : {"http://", "https://"}) {
    if (origin.rfind(scheme, 0) != 0) continue;
    std::string host = origin.substr(std::string(scheme).size());
    if (auto colon = host.find(':'); colon != std::string::npos) {
      std::string port = host.substr(colon + 1);
      if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
      host.resize(colon);
    }
    // Exact match only, so anything left after the host, such as "/path", makes the origin fail.
    if (host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0") return true;
  }
  return false;
}

// No Origin means no CORS headers at all. Otherwise the origin is echoed, and Vary: Origin marks
// the answer as depending on it.
std::string cors(const std::string& origin) {
  if (origin.empty()) return {};
  return "Access-Control-Allow-Origin: " + origin +
         "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Authorization, Content-Type, User-Agent, Accept, "
         "X-Requested-With\r\nVary: Origin\r\n";
}

// Thin forwards to FakeHttpServer. reply always labels its body as JSON.
void write_all(int fd, const std::string& s) { FakeHttpServer::write_all(fd, s); }

void reply(int fd, const std::string& status, const std::string& body, const std::string& cors_head) {
  FakeHttpServer::reply(fd, status, "application/json", body, cors_head);
}

void chunk(int fd, const std::string& line) { FakeHttpServer::write_chunk(fd, line); }

}  // namespace

// server_ is declared last, so it is built last and its writer, bound to this, only runs against
// members that already exist.
FakeOllamaServer::FakeOllamaServer(std::set<std::string> installed)
    : installed_(std::move(installed)),
      server_(FakeHttpServer::Writer(
          [this](int fd, const FakeHttpServer::Request& request) { answer(fd, request); })) {}

// A pull that still waits is let go, so that the server can join its connection.
FakeOllamaServer::~FakeOllamaServer() { finish_pulls(); }

// release_ is never reset, so pulls that start after this call do not wait either.
void FakeOllamaServer::finish_pulls() {
  {
    std::lock_guard lk(m_);
    release_ = true;
  }
  cv_.notify_all();
}

std::set<std::string> FakeOllamaServer::origins() const {
  std::lock_guard lk(m_);
  return origins_;
}

std::vector<std::string> FakeOllamaServer::pulls() const {
  std::lock_guard lk(m_);
  return pulls_;
}

void FakeOllamaServer::answer(int fd, const FakeHttpServer::Request& request) {
  const std::string& body = request.body;
  const auto is = [&](const char* method, const char* target) {
    return request.method == method && request.target == target;
  };
  const std::string origin = request.header("origin");
  {
    std::lock_guard lk(m_);
    // Recorded before the allow check, so refused origins show up in origins() too.
    if (!origin.empty()) origins_.insert(origin);
  }
  if (!origin.empty() && !origin_allowed(origin)) {
    write_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string cors_head = cors(origin);

  // A preflight to any target gets 204. Only allowed or absent origins reach this point.
  if (request.method == "OPTIONS") {
    write_all(fd, "HTTP/1.1 204 No Content\r\n" + cors_head +
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (is("GET", "/api/version")) {
    reply(fd, "200 OK", R"({"version":"0.6.0"})", cors_head);
  } else if (is("GET", "/api/tags")) {
    nlohmann::json models = nlohmann::json::array();
    {
      std::lock_guard lk(m_);
      for (const auto& name : installed_) models.push_back({{"name", name}, {"model", name}});
    }
    reply(fd, "200 OK", nlohmann::json{{"models", models}}.dump(), cors_head);
  } else if (is("POST", "/api/pull")) {
    // The non-throwing parse turns a malformed body into a discarded value. Such a request pulls,
    // and is recorded under, an empty model name.
    auto req = nlohmann::json::parse(body, nullptr, false);
    std::string model = req.is_object() && req.contains("model") && req["model"].is_string()
                            ? req["model"].get<std::string>()
                            : std::string();
    stream_pull(fd, model, cors_head);
  } else if (is("POST", "/api/chat")) {
    chat(fd, nlohmann::json::parse(body, nullptr, false), cors_head);
  } else {
    reply(fd, "404 Not Found", R"({"error":"not found"})", cors_head);
  }
}

void FakeOllamaServer::stream_pull(int fd, const std::string& model, const std::string& cors_head) {
  {
    std::lock_guard lk(m_);
    // Recorded before any byte is sent, so pulls() lists the pull as soon as it has started.
    pulls_.push_back(model);
  }
  write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n" + cors_head +
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  chunk(fd, "{\"status\":\"pulling manifest\"}\n");
  // 2000 of 5000 bytes is the 40% shown while the pull waits.
  chunk(fd, "{\"status\":\"pulling 6e4c38e1172f\",\"digest\":\"sha256:6e4c38e1172f\","
            "\"total\":5000,\"completed\":2000}\n");
  {
    std::unique_lock lk(m_);
    // After 60 seconds without a release the wait gives up, and the model is installed either way.
    cv_.wait_for(lk, std::chrono::seconds(60), [this] { return release_; });
    installed_.insert(model);
  }
  chunk(fd, "{\"status\":\"pulling 6e4c38e1172f\",\"digest\":\"sha256:6e4c38e1172f\","
            "\"total\":5000,\"completed\":5000}\n");
  chunk(fd, "{\"status\":\"verifying sha256 digest\"}\n");
  chunk(fd, "{\"status\":\"writing manifest\"}\n");
  chunk(fd, "{\"status\":\"success\"}\n");
  // The zero-length chunk ends the chunked body.
  write_all(fd, "0\r\n\r\n");
}

void FakeOllamaServer::set_chat(std::vector<std::string> queries,
                                std::vector<std::string> pieces) {
  std::lock_guard lk(m_);
  chat_queries_ = std::move(queries);
  chat_pieces_ = std::move(pieces);
}

std::vector<nlohmann::json> FakeOllamaServer::chats() const {
  std::lock_guard lk(m_);
  return chats_;
}

void FakeOllamaServer::chat(int fd, const nlohmann::json& request, const std::string& cors_head) {
  std::vector<std::string> queries, pieces;
  {
    // The script is copied under the lock, so a set_chat call during the reply does not change
    // what this reply sends.
    std::lock_guard lk(m_);
    chats_.push_back(request);
    queries = chat_queries_;
    pieces = chat_pieces_;
  }
  // value() returns null when "model" is missing, so a missing or non-string model becomes an
  // empty name.
  const std::string model = request.is_object() && request.value("model", nlohmann::json()).is_string()
                                ? request["model"].get<std::string>()
                                : std::string();
  // A missing stream field counts as false, so only an explicit true takes the streamed path.
  const bool streamed = request.is_object() && request.value("stream", false) == true;
  if (!streamed) {
    nlohmann::json message = {{"role", "assistant"}, {"content", ""}};
    // A single tool call to extractQueries carries the scripted queries as its arguments, with
    // empty content.
    message["tool_calls"] = nlohmann::json::array(
        {{{"function", {{"name", "extractQueries"}, {"arguments", {{"queries", queries}}}}}}});
    reply(fd, "200 OK",
          nlohmann::json{{"model", model},
                         {"created_at", "2026-01-01T00:00:00Z"},
                         {"message", message},
                         {"done", true},
                         {"done_reason", "stop"},
                         {"prompt_eval_count", 1},
                         {"eval_count", 1}}
              .dump(),
          cors_head);
    return;
  }
  write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n" + cors_head +
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  // One NDJSON line per piece with done false, then a closing line with empty content and done
  // true.
  for (const auto& piece : pieces)
    chunk(fd, nlohmann::json{{"model", model},
                             {"created_at", "2026-01-01T00:00:00Z"},
                             {"message", {{"role", "assistant"}, {"content", piece}}},
                             {"done", false}}
                      .dump() +
                  "\n");
  chunk(fd, nlohmann::json{{"model", model},
                           {"created_at", "2026-01-01T00:00:00Z"},
                           {"message", {{"role", "assistant"}, {"content", ""}}},
                           {"done", true},
                           {"done_reason", "stop"},
                           {"prompt_eval_count", 1},
                           {"eval_count", 1}}
                    .dump() +
                "\n");
  write_all(fd, "0\r\n\r\n");
}

}  // namespace lirn_test
