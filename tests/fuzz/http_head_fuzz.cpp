// libFuzzer target for the HTTP request head as the gateway reads it: any bytes go through the
// HTTP parser with the server's limits, and a head that parses goes through every check the
// gateway makes before reading a body (host, method, path, token, schema, query, Prefer,
// Accept, Range, Content-Type). Nothing may crash, overflow or read out of bounds.
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/gateway.hpp"
#include "core/server.hpp"

namespace {

namespace http = boost::beast::http;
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
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  auto& msg = parser.get();
  HttpRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (auto& f : msg) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  auto prepared = gateway().prepare_head(req);
  HttpResponse res;
  if (auto* direct = std::get_if<HttpResponse>(&prepared)) res = std::move(*direct);
  gateway().add_cors(req, res);
  return 0;
}
