// Real TCP listeners on 127.0.0.1 for the reachability probe: one that accepts, one whose
// accept queue is full so that further connections never complete, and a closed port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace corvale::testing {

class LoopbackListener {
 public:
  // backlog 0 and fill_backlog: the queue is filled with connections nobody accepts.
  explicit LoopbackListener(int backlog = 16, bool fill_backlog = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (fill_backlog) fill();
  }
  ~LoopbackListener() {
    for (int fd : clients_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // True once a connection attempt stays pending: the queue is full.
  bool full() const { return full_; }

  // A port that was just free: nothing listens there.
  static std::uint16_t closed_port() {
    LoopbackListener gone;
    return gone.port();
  }

 private:
  void fill() {
    for (int i = 0; i < 16 && !full_; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      clients_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 200) == 0) full_ = true;
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

}  // namespace corvale::testing
