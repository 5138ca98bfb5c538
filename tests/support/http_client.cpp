#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "common/text.hpp"

namespace norvel::testing {

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name))
      return value;
  }
  return std::nullopt;
}

std::vector<std::string> HTTPResponse::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name))
      values.push_back(value);
  }
  return values;
}

Connection::Connection(uint16_t port, std::string host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

void Connection::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0)
    return false;
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0)
    return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(remaining.count())) <= 0)
    return false;
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0)
    return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> Connection::line(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return text;
    }
    if (!fill(deadline))
      return std::nullopt;
  }
}

std::optional<std::string> Connection::exactly(size_t count,
                                               std::chrono::steady_clock::time_point deadline) {
  while (buffer_.size() < count) {
    if (!fill(deadline))
      return std::nullopt;
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return bytes;
}

std::optional<HTTPResponse> Connection::readHead(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  HTTPResponse response;
  while (true) {
    auto status = line(deadline);
    if (!status)
      return std::nullopt;
    if (status->size() < 12 || !status->starts_with("HTTP/1."))
      return std::nullopt;
    response.status = std::stoi(status->substr(9, 3));
    response.headers.clear();
    while (true) {
      auto field = line(deadline);
      if (!field)
        return std::nullopt;
      if (field->empty())
        break;
      const size_t colon = field->find(':');
      response.headers.emplace_back(field->substr(0, colon), trimmed(field->substr(colon + 1)));
    }
    if (response.status >= 200)
      return response;  // 1xx heads are followed by the real one
  }
}

std::optional<std::string> Connection::readChunk(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A chunk is taken only once it is whole: a large one still arriving when the time is up stays
  // buffered for the next call instead of being cut in two.
  while (true) {
    const size_t sizeEnd = buffer_.find("\r\n");
    if (sizeEnd != std::string::npos) {
      const size_t length = std::stoul(buffer_.substr(0, sizeEnd), nullptr, 16);
      const size_t whole = sizeEnd + 2 + length + 2;
      if (buffer_.size() >= whole) {
        std::string data = buffer_.substr(sizeEnd + 2, length);
        buffer_.erase(0, whole);
        if (length == 0)
          return std::nullopt;
        return data;
      }
    }
    if (!fill(deadline))
      return std::nullopt;
  }
}

std::optional<HTTPResponse> Connection::read(std::chrono::milliseconds timeout, bool headRequest) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto response = readHead(timeout);
  if (!response)
    return std::nullopt;
  if (headRequest || response->status == 204 || response->status == 304)
    return response;
  if (const auto length = response->header("Content-Length")) {
    auto body = exactly(std::stoul(*length), deadline);
    if (!body)
      return std::nullopt;
    response->body = std::move(*body);
  } else if (response->header("Transfer-Encoding")) {
    while (auto chunk = readChunk(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      response->body += *chunk;
    }
  } else {
    while (fill(deadline)) {
    }
    response->body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

bool Connection::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) > 0) {
      char byte;
      const ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n <= 0)
        return true;
      buffer_.push_back(byte);
    }
  }
  return false;
}

HTTPResponse request(uint16_t port, std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view body) {
  Connection connection(port);
  std::string message =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers)
    message += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT") {
    message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  message += "Connection: close\r\n\r\n";
  message += body;
  connection.send(message);
  // As long as the server's own deadline under test (tests/support/process.cpp): a sanitizer
  // build on a loaded machine answers a burst of password checks slowly, but it answers.
  auto response = connection.read(std::chrono::seconds(120), method == "HEAD");
  if (!response)
    throw std::runtime_error("no response to " + std::string(method) + " " + std::string(target));
  return *response;
}

namespace {

bool bindsOnLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

uint16_t freePort() {
  // Below the kernel's ephemeral range (32768 and up), so no outgoing connection of a test
  // running beside this one takes it, and chosen at random, so two tests starting servers at
  // the same moment do not pick the same one.
  std::random_device random;
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(random));
    if (bindsOnLoopback(port))
      return port;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace norvel::testing
