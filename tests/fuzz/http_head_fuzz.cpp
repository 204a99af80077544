// libFuzzer target for the HTTP request head as the gateway reads it: any bytes go through the
// server's parser with its limits, its framing check and its conversion into a request, and a
// head that parses goes through every check the gateway makes before reading a body (host,
// method, path, token, schema, query, Prefer, Accept, Range, Content-Type). Nothing may
// crash, overflow or read out of bounds.
#include <cstdint>
#include <string>

#include <boost/beast/http.hpp>

#include "core/gateway.hpp"
#include "core/http_head.hpp"

namespace {

using namespace lirn::gateway;

Gateway& gateway() {
  static Workers workers(1, 1);  // never started: nothing here reaches the database
  static Gateway g = [] {
    Config c;
    c.db_uri = "postgresql://127.0.0.1:1/none";
    c.anon_role = "anon";
    c.schemas = {"public", "pgboss"};
    c.jwt_secret = "fuzz-secret-0123456789abcdef0123456789";
    return Gateway(c, workers);
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RequestParser parser;
  limit(parser);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec) {
    (void)read_error(ec);
    return 0;
  }
  if (!parser.is_header_done()) return 0;
  auto& msg = parser.get();
  HttpRequest req = request_of(msg);
  if (framing_fault(msg)) return 0;
  auto prepared = gateway().prepare_head(req);
  HttpResponse res;
  if (auto* direct = std::get_if<HttpResponse>(&prepared)) res = std::move(*direct);
  gateway().add_cors(req, res);
  return 0;
}
