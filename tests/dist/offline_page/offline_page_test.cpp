/*
 * Loads the offline page into an OfflinePageView and checks four things: the status texts, fetches
 * and timer delays it reports, the address it moves to, and what the local scheme serves.
 * LoopbackHttpServer instances stand in for the service. Each test gets a fresh temporary home
 * applied in SetUp before the view is built. The reporter script holds every 15 s retry timer, and
 * the tests step each retry chain by hand through fire_scheduled_retries and pending_retries
 * instead of waiting.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/dist/offline_page/offline_page_view.h"
#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"

namespace corvale::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Exact status texts the page must show. kStillOffline's 15s matches the 15000 ms delay asserted
// in timer_delays.
const std::string kChecking = "Checking\u2026";
const std::string kStillOffline = "Still offline. Retrying in 15s.";
const std::string kConnected = "Connected. Opening Corvale\u2026";
const std::string kNoTarget = "No server address configured.";

// Every request gets the given status with the same small HTML body. The port goes straight to
// LoopbackHttpServer; the retry test uses it to bring the service up on a port it first probed
// closed.
std::unique_ptr<LoopbackHttpServer> server_answering(int status, std::uint16_t port = 0) {
  return std::make_unique<LoopbackHttpServer>(
      [status](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.body = "<!doctype html><title>Service</title><p>service page";
        return r;
      },
      port);
}

class OfflinePageTest : public ::testing::Test {
 protected:
  TempHome home_;
  void SetUp() override { home_.apply(); }
};

// Each address must end at kNoTarget with no fetch and no timer: no target, an empty target, an
// empty first target before a valid one, a wrongly cased parameter name, a non-http scheme, an
// unparseable value, a relative path, and a javascript: address.
TEST_F(OfflinePageTest, NoUsableTargetStopsAtOnce) {
  auto service = server_answering(200);
  const std::string origin = service->origin();
  OfflinePageView page(local_policy(origin));
  const std::string base = "app://localhost/offline.html";
  const Strings addresses = {
      base,
      base + "?target=",
      base + "?target=&target=" + form_urlencode(origin + "/"),
      base + "?Target=" + form_urlencode(origin + "/"),
      offline_address("ftp://127.0.0.1:" + std::to_string(service->port()) + "/"),
      offline_address("not a url"),
      offline_address("/relative/path"),
      offline_address("javascript:alert(1)"),
  };
  // One page serves every address, so the report vectors are cleared before each load to keep
  // earlier loads out of the assertions.
  for (const std::string& address : addresses) {
    page.statuses.clear();
    page.fetches.clear();
    page.load(address);
    ASSERT_TRUE(page.wait_for_statuses(1, 10s)) << address;
    EXPECT_EQ(page.status_text(), kNoTarget) << address;
    EXPECT_TRUE(page.button_disabled()) << address;
    // Clicking the disabled button must change nothing, checked after 100 ms of main-loop time.
    page.click_button();
    spin_for(100ms);
    EXPECT_EQ(page.statuses, Strings{kNoTarget}) << address;
    EXPECT_TRUE(page.fetches.empty()) << address;
    EXPECT_TRUE(page.timer_delays.empty()) << address;
    EXPECT_EQ(page.uri(), address);
  }
  // Across all eight addresses, not one request may reach the service.
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(OfflinePageTest, RetriesWhileDownAndOpensTheServiceOnceItAnswers) {
  // Nothing listens on this port, so the first probe fails and the page schedules a retry.
  const std::uint16_t port = closed_port();
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/app/home?x=1";
  OfflinePageView page(local_policy("http://127.0.0.1:" + std::to_string(port)));
  page.load(offline_address(target));

  ASSERT_TRUE(page.wait_for_statuses(2, 10s));
  EXPECT_EQ(page.statuses, (Strings{kChecking, kStillOffline}));
  EXPECT_FALSE(page.button_disabled());
  EXPECT_EQ(page.fetches, Strings{target});
  EXPECT_EQ(page.timer_delays, std::vector<long>{15000});
  // The reporter holds the 15 s timer instead of running it, so exactly one retry waits.
  EXPECT_EQ(page.pending_retries(), 1);

  // A click probes at once and leaves the scheduled retry in place.
  page.click_button();
  ASSERT_TRUE(page.wait_for_statuses(4, 10s));
  EXPECT_EQ(page.statuses[2], "Checking\u2026 (attempt 2)");
  EXPECT_EQ(page.statuses[3], kStillOffline);
  // The click's probe failed too and asked for its own 15 s timer, so two chains now run.
  EXPECT_EQ(page.timer_delays, (std::vector<long>{15000, 15000}));
  EXPECT_EQ(page.pending_retries(), 2);

  // Both chains go on: the two due retries probe, fail, and schedule one retry each.
  page.fire_scheduled_retries();
  // Each of the two fired retries fetches once and asks for one timer: 2 + 2 = 4 fetches and 4
  // delays.
  ASSERT_TRUE(
      spin_until([&] { return page.fetches.size() == 4 && page.timer_delays.size() == 4; }, 10s));
  EXPECT_EQ(page.pending_retries(), 2);
  EXPECT_NE(std::find(page.statuses.begin(), page.statuses.end(), "Checking\u2026 (attempt 4)"),
            page.statuses.end());
  EXPECT_EQ(page.status_text(), kStillOffline);

  // The service comes up answering 500: the next retry opens it.
  auto service = server_answering(500, port);
  page.fire_scheduled_retries();
  ASSERT_TRUE(spin_until([&] { return page.uri() == target; }, 15s)) << page.uri();
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(page.view()); }, 10s));
  EXPECT_NE(std::find(page.statuses.begin(), page.statuses.end(), kConnected), page.statuses.end());
  // At least two requests: the page's probe fetch and the navigation itself.
  EXPECT_GE(service->request_count("/app/home"), 2u);  // the probe and the page

  // The offline page left no entry behind.
  EXPECT_FALSE(webkit_web_view_can_go_back(page.view()));
  // Going back must stay on the target, since there is no offline entry to return to.
  webkit_web_view_go_back(page.view());
  spin_for(300ms);
  EXPECT_EQ(page.uri(), target);
}

// Scheme and host are lowercased and dot segments resolved, so "/a/./b/../Home" becomes "/a/Home".
// The path's case is kept. A 404 still opens it.
TEST_F(OfflinePageTest, OpensTheNormalisedTargetEvenOnAnErrorStatus) {
  auto service = server_answering(404);
  const std::string port = std::to_string(service->port());
  OfflinePageView page(local_policy("http://localhost:" + port));
  page.load(offline_address("HTTP://LocalHost:" + port + "/a/./b/../Home"));
  const std::string normalised = "http://localhost:" + port + "/a/Home";
  ASSERT_TRUE(spin_until([&] { return page.uri() == normalised; }, 15s)) << page.uri();
  EXPECT_EQ(page.fetches, Strings{normalised});
  EXPECT_EQ(page.statuses, (Strings{kChecking, kConnected}));
  EXPECT_FALSE(webkit_web_view_can_go_back(page.view()));
  // Both the probe and the page load request the normalised path.
  ASSERT_TRUE(service->wait_for_requests("/a/Home", 2, 10s));
}

// The policy's connect-src names only the allowed origin. The fetch to the other origin is blocked
// before it leaves, so the page reports still offline and neither server sees a request.
TEST_F(OfflinePageTest, ContentPolicyRefusesOtherOrigins) {
  auto allowed = server_answering(200);
  auto elsewhere = server_answering(200);
  OfflinePageView page(local_policy(allowed->origin()));
  const std::string target = elsewhere->origin() + "/";
  page.load(offline_address(target));
  ASSERT_TRUE(page.wait_for_statuses(2, 10s));
  EXPECT_EQ(page.statuses, (Strings{kChecking, kStillOffline}));
  EXPECT_EQ(page.fetches, Strings{target});
  EXPECT_EQ(page.pending_retries(), 1);
  spin_for(200ms);
  EXPECT_EQ(elsewhere->requests().size(), 0u);
  EXPECT_EQ(allowed->requests().size(), 0u);
  EXPECT_EQ(page.uri(), offline_address(target));
}

TEST_F(OfflinePageTest, LocalSchemeAnswersWithTypesAndPolicies) {
  // connect-src also allows the page's own origin here, so the page can fetch its neighbours.
  OfflinePageView page(local_policy("'self'"));
  page.load("app://localhost/offline.html");
  ASSERT_TRUE(page.wait_for_statuses(1, 10s));

  // The page as the user sees it, and the policy it came with.
  EXPECT_EQ(page.eval("document.documentElement.lang"), "en");
  EXPECT_EQ(page.eval("document.title"), "Corvale");
  EXPECT_EQ(page.eval("document.querySelector('main.card h1').textContent"), "Can't reach Corvale");
  EXPECT_EQ(page.eval("document.getElementById('retry').textContent"), "Try again");
  // The style element applies only when its nonce is the one in the answer's policy.
  EXPECT_EQ(page.eval("getComputedStyle(document.body).display"), "grid");
  EXPECT_EQ(page.eval("getComputedStyle(document.querySelector('.accent')).height"), "6px");

  // For each path the script records the status and content type, then classifies the body by its
  // marker text. It also notes whether the policy carries a sha256 source and whether a style
  // nonce in the body appears in the policy.
  const std::string answers = page.call_async(R"js(
    const out = [];
    for (const path of ["/offline.html?target=x", "/offline", "/offline.js", "/", "/nothing/here",
                        "/OFFLINE.HTML", "/%2e%2e/%2e%2e/etc/passwd"]) {
      const r = await fetch(path, { cache: "no-store" });
      const body = await r.text();
      const kind = body.includes("Can't reach Corvale") ? "offline"
                 : body.includes("RETRY_MS") ? "script"
                 : body.includes("Loading Corvale") ? "placeholder" : "other";
      const policy = r.headers.get("content-security-policy");
      const nonce = body.match(/<style nonce="([0-9]+)">/);
      out.push([path, r.status, r.headers.get("content-type"), kind,
                policy !== null && policy.includes("'sha256-"),
                nonce === null ? null : policy.includes("'nonce-" + nonce[1] + "'"),
                r.headers.get("access-control-allow-origin")]);
    }
    return JSON.stringify(out);
  )js");
  // Parsing without exceptions: invalid JSON yields a discarded value, the comparison fails, and
  // the raw answers are printed.
  const auto rows = nlohmann::json::parse(answers, nullptr, false);
  // /offline.html with a query and /offline both serve the offline page with its nonce in the
  // policy. /offline.js is text/javascript without a policy. Every other path, including a case
  // variant and encoded dot segments, gets the placeholder with 200.
  const auto expected = nlohmann::json::parse(R"([
    ["/offline.html?target=x", 200, "text/html", "offline", true, true, null],
    ["/offline", 200, "text/html", "offline", true, true, null],
    ["/offline.js", 200, "text/javascript", "script", false, null, null],
    ["/", 200, "text/html", "placeholder", true, null, null],
    ["/nothing/here", 200, "text/html", "placeholder", true, null, null],
    ["/OFFLINE.HTML", 200, "text/html", "placeholder", true, null, null],
    ["/%2e%2e/%2e%2e/etc/passwd", 200, "text/html", "placeholder", true, null, null]
  ])");
  EXPECT_EQ(rows, expected) << answers;
}

}  // namespace
}  // namespace corvale::testing
