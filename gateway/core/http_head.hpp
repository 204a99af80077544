#pragma once
// The request head as the server reads it: the parser's limits, the framing it accepts and the
// conversion into the gateway's transport-neutral request. The HTTP fuzz targets use the same.

#include <cstddef>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/http_types.hpp"

namespace lirn::gateway {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

/// Gives a fresh parser the server's limits on the head and the body.
void limit(RequestParser& parser);

/// Why a parsed head cannot be framed safely (a transfer coding other than chunked alone), or
/// nullopt. Such a request is answered 400 and its connection closed.
std::optional<std::string> framing_fault(const boost::beast::http::request_header<>& head);

/// The request line and headers, names lower-cased; the body is left empty.
HttpRequest request_of(const boost::beast::http::request_header<>& head);

/// The answer to a head or body the parser refused: 413, 431 or 400.
HttpResponse read_error(const boost::system::error_code& ec);

}  // namespace lirn::gateway
