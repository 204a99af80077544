// CURLcode to text, in one place.
#include <fmt/format.h>

#include "platform/http/client.hpp"
#include "platform/http/curl_handles.hpp"

namespace lirn::platform::http {

// Turns a failed libcurl transfer into one sentence: the code picks a short phrase about the
// address, and the detail libcurl reported follows it, or libcurl's own text for the code when the
// detail is empty. The address goes through redact_url, so any user:password part stays out of the
// message. For example, CURLE_OPERATION_TIMEDOUT with no detail gives "The request to <url> did
// not answer in time: " followed by curl_easy_strerror's text for that code.
std::string transfer_error_text(CURLcode code, std::string_view detail, std::string_view url) {
  std::string_view what;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: what = "is not a valid http or https address"; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: what = "names a host that could not be resolved"; break;
    case CURLE_COULDNT_CONNECT: what = "could not be reached"; break;
    case CURLE_OPERATION_TIMEDOUT: what = "did not answer in time"; break;
    case CURLE_TOO_MANY_REDIRECTS: what = "redirected too many times"; break;
    case CURLE_FILESIZE_EXCEEDED: what = "sent a body larger than allowed"; break;
    case CURLE_WRITE_ERROR: what = "sent a body that could not be stored"; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: what = "failed the TLS handshake"; break;
    case CURLE_GOT_NOTHING: what = "closed the connection without an answer"; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: what = "broke the connection"; break;
    case CURLE_BAD_CONTENT_ENCODING: what = "sent a body that could not be decoded"; break;
    case CURLE_ABORTED_BY_CALLBACK: what = "was cancelled"; break;
    // Codes not listed share this generic phrase; the appended detail still tells them apart.
    default: what = "could not be fetched"; break;
  }
  std::string_view why = detail.empty() ? std::string_view(curl_easy_strerror(code)) : detail;
  return fmt::format("The request to {} {}: {}", redact_url(url), what, why);
}

}  // namespace lirn::platform::http
