/*
 * Wraps a child's pipe ends in asio stream descriptors. LineReader buffers incoming bytes and
 * either splits them at line feeds or drains them whole, and PipeWriter writes whole buffers. Each
 * descriptor is adopted once, at construction; one that cannot be assigned leaves the stream
 * unopened, so later operations fail as values.
 */
#include "platform/process/pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace lirn::platform::process {

namespace {

// An empty or unusable descriptor leaves the stream closed: reads then fail as values.
void adopt_fd(asio::posix::stream_descriptor& sd, fs::UniqueFd fd) {
  if (!fd) return;
  boost::system::error_code ec;
  sd.assign(fd.get(), ec);
  // Ownership passes to the stream only on success; otherwise the UniqueFd keeps it.
  if (!ec) fd.release();
}

}  // namespace

LineReader::LineReader(asio::any_io_executor ex, fs::UniqueFd fd, std::size_t max_line)
    : sd_(ex), max_line_(max_line) {
  adopt_fd(sd_, std::move(fd));
}

Task<Result<std::optional<std::string>>> LineReader::next_line() {
  // scanned records how far buf_ has already been searched, so each pass searches only the newly
  // appended bytes for a line feed.
  std::size_t scanned = 0;
  for (;;) {
    if (auto nl = buf_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      co_return std::optional<std::string>(std::move(line));
    }
    scanned = buf_.size();
    // At end of stream, a trailing piece with no line feed is returned as the last line, and a
    // later call on the empty buffer yields none.
    if (eof_) {
      if (buf_.empty()) co_return std::optional<std::string>();
      co_return std::optional<std::string>(std::exchange(buf_, {}));
    }
    // The check runs before each read, so a buffered line can exceed max_line_ by up to one chunk
    // before this error is raised.
    if (buf_.size() >= max_line_) co_return errorf("A line is longer than {} bytes", max_line_);
    char chunk[16384];
    auto [ec, n] = co_await sd_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // Bytes that arrive together with an error are kept before the error is judged.
    buf_.append(chunk, n);
    if (ec == asio::error::eof) {
      eof_ = true;
    } else if (ec) {
      co_return error(ec.message());
    }
  }
}

Task<Result<std::string>> LineReader::read_all(std::size_t limit) {
  while (!eof_) {
    if (buf_.size() > limit) co_return errorf("The output is longer than {} bytes", limit);
    char chunk[16384];
    auto [ec, n] = co_await sd_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    buf_.append(chunk, n);
    if (ec == asio::error::eof) {
      eof_ = true;
    } else if (ec) {
      co_return error(ec.message());
    }
  }
  if (buf_.size() > limit) co_return errorf("The output is longer than {} bytes", limit);
  co_return std::exchange(buf_, {});
}

void LineReader::close() {
  boost::system::error_code ignored;
  sd_.close(ignored);
}

PipeWriter::PipeWriter(asio::any_io_executor ex, fs::UniqueFd fd) : sd_(ex) {
  adopt_fd(sd_, std::move(fd));
}

Task<Status> PipeWriter::write_all(std::string_view data) {
  auto [ec, n] = co_await asio::async_write(sd_, asio::buffer(data.data(), data.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return error(ec.message());
  co_return Status{};
}

void PipeWriter::close() {
  boost::system::error_code ignored;
  sd_.close(ignored);
}

}  // namespace lirn::platform::process
