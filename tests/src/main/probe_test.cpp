/*
 * Checks the reachability probe. probe_target maps an address to a host and port, or to nothing
 * when there is no host. probe_reachability runs on a thread and delivers one bool through a
 * OneShot sender. service_reachable combines the two under a connect timeout and an overall wait.
 * A receiver that stops waiting leaves the probe running detached, and the probe's later send is
 * dropped. Loopback listeners supply the accepting, refusing and never-completing cases.
 */
#include "src/main/probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/src/main/loopback_listeners.h"
#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

using Clock = std::chrono::steady_clock;
using testing::parse_url;

// Runs the probe on its own thread and waits for its one answer.
std::optional<bool> probe(std::string host, std::uint16_t port, std::chrono::milliseconds timeout) {
  // The sender moves into the job, so the probe thread owns it and answers through it once.
  auto [sender, receiver] = OneShot<bool>::make();
  std::thread thread(probe_reachability,
                     ProbeJob{std::move(host), port, timeout, std::move(sender)});
  // The wait runs 5 s past the timeout, so a stuck probe yields nullopt rather than hanging the
  // test. The join keeps the thread from outliving its listener.
  auto answer = receiver.wait_until(Clock::now() + timeout + std::chrono::seconds(5));
  thread.join();
  return answer;
}

TEST(ShellProbe, TargetPortRules) {
  struct Case {
    const char* url;
    std::optional<std::pair<const char*, std::uint16_t>> target;
  };
  // An explicit port wins. Otherwise http gives 80, https and wss give 443, ftp gives 21, and
  // unknown schemes give PROBE_FALLBACK_PORT. An IPv6 host keeps its brackets, and addresses
  // without a host give nullopt.
  const Case cases[] = {
      {"http://127.0.0.1:47380/x", {{"127.0.0.1", 47380}}},
      {"http://corvale.cloud/", {{"corvale.cloud", 80}}},
      {"https://corvale.cloud/", {{"corvale.cloud", 443}}},
      {"https://corvale.cloud:8443/", {{"corvale.cloud", 8443}}},
      {"wss://corvale.cloud/", {{"corvale.cloud", 443}}},
      {"ftp://corvale.cloud/", {{"corvale.cloud", 21}}},
      {"foo://corvale.cloud/", {{"corvale.cloud", PROBE_FALLBACK_PORT}}},
      {"foo://corvale.cloud:7/", {{"corvale.cloud", 7}}},
      {"http://[::1]:8080/", {{"[::1]", 8080}}},
      {"mailto:a@corvale.cloud", std::nullopt},
      {"file:///tmp/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = probe_target(parse_url(c.url));
    ASSERT_EQ(target.has_value(), c.target.has_value()) << c.url;
    if (!target) continue;
    EXPECT_EQ(target->host, c.target->first) << c.url;
    EXPECT_EQ(target->port, c.target->second) << c.url;
  }
}

TEST(ShellProbe, ListeningPortIsReachable) {
  testing::LoopbackListener listener;
  EXPECT_EQ(probe("127.0.0.1", listener.port(), std::chrono::seconds(2)), true);
  // The name "localhost" is resolved as well as the literal address.
  EXPECT_EQ(probe("localhost", listener.port(), std::chrono::seconds(2)), true);
}

TEST(ShellProbe, ClosedPortIsUnreachableAtOnce) {
  auto started = Clock::now();
  // The 10 s timeout against the 5 s bound tells an immediate refusal apart from a timeout.
  EXPECT_EQ(probe("127.0.0.1", testing::LoopbackListener::closed_port(), std::chrono::seconds(10)),
            false);
  // Refused, not timed out.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST(ShellProbe, ConnectionThatNeverCompletesTimesOut) {
  testing::LoopbackListener listener(0, true);
  ASSERT_TRUE(listener.full());
  auto started = Clock::now();
  EXPECT_EQ(probe("127.0.0.1", listener.port(), std::chrono::milliseconds(300)), false);
  // The attempt hangs for the whole 300 ms before answering false.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
}

TEST(ShellProbe, ServiceReachableAnswersFromTheProbe) {
  testing::LoopbackListener listening;
  // The default timeouts are used here.
  EXPECT_TRUE(service_reachable(parse_url("http://127.0.0.1:" + std::to_string(listening.port()))));
  EXPECT_TRUE(service_reachable(parse_url("http://localhost:" + std::to_string(listening.port()))));
  EXPECT_FALSE(service_reachable(
      parse_url("http://127.0.0.1:" + std::to_string(testing::LoopbackListener::closed_port()))));
  // No host: unreachable without a probe.
  EXPECT_FALSE(service_reachable(parse_url("mailto:a@b")));
}

TEST(ShellProbe, HangingConnectEndsWithTheConnectTimeout) {
  testing::LoopbackListener full(0, true);
  ASSERT_TRUE(full.full());
  auto started = Clock::now();
  EXPECT_FALSE(service_reachable(parse_url("http://127.0.0.1:" + std::to_string(full.port()))));
  auto waited = Clock::now() - started;
  // A silent connect runs the full connect timeout but still ends within PROBE_WAIT plus slack.
  EXPECT_GE(waited, PROBE_CONNECT_TIMEOUT);
  EXPECT_LT(waited, PROBE_WAIT + std::chrono::seconds(3));
}

TEST(ShellProbe, DeadlineWinsAndTheLateAnswerIsDropped) {
  testing::LoopbackListener full(0, true);
  ASSERT_TRUE(full.full());
  auto address = parse_url("http://127.0.0.1:" + std::to_string(full.port()));
  auto started = Clock::now();
  // The attempt outlives the wait, as when a lookup yields several silent addresses.
  EXPECT_FALSE(
      service_reachable(address, std::chrono::milliseconds(1500), std::chrono::milliseconds(400)));
  auto waited = Clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(1400));  // not the attempt's 1.5 s
  // Let the detached probe give its late answer to nobody while the listener still exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
}

TEST(ShellProbe, OneShotLateSendIsDropped) {
  auto [sender, receiver] = OneShot<bool>::make();
  EXPECT_EQ(receiver.wait_until(Clock::now() + std::chrono::milliseconds(10)), std::nullopt);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(true));

  auto [sender2, receiver2] = OneShot<bool>::make();
  { auto gone = std::move(sender2); }  // closed without an answer: no wait
  auto started = Clock::now();
  EXPECT_EQ(receiver2.wait_until(Clock::now() + std::chrono::seconds(5)), std::nullopt);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace corvale
