#pragma once
// The shell suite's stand-in for a foreign web site: the tests' one HTTP server, answering
// every request with a small page of another origin unless given a handler of its own.

#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace lirn_test {

using LocalHttpRequest = FakeHttpServer::Request;

class LocalHttpServer : public FakeHttpServer {
 public:
  LocalHttpServer()
      : FakeHttpServer(Writer([](int fd, const Request&) {
          reply(fd, "200 OK", "text/html",
                "<!doctype html><title>foreign</title><p id=foreign>a page of another origin</p>");
        })) {}
  using FakeHttpServer::FakeHttpServer;

  /// The requests received so far, as "GET /x".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : FakeHttpServer::requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace lirn_test
