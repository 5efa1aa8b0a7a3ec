// An in-process application on the real WebKitGTK backend, with its own temporary home, a
// loopback service and a test component "test" whose commands the access policy grants to
// that service.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"
#include "webshell/core/app.h"

namespace corvale::testing {

using namespace std::chrono_literals;

// The result of a page function: the JSON text of its (awaited) value, or the exception text.
struct PageAnswer {
  std::optional<std::string> json;
  std::string error;
};

// Runs an async function body in the page's main world and waits (bounded) for its value.
PageAnswer call_page(WebKitWebView* view, const std::string& body,
                     std::chrono::milliseconds timeout = 10s);

// The commands the test component answers: echo (its arguments), fail ("boom"), later (its
// arguments, from another thread after a moment). Everything else: not handled.
webshell::Component test_component(std::shared_ptr<std::atomic<int>> calls);

// Grants each command to pages of the origin in every window.
std::shared_ptr<webshell::acl::CommandAccessPolicy> grant_policy(
    const std::vector<std::string>& commands, const std::string& origin);

// Ends a run that a fault would leave hanging, with exit code 99 and a test failure; it goes
// with the run, so that it cannot fire in a later test's run.
class RunDeadline {
 public:
  RunDeadline() = default;
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;
  // The bound gets the tests' load allowance.
  void start(const webshell::ApplicationHandle& app, std::chrono::milliseconds bound);

 private:
  guint source_ = 0;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest();
  ~ShellTest() override;

  // The service: "/" and any other path answer `page_html` unless a handler is set.
  LoopbackHttpServer& server() { return *server_; }
  std::string service(const std::string& path = "/") const { return server_->origin() + path; }

  webshell::AppContext make_context(const std::vector<std::string>& granted) const;
  // Builds the application with the test component (plus `extra`) and the policy.
  webshell::Application build(webshell::ApplicationBuilder builder = {},
                              std::vector<std::string> granted = kDefaultGrants);
  // A window on the address, waiting until the page finished loading.
  webshell::WebWindow open_window(const webshell::Application& app, const std::string& label,
                                  const std::string& address);
  WebKitWebView* view_of(const webshell::WebWindow& window) const;

  static const std::vector<std::string> kDefaultGrants;
  TempHome home_;
  std::unique_ptr<LoopbackHttpServer> server_;
  std::shared_ptr<std::atomic<int>> component_calls_ = std::make_shared<std::atomic<int>>(0);
};

webshell::url::Url parse_or_die(const std::string& text);

}  // namespace corvale::testing
