#pragma once
// The gateway's request logic: `prepare` parses and authenticates without touching the
// database; `execute` runs the prepared request in one transaction on a pooled connection,
// on the caller's event loop.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/body.hpp"
#include "core/auth.hpp"
#include "core/config.hpp"
#include "core/http_types.hpp"
#include "core/query.hpp"
#include "core/schema_cache.hpp"
#include "core/sql.hpp"
#include "core/workers.hpp"
#include "platform/async_mutex.hpp"
#include "platform/db/pool.hpp"

namespace lirn::gateway {

inline constexpr std::size_t kPoolSize = 10;
inline constexpr std::chrono::seconds kAcquireTimeout{10};

/// A request that passed every check that needs no database.
struct Job {
  Verb verb = Verb::read;
  bool head = false;
  std::chrono::steady_clock::time_point arrived;
  std::string method;
  std::string path;
  std::string schema;
  std::string table;
  Identity identity;
  std::string headers_json;
  std::string cookies_json;
  QueryParams query;
  Preferences prefs;
  Shape shape = Shape::array;
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
  nlohmann::json body;            // a write's outline: its shape and keys (see body.hpp)
  std::optional<KeyTally> tally;  // an insert that fills defaults, when some row lacks a key
  std::string raw_body;
};

/// A body this large leaves its database connection closed after its request.
inline constexpr std::size_t kLargeBody = 1024 * 1024;
/// Reads of the catalogue that misses cause are at least this far apart.
inline constexpr std::chrono::milliseconds kMissReloadGap{250};
/// How long a tokenless request for a missing table waits for its answer.
inline constexpr std::chrono::milliseconds kTokenlessMissPause{20};

class Gateway {
 public:
  Gateway(Config config, Workers& workers);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  const Config& config() const noexcept { return config_; }
  /// The bound port, for the Host check (0 leaves Host unchecked).
  void set_port(std::uint16_t port) { port_ = port; }

  using Prepared = std::variant<HttpResponse, std::unique_ptr<Job>>;
  /// Every check that needs only the request line and headers (host, method, path, token,
  /// schema, query, Prefer, Accept, Range, Content-Type), so a refused request's body is
  /// never read. `req.body` is ignored.
  Prepared prepare_head(const HttpRequest& req) const;
  /// Parses a write's body into `job`; the response is the refusal of a bad body.
  std::optional<HttpResponse> take_body(Job& job, std::string body) const;
  /// Whether the table a write names exists, asked before its body is read: the 404 when the
  /// cache lacks it, after the read of the catalogue that the miss may start.
  Task<std::optional<HttpResponse>> check_write_table(Job& job);
  /// Both steps, for a request read whole.
  Prepared prepare(const HttpRequest& req) const;
  Task<HttpResponse> execute(Job& job);

  /// Adds the CORS headers a request with an allowed Origin needs; other origins get none,
  /// so their pages cannot read the answer.
  void add_cors(const HttpRequest& req, HttpResponse& res) const;
  static HttpResponse error_response(const ApiError& e);

  bool schema_loaded() const;
  /// Catalogue reads so far (start-up, notifications and misses), for tests and benchmarks.
  std::uint64_t reloads() const;

  /// Keeps the cache fresh: retries the first load, and listens for reload notifications.
  void start_watcher();
  void stop_watcher();

 private:
  /// The one catalogue read that `on_miss` gave a request: given back exactly once, on
  /// whichever path the request leaves by, or the watcher's reads for later misses never come.
  class ReloadSlot {
   public:
    ReloadSlot() = default;
    ReloadSlot(const ReloadSlot&) = delete;
    ReloadSlot& operator=(const ReloadSlot&) = delete;
    ~ReloadSlot() { release(); }
    void take(Gateway& g) { g_ = &g; }
    bool held() const { return g_ != nullptr; }
    void release() {
      if (Gateway* g = std::exchange(g_, nullptr)) g->reload_done();
    }

   private:
    Gateway* g_ = nullptr;
  };

  std::shared_ptr<const SchemaCache> cache() const;
  Task<HttpResponse> run(Job& job, platform::db::Connection& conn, ReloadSlot& slot);
  /// The job's table: from the cache, or, when the request holds the slot, from a fresh read.
  Task<const Table*> lookup(platform::db::Connection& conn, const Job& job,
                            std::shared_ptr<const SchemaCache>& cache, ReloadSlot& slot);
  enum class Miss { answer, reload };
  /// What a request for a table the cache lacks does: read the catalogue itself (at most one
  /// read at a time, `kMissReloadGap` apart) or be answered from the cache at once, with a
  /// read due soon after, so a table created meanwhile is seen within a second.
  Miss on_miss(std::chrono::steady_clock::time_point arrived);
  void reload_done();
  HttpResponse missing_table(const Job& job) const;
  /// Loads the schema cache now; false (and a logged reason) when the database is not there.
  Task<bool> reload_schema(platform::db::Connection& conn);
  /// Installs a cache read at `started`, unless one read later is already in place.
  void install(std::shared_ptr<SchemaCache> fresh, std::chrono::steady_clock::time_point started);
  /// Listens for reload notifications on a connection of its own, on the runtime's worker.
  Task<void> watch();

  Config config_;
  std::uint16_t port_ = 0;
  Workers& workers_;
  std::shared_ptr<platform::db::Pool> pool_;
  mutable std::mutex cache_mutex_;
  std::shared_ptr<const SchemaCache> cache_;
  std::uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point loaded_at_{};  // when the current cache was read
  platform::AsyncLock reload_lock_;  // the first load, when there is no cache at all
  // Under cache_mutex_: the misses' reads of the catalogue.
  bool reloading_ = false;
  std::chrono::steady_clock::time_point reload_started_{};
  std::optional<std::chrono::steady_clock::time_point> reload_due_;  // for the watcher
  std::uint64_t loads_ = 0;
  std::atomic<bool> stop_{false};
  std::future<void> watcher_;  // ready once the watcher has ended
};

}  // namespace lirn::gateway
