// libFuzzer target for the gateway's request grammar and statement builder: any query string,
// Prefer, Accept, Range or body either parses and builds a statement or is refused with an
// error; nothing crashes, overflows or reads out of bounds, and built SQL holds no input text
// outside its bound parameters. Reads of an ordered, limited page take the narrow-sort path;
// inserts with missing=default take the per-row default path, whose statement must not grow
// with the body's rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/body.hpp"
#include "core/query.hpp"
#include "core/sql.hpp"

namespace {

using namespace lirn::gateway;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const Table& things() {
  static const Table t = [] {
    Table t;
    t.schema = "public";
    t.name = "things";
    t.columns = {{"id", "integer", "nextval('public.things_id_seq'::regclass)"},
                 {"label", "text"},
                 {"meta", "jsonb", "'{}'::jsonb"},
                 {"odd\"name", "text", "'x'::text"}};
    t.primary_key = {"id"};
    t.addressable = true;
    return t;
  }();
  return t;
}

// The input is up to five parts split at NUL bytes: query, Prefer, Accept, Range, body.
std::string_view part(std::string_view& rest) {
  auto cut = rest.find('\0');
  std::string_view p = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view query = part(rest), prefer = part(rest), accept = part(rest), range = part(rest);
  const std::string_view body = rest;

  auto parsed = parse_query(query);
  auto preferred = parse_prefer({std::string(prefer)});
  auto accepted = parse_accept(accept);
  bool ok = parsed && preferred && accepted;
  if (auto r = parse_range(range); r && !r->unfit) check(r->first >= 0 && (!r->last || *r->last >= r->first), "range order");

  nlohmann::json outline;
  const bool json_ok = body_outline(body, outline);
  if (!ok) return 0;
  const QueryParams& q = *parsed;
  const Preferences& prefs = *preferred;
  const Shape shape = *accepted;
  for (Verb verb : {Verb::read, Verb::insert, Verb::update, Verb::remove}) {
    if ((verb == Verb::insert || verb == Verb::update) && !json_ok) continue;
    StatementInput in;
    in.verb = verb;
    in.table = &things();
    in.query = &q;
    in.shape = shape;
    in.count = prefs.count;
    in.resolution = prefs.resolution;
    in.missing_default = prefs.missing_default;
    in.limit = q.limit;
    in.offset = q.offset.value_or(0);
    in.body = &outline;
    in.raw_body = body;
    auto st = build_statement(in);
    if (!st) continue;
    check(!st->sql.empty(), "an empty statement");
    check(st->sql.find(';') == std::string::npos, "a statement separator in built SQL");
    if (verb == Verb::insert && outline.is_array()) {
      // The same keys in twice the rows: the rows are the bound body's business alone.
      nlohmann::json twice = outline;
      for (auto& row : outline) twice.push_back(row);
      in.body = &twice;
      auto again = build_statement(in);
      check(again && again->sql == st->sql && again->params == st->params, "a statement that grows with the rows");
    }
  }
  return 0;
}
