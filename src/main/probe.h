// The launch-time reachability probe: can a TCP connection to the service's host and port be
// opened at all? It runs on a detached thread so that a slow lookup or connect delays the
// start by at most PROBE_WAIT.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "src/main/oneshot.h"
#include "webshell/url/url.h"

namespace corvale {

inline constexpr std::chrono::seconds PROBE_CONNECT_TIMEOUT{2};
inline constexpr std::chrono::nanoseconds PROBE_WAIT =
    std::chrono::seconds(2) + std::chrono::nanoseconds(250'000'000);
inline constexpr std::uint16_t PROBE_FALLBACK_PORT = 443;

struct ProbeTarget {
  std::string host;  // as the address serialises it
  std::uint16_t port = 0;
};

struct ProbeJob {
  std::string host;
  std::uint16_t port = 0;
  std::chrono::milliseconds timeout{0};
  OneShot<bool>::Sender answer;
};

// The host and port the probe tests: the explicit port, else the scheme's default, else
// PROBE_FALLBACK_PORT. None when the address has no host.
std::optional<ProbeTarget> probe_target(const webshell::url::Url& start_url);

// Body of the probe thread: tries each resolved address in turn with the job's time-out and
// sends exactly one answer. Nothing is ever sent over the connections.
void probe_reachability(ProbeJob job);

// Starts the probe thread for start_url and waits at most `wait` for its answer, counted from
// just after the thread started. An address without a host is unreachable without a probe.
bool service_reachable(const webshell::url::Url& start_url,
                       std::chrono::milliseconds connect_timeout = PROBE_CONNECT_TIMEOUT,
                       std::chrono::nanoseconds wait = PROBE_WAIT);

}  // namespace corvale
