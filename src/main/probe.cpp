/*
 * Answers whether a TCP connection to the start address's host can be opened at launch.
 * service_reachable derives the host and port and hands a ProbeJob, holding the sender half of a
 * OneShot, to a detached thread. It then waits on the receiver until a deadline.
 * probe_reachability resolves the host, tries each address with a non-blocking connect bounded by
 * poll, and sends one boolean. If the deadline passes first, the receiver is destroyed and the
 * late send fails, so startup waits no longer than the deadline.
 */
#include "src/main/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "src/common/spawn.h"
#include "webshell/statefile/unique_fd.h"

namespace corvale {
namespace {

// Holds either address family in sockaddr_storage, together with the length that connect needs.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// Address literals are used as they are; everything else goes to the resolver. An IPv6
// host arrives in its bracketed URL form; the brackets are dropped so it is a literal too.
std::vector<SocketAddress> resolve(std::string host, std::uint16_t port) {
  // "[::1]" becomes "::1" so inet_pton can read it as an IPv6 literal; a host with only one
  // bracket is left as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<SocketAddress> out;
  SocketAddress literal;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
  // A literal skips getaddrinfo entirely and yields exactly one address.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    literal.length = sizeof(sockaddr_in);
    out.push_back(literal);
    return out;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    literal.length = sizeof(sockaddr_in6);
    out.push_back(literal);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // A failed lookup returns an empty list, which probe_reachability counts as unreachable.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // Entries longer than the storage are skipped instead of being copied.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    out.push_back(address);
  }
  freeaddrinfo(found);
  return out;
}

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
  // Nothing is ever written to the socket, so SIGPIPE cannot arise from it here.
  webshell::UniqueFd socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  // Non-blocking mode lets connect return EINPROGRESS, so the wait can be bounded by poll.
  if (!set_blocking(socket.get(), false)) return false;
  int result =
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  // errno is saved at once because the fcntl call that follows may overwrite it.
  int connect_errno = errno;
  set_blocking(socket.get(), true);
  // A connect that completes immediately needs no wait.
  if (result == 0) return true;
  if (connect_errno != EINPROGRESS) return false;

  auto started = std::chrono::steady_clock::now();
  while (true) {
    auto elapsed = std::chrono::steady_clock::now() - started;
    // The deadline is measured from the first poll, so restarts after EINTR or an empty poll do
    // not extend it.
    if (elapsed >= timeout) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - elapsed).count();
    // The remaining time is truncated to whole milliseconds and raised to at least 1, so a
    // remainder of 0.4 ms waits 1 ms instead of polling with 0 and spinning. After that wait the
    // elapsed check returns false.
    int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
    pollfd entry{socket.get(), POLLOUT, 0};
    int ready = ::poll(&entry, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A poll that times out loops back, and the elapsed check decides whether to give up.
    if (ready == 0) continue;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (entry.revents & POLLOUT) {
      int pending = 0;
      socklen_t length = sizeof pending;
      // Some systems report a refused connect as writable with a pending error.
      if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        return false;
      }
      return true;
    }
  }
}

}  // namespace

std::optional<ProbeTarget> probe_target(const webshell::url::Url& start_url) {
  auto host = start_url.host();
  // A file address's empty host names no machine either.
  if (!host || host->empty()) return std::nullopt;
  return ProbeTarget{std::string(*host),
                     start_url.port_or_known_default().value_or(PROBE_FALLBACK_PORT)};
}

void probe_reachability(ProbeJob job) {
  bool reachable = false;
  for (const SocketAddress& address : resolve(job.host, job.port)) {
    if (try_connect(address, job.timeout)) {
      reachable = true;
      break;
    }
  }
  // Each job sends exactly once; the send returns false, and is ignored, when the waiting side has
  // already given up.
  job.answer.send(reachable);
}

bool service_reachable(const webshell::url::Url& start_url,
                       std::chrono::milliseconds connect_timeout, std::chrono::nanoseconds wait) {
  auto target = probe_target(start_url);
  if (!target) return false;
  auto [sender, receiver] = OneShot<bool>::make();
  ProbeJob job{target->host, target->port, connect_timeout, std::move(sender)};
  // The job is moved into the thread; the thread owns it until it ends.
  auto shared_job = std::make_shared<ProbeJob>(std::move(job));
  spawn_detached([shared_job] { probe_reachability(std::move(*shared_job)); });
  // With the defaults the caller waits up to 2.25 s, a quarter second longer than one 2 s connect
  // timeout, so a single quickly resolved address can finish its own timeout before the wait ends.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
  auto answer = receiver.wait_until(deadline);
  // No answer by the deadline counts as unreachable. The receiver is destroyed on return, which
  // makes any later send from the thread fail.
  return answer.value_or(false);
}

}  // namespace corvale
