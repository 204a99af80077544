#pragma once
// HTTP/1.1 on 127.0.0.1: one coroutine per connection, bounded request sizes and deadlines.
// Each connection stays on one event loop, which also runs its requests' database work.

#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "core/gateway.hpp"
#include "platform/result.hpp"
#include "core/workers.hpp"

namespace lirn::gateway {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;

class Server {
 public:
  Server(Gateway& gateway, Workers& workers);

  /// Binds 127.0.0.1:`port` (0: any free port) and returns the bound port.
  platform::Result<std::uint16_t> listen(std::uint16_t port);
  void start();
  void stop();

 private:
  platform::Task<void> accept_loop();
  platform::Task<void> session(boost::asio::ip::tcp::socket socket);

  Gateway& gateway_;
  Workers& workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace lirn::gateway
