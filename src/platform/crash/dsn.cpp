/*
 * Parses a DSN by splitting off the scheme, then the authority before the first slash, then the
 * key before the last '@', then the host and an optional port, and last the project id as the
 * final path segment; whatever comes before that segment becomes the path prefix. Each rejection
 * goes through invalid, so every error text starts the same way and leaves out the DSN. The two
 * Dsn methods put the parts back together, either as the envelope endpoint or as a form with the
 * key masked for logs.
 */
#include <cctype>

#include "platform/crash/crash.hpp"

namespace lirn::platform::crash {
namespace {

Error invalid(std::string_view reason) {
  // The DSN itself stays out of the text: it carries the key.
  return errorf("invalid value for DSN: {}", reason);
}

// Folds only a's characters to lowercase, so b must already be lowercase; "HTTPS" then matches
// "https".
bool lower_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// True only when every byte is printable ASCII other than space; bytes of 0x7f and above fail, so
// any UTF-8 text is rejected too.
bool plain(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

Result<Dsn> parse_dsn(std::string_view text) {
  if (!plain(text)) return invalid("it contains spaces or characters outside printable ASCII");
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return invalid("no scheme");
  Dsn dsn;
  const auto scheme = text.substr(0, sep);
  if (lower_equals(scheme, "https"))
    dsn.scheme = "https";
  else if (lower_equals(scheme, "http"))
    dsn.scheme = "http";
  else
    return invalid("the scheme is neither http nor https");

  std::string_view rest = text.substr(sep + 3);
  if (const auto q = rest.find_first_of("?#"); q != std::string_view::npos)
    rest = rest.substr(0, q);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return invalid("no project id");
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);

  // rfind takes the last '@', so an earlier '@' stays in the key part instead of moving into the
  // host.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return invalid("no public key");
  std::string_view user = authority.substr(0, at);
  if (const auto colon = user.find(':'); colon != std::string_view::npos)
    user = user.substr(0, colon);  // a secret key is obsolete and not used
  if (user.empty()) return invalid("no public key");
  dsn.public_key = std::string(user);

  std::string_view hostport = authority.substr(at + 1);
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets, and only a ':' straight after ']' can start a port;
  // colons inside the brackets belong to the address.
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return invalid("an unclosed IPv6 address");
    dsn.host = std::string(hostport.substr(0, close + 1));
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("text after the host");
      port = after.substr(1);
      if (port.empty()) return invalid("an empty port");
    }
  } else {
    const auto colon = hostport.find(':');
    dsn.host = std::string(hostport.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = hostport.substr(colon + 1);
      if (port.empty()) return invalid("an empty port");
    }
  }
  if (dsn.host.empty() || dsn.host == "[]") return invalid("no host");
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return invalid("a port that is not a number");
      // The limit is checked after each digit, so value never goes above 10*65535+9 and cannot
      // overflow; "65536" fails on its last digit.
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return invalid("a port above 65535");
    }
    if (value == 0) return invalid("port 0");
    dsn.port = value;
  }

  // One trailing slash is dropped, so "/prefix/42/" gives project "42" and path "/prefix". The
  // path always starts with '/', so last is never npos.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto last = path.rfind('/');
  const std::string_view project = path.substr(last + 1);
  if (project.empty()) return invalid("no project id");
  for (char c : project)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return invalid("a project id with characters other than letters, digits, '-' and '_'");
  dsn.project_id = std::string(project);
  // With path "/42", last is 0 and the prefix is empty, which is the "" case of Dsn::path.
  dsn.path = std::string(path.substr(0, last));
  return dsn;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += ":" + std::to_string(*port);
  return url + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::redacted() const {
  std::string url = scheme + "://***@" + host;
  if (port) url += ":" + std::to_string(*port);
  return url + path + "/" + project_id;
}

}  // namespace lirn::platform::crash
