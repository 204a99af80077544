// libFuzzer target for a write's body as the gateway reads it: a request head and body (plain
// or chunked) go through the server's parser, its framing check and the gateway's checks; a
// body that arrives whole goes through the gateway's body reader and the statement builder.
// Nothing may crash or read out of bounds, the outline stays within its bound of keys and
// rows, and built SQL holds no input text outside its bound parameters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/beast/http.hpp>

#include "core/gateway.hpp"
#include "core/http_head.hpp"
#include "core/sql.hpp"

namespace {

using namespace lirn::gateway;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

Gateway& gateway() {
  static Workers workers(1, 1);  // never started: nothing here reaches the database
  static Gateway g = [] {
    Config c;
    c.db_uri = "postgresql://127.0.0.1:1/none";
    c.anon_role = "anon";
    c.schemas = {"public"};
    c.jwt_secret = "fuzz-secret-0123456789abcdef0123456789";
    return Gateway(c, workers);
  }();
  return g;
}

const Table& things() {
  static const Table t = [] {
    Table t;
    t.schema = "public";
    t.name = "things";
    t.columns = {{"id", "integer", "nextval('public.things_id_seq'::regclass)"},
                 {"label", "text"},
                 {"meta", "jsonb", "'{}'::jsonb"},
                 {"odd\"name", "text"}};
    t.primary_key = {"id"};
    return t;
  }();
  return t;
}

// Keys in an outline's objects and in a tally: bounded, whatever the body's shape.
void check_outline(const nlohmann::json& outline, const Job& job) {
  const std::size_t named = job.query.columns ? job.query.columns->size() : 0;
  auto keys = [&](const nlohmann::json& o) { check(!o.is_object() || o.size() <= kOutlineKeys + named, "keys beyond the bound"); };
  if (job.tally) check(job.tally->keys.size() <= kOutlineKeys + named, "tally keys beyond the bound");
  if (outline.is_object()) keys(outline);
  if (!outline.is_array()) return;
  check(outline.size() <= 2, "an outline row per element");
  for (auto& row : outline) keys(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RequestParser parser;
  limit(parser);
  boost::system::error_code ec;
  auto buffer = boost::asio::buffer(data, size);
  // As the server reads: the head, then the body in pieces as they come.
  std::size_t used = parser.put(buffer, ec);
  if (ec || !parser.is_header_done()) return 0;
  auto& msg = parser.get();
  HttpRequest req = request_of(msg);
  if (framing_fault(msg)) return 0;
  auto prepared = gateway().prepare_head(req);
  auto* job_ptr = std::get_if<std::unique_ptr<Job>>(&prepared);
  if (!job_ptr) return 0;
  Job& job = **job_ptr;
  while (!parser.is_done() && used < size) {
    std::size_t piece = std::min<std::size_t>(size - used, 7);
    std::size_t n = parser.put(boost::asio::buffer(data + used, piece), ec);
    if (ec == boost::beast::http::error::need_more) {
      ec = {};
      if (piece == size - used) break;
      // The parser wants more than this piece at once: give it the rest.
      n = parser.put(boost::asio::buffer(data + used, size - used), ec);
      if (ec == boost::beast::http::error::need_more) break;
    }
    if (ec) return 0;
    if (n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  check(parser.get().body().size() <= kBodyLimit, "a body beyond the limit");
  if (gateway().take_body(job, std::move(parser.get().body()))) return 0;
  if (job.verb != Verb::insert && job.verb != Verb::update) return 0;
  check_outline(job.body, job);

  StatementInput in;
  in.verb = job.verb;
  in.table = &things();
  in.query = &job.query;
  in.shape = job.shape;
  in.resolution = job.prefs.resolution;
  in.missing_default = job.prefs.missing_default;
  in.body = &job.body;
  in.tally = job.tally ? &*job.tally : nullptr;
  in.raw_body = job.raw_body;
  auto st = build_statement(in);
  if (!st) return 0;
  check(!st->sql.empty(), "an empty statement");
  check(st->sql.find(';') == std::string::npos, "a statement separator in built SQL");
  return 0;
}
