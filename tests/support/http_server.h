// A real HTTP server on 127.0.0.1, serving from a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale::testing {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;  // without "?"; empty when none
    std::map<std::string, std::string> headers;
  };
  struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Handler = std::function<Response(const Request&)>;

  // Serves every request with the handler (called on the server's thread). Port 0 picks a
  // free port. Aborts the test process when the port cannot be bound.
  explicit LoopbackHttpServer(Handler handler, std::uint16_t port = 0);
  // A server that answers every path with 200 and this HTML body.
  static std::unique_ptr<LoopbackHttpServer> serving_html(std::string body, std::uint16_t port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  std::vector<Request> requests() const;
  std::size_t request_count(std::string_view path) const;
  // Waits until at least n requests for the path have arrived, at most the timeout.
  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds timeout) const;
  // Replaces the handler (thread-safe).
  void set_handler(Handler handler);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until nothing holds the TCP port on 127.0.0.1 (a program left by an earlier test may
// still have it), at most the timeout; answers whether it became free.
bool wait_for_free_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace corvale::testing
