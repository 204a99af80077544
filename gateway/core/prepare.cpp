// The checks every request passes before it may reach the database.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/gateway.hpp"
#include "core/text.hpp"

namespace lirn::gateway {
namespace {

using text::lower;
using text::trim;

// Joins the configured schema names with ", " for the PGRST106 message. For example, {"api",
// "public"} gives "api, public", and an empty list gives an empty string.
std::string schema_list(const std::vector<std::string>& schemas) {
  std::string out;
  for (auto& s : schemas) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Builds a JSON object of cookie name to value by splitting on ';' and then on the first '=' of
// each piece, trimming both sides. Pieces with no '=' or an empty name are skipped, and a later
// duplicate name overwrites an earlier one. For example, "a=1; b = x=y; junk" gives
// {"a":"1","b":"x=y"}.
nlohmann::json cookies_of(const std::string& header) {
  nlohmann::json out = nlohmann::json::object();
  std::string_view rest(header);
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto part = trim(rest.substr(0, semi));
    // When no ';' is left the rest becomes empty and the loop ends; otherwise the scan resumes
    // just past the ';'.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out[std::string(trim(part.substr(0, eq)))] = std::string(trim(part.substr(eq + 1)));
  }
  return out;
}

ApiError unsatisfiable(std::string details) {
  return pgrst("PGRST103", "Requested range not satisfiable", std::move(details));
}

}  // namespace

// Copies status and body from the ApiError and marks the body as UTF-8 JSON. The error's own
// headers are set after Content-Type.
HttpResponse Gateway::error_response(const ApiError& e) {
  HttpResponse res;
  res.status = e.status;
  res.body = e.body();
  res.set("Content-Type", "application/json; charset=utf-8");
  for (auto& [k, v] : e.headers) res.set(k, v);
  return res;
}

// CORS headers are added only when there is exactly one Origin header and it equals an entry of
// config_.cors_origins byte for byte. In every other case the response is left untouched.
void Gateway::add_cors(const HttpRequest& req, HttpResponse& res) const {
  if (!req.has_header("origin")) return;
  const auto origins = req.all("origin");
  if (origins.size() != 1) return;
  const std::string& origin = origins.front();
  if (std::find(config_.cors_origins.begin(), config_.cors_origins.end(), origin) == config_.cors_origins.end())
    return;
  // The answer depends on the Origin, so caches are told to key on it.
  res.set("Vary", "Origin");
  res.set("Access-Control-Allow-Origin", origin);
  res.set("Access-Control-Allow-Credentials", "true");
  // A preflight (OPTIONS carrying Access-Control-Request-Method) gets the allowed methods, the
  // fixed header list plus whatever headers the page asked for, and a cache time of 86400 seconds
  // (one day). Any other request gets the list of response headers a script may read.
  if (req.method == "OPTIONS" && req.has_header("access-control-request-method")) {
    res.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS, HEAD");
    std::string allowed = "Authorization, Content-Type, Accept, Accept-Language, Content-Language";
    const std::string requested_raw = req.header("access-control-request-headers");
    auto requested = trim(requested_raw);
    if (!requested.empty()) allowed += ", " + std::string(requested);
    res.set("Access-Control-Allow-Headers", allowed);
    res.set("Access-Control-Max-Age", "86400");
  } else {
    res.set("Access-Control-Expose-Headers",
            "Content-Encoding, Content-Location, Content-Range, Content-Type, Date, Location, "
            "Server, Transfer-Encoding, Range-Unit");
  }
}

// The head is checked first, and the body is parsed only when those checks produced a Job. A
// refusal from take_body then replaces the Job, so a request refused on its headers never has its
// body parsed.
Gateway::Prepared Gateway::prepare(const HttpRequest& req) const {
  auto prepared = prepare_head(req);
  if (auto* job = std::get_if<std::unique_ptr<Job>>(&prepared))
    if (auto refused = take_body(**job, req.body)) return std::move(*refused);
  return prepared;
}

// Runs the checks in a fixed order and returns the error response of the first one that fails:
// Host, OPTIONS, method, path, token, schema, anonymous write, query, Prefer, Accept, Range,
// Content-Type. Only a request that passes all of them gets a Job with its headers and cookies
// captured as JSON.
Gateway::Prepared Gateway::prepare_head(const HttpRequest& req) const {
  auto fail = [](ApiError e) -> Prepared { return error_response(e); };

  // A page on another site may reach loopback through a name it controls; only our own
  // names are answered.
  if (port_ != 0) {
    // Setting port_ to 0 turns this check off. Otherwise the header is lowercased and trimmed
    // before the comparison. With port 3000, "LocalHost:3000 " passes, while "localhost" without a
    // port, or another port, fails.
    auto host = lower(trim(req.header("host")));
    auto port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
      return fail(parse_error("The Host header must be 127.0.0.1:" + port + " or localhost:" + port + "."));
  }

  // OPTIONS is answered before the method mapping and before authentication, with a fixed Allow
  // list.
  if (req.method == "OPTIONS") {
    HttpResponse res;
    res.status = 200;
    res.set("Allow", "OPTIONS,GET,HEAD,POST,PATCH,DELETE");
    return res;
  }

  auto job = std::make_unique<Job>();
  job->arrived = std::chrono::steady_clock::now();
  job->method = req.method;
  // HEAD is a read that sets the head flag. PUT and any other method end with PGRST117.
  if (req.method == "GET") job->verb = Verb::read;
  else if (req.method == "HEAD") job->verb = Verb::read, job->head = true;
  else if (req.method == "POST") job->verb = Verb::insert;
  else if (req.method == "PATCH") job->verb = Verb::update;
  else if (req.method == "DELETE") job->verb = Verb::remove;
  else return fail(pgrst("PGRST117", "Unsupported HTTP method: " + req.method));

  std::string_view target(req.target);
  auto qmark = target.find('?');
  std::string_view raw_path = target.substr(0, qmark);
  std::string_view raw_query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
  // The path is split off at the first '?' and decoded without turning '+' into a space. It must
  // decode to valid UTF-8 starting with '/'. "/" alone is refused, and any further '/' is refused
  // too, so only "/table" gets through; a path under "rpc/" is reported as an unknown function.
  auto path = percent_decode(raw_path, false);
  if (!path || path->empty() || path->front() != '/')
    return fail(pgrst("PGRST125", "Invalid path specified in request URL"));
  if (*path == "/") return fail(pgrst("PGRST126", "Root endpoint metadata is disabled"));
  std::string_view rest = std::string_view(*path).substr(1);
  if (rest.find('/') != std::string_view::npos) {
    if (rest.substr(0, 4) == "rpc/")
      return fail(pgrst("PGRST202", "Could not find the function " + std::string(rest.substr(4)) +
                                        " in the schema cache"));
    return fail(pgrst("PGRST125", "Invalid path specified in request URL"));
  }
  job->path = *path;
  job->table = std::string(rest);

  // The token is checked against the current Unix time in whole seconds.
  auto identity = authenticate(req, config_.jwt_secret, config_.anon_role,
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  if (!identity) return fail(identity.error());
  job->identity = std::move(*identity);

  // Reads pick a schema with Accept-Profile; inserts, updates and deletes pick one with
  // Content-Profile. Without the header the first configured schema is used. The wanted name must
  // match a configured one exactly after trimming.
  const char* profile_header = job->verb == Verb::read ? "accept-profile" : "content-profile";
  job->schema = config_.schemas.front();
  if (req.has_header(profile_header)) {
    auto wanted = std::string(trim(req.header(profile_header)));
    if (std::find(config_.schemas.begin(), config_.schemas.end(), wanted) == config_.schemas.end())
      return fail(pgrst("PGRST106", "The schema must be one of the following: " + schema_list(config_.schemas)));
    job->schema = wanted;
  }

  // A tokenless write to a table the anonymous role may not write ends here, as the database
  // would end it, before its body is read.
  const bool writes_body = job->verb == Verb::insert || job->verb == Verb::update;
  // The check applies only when a cache is loaded and the table is found in it; a table missing
  // from the cache goes on to the database. The refusal carries SQL state 42501, as the database's
  // own refusal would.
  if (writes_body && !job->identity.authenticated) {
    auto c = cache();
    const Table* t = c ? c->find(job->schema, job->table) : nullptr;
    if (t && !(job->verb == Verb::insert ? t->anon_inserts : t->anon_updates))
      return fail(from_database("42501", "permission denied for table " + job->table, std::nullopt,
                                std::nullopt, false));
  }

  auto query = parse_query(raw_query);
  if (!query) return fail(query.error());
  job->query = std::move(*query);
  auto prefs = parse_prefer(req.all("prefer"));
  if (!prefs) return fail(prefs.error());
  job->prefs = std::move(*prefs);
  auto shape = parse_accept(req.header("accept"));
  if (!shape) return fail(shape.error());
  job->shape = *shape;

  job->offset = job->query.offset.value_or(0);
  job->limit = job->query.limit;
  // Range applies only to reads, and only with no Range-Unit or the unit "items"; any other unit
  // leaves the query's offset and limit as they are. Example with offset 0 and limit=3: "Range:
  // 5-9" gives first 5, by_limit 7, last min(9, 7) = 7, so offset 5 and limit 3. Without a limit
  // "5-9" gives limit 5, "5-" gives no limit, and limit=0 gives last = first - 1 and so limit 0.
  if (job->verb == Verb::read && req.has_header("range")) {
    auto unit = lower(trim(req.header("range-unit")));
    auto range = parse_range(req.header("range"));
    if (range && range->unfit) return fail(unsatisfiable("The range does not fit in a row number."));
    if (range && (unit.empty() || unit == "items")) {
      std::int64_t first = 0;
      if (__builtin_add_overflow(range->first, job->offset, &first))
        return fail(unsatisfiable("The range and the offset together pass the last possible row."));
      std::optional<std::int64_t> last = range->last;
      if (job->limit) {
        // Beyond the largest row number a limit bounds nothing.
        std::int64_t by_limit = 0;
        if (!__builtin_add_overflow(first, *job->limit - 1, &by_limit) && *job->limit > 0)
          last = last ? std::min(*last, by_limit) : by_limit;
        else if (*job->limit == 0)
          last = first - 1;
      }
      job->offset = first;
      std::int64_t count = 0;
      // A last row before the first gives an empty page. A count that overflows leaves the page
      // unbounded.
      if (last && *last < first) job->limit = 0;
      else if (last && !__builtin_add_overflow(*last - first, 1, &count)) job->limit = count;
      else job->limit = std::nullopt;
    }
  }

  if (writes_body) {
    // Without a Content-Type a body is not JSON: a page may send one without a preflight.
    auto type = lower(trim(req.header("content-type")));
    auto semi = type.find(';');
    auto media = std::string(trim(std::string_view(type).substr(0, semi)));
    if (media != "application/json")
      return fail(pgrst("PGRST107", "Content-Type not acceptable: " + std::string(trim(req.header("content-type")))));
  }

  // Repeated headers are joined with ", " in arrival order. Dumping with the replace handler
  // substitutes U+FFFD for invalid UTF-8 instead of throwing.
  nlohmann::json headers = nlohmann::json::object();
  for (auto& [k, v] : req.headers) {
    auto it = headers.find(k);
    if (it == headers.end()) headers[k] = v;
    else *it = it->get<std::string>() + ", " + v;
  }
  job->headers_json = headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  job->cookies_json = cookies_of(req.header("cookie")).dump(-1, ' ', false,
                                                            nlohmann::json::error_handler_t::replace);
  return job;
}

// Only inserts and updates read a body; every other verb ignores it. missing_default is passed to
// body_outline only for inserts, together with the columns list if one was given. The raw body is
// kept on the Job only once every check has passed.
std::optional<HttpResponse> Gateway::take_body(Job& job, std::string body) const {
  if (job.verb != Verb::insert && job.verb != Verb::update) return std::nullopt;
  auto fail = [](ApiError e) { return std::optional<HttpResponse>(error_response(e)); };
  const OutlineFor use{job.verb == Verb::insert && job.prefs.missing_default,
                       job.query.columns ? &*job.query.columns : nullptr};
  if (body.empty() || !body_outline(body, job.body, use, &job.tally)) return fail(pgrst("PGRST102", "Empty or invalid json"));
  if (job.verb == Verb::update && !job.body.is_object())
    return fail(pgrst("PGRST102", "Empty or invalid json", "A PATCH body must be one JSON object."));
  if (job.verb == Verb::insert && !job.body.is_object() && !job.body.is_array())
    return fail(pgrst("PGRST102", "Empty or invalid json", "A POST body must be an object or an array of objects."));
  job.raw_body = std::move(body);
  return std::nullopt;
}

}  // namespace lirn::gateway
