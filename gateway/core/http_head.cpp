#include "core/http_head.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "core/gateway.hpp"
#include "core/text.hpp"

namespace lirn::gateway {
namespace http = boost::beast::http;

void limit(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
}

std::optional<std::string> framing_fault(const http::request_header<>& head) {
  // Chunked is the only coding we read; anything else, before or after it, leaves the body's
  // end unknown, and framing it by Content-Length instead would read it otherwise than a
  // proxy in front of us might.
  std::size_t codings = 0;
  bool chunked_last = false;
  for (auto& f : head) {
    if (f.name() != http::field::transfer_encoding) continue;
    for (auto coding : text::split_outside_quotes(f.value(), ',')) {
      auto c = text::trim(coding);
      if (c.empty()) continue;
      ++codings;
      chunked_last = boost::beast::iequals(c, "chunked");
    }
  }
  if (codings == 0 || (codings == 1 && chunked_last)) return std::nullopt;
  return "Malformed HTTP request: the only transfer coding understood is chunked.";
}

HttpRequest request_of(const http::request_header<>& head) {
  HttpRequest req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  for (auto& f : head) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  return req;
}

HttpResponse read_error(const boost::system::error_code& ec) {
  auto answer = [](int status, std::string message) {
    ApiError e = parse_error(std::move(message));
    e.status = status;
    return Gateway::error_response(e);
  };
  if (ec == http::error::body_limit) return answer(413, "The request body exceeds 8 MiB.");
  if (ec == http::error::header_limit) return answer(431, "The request line and headers exceed 16 KiB.");
  return answer(400, "Malformed HTTP request: " + ec.message() + ".");
}

}  // namespace lirn::gateway
