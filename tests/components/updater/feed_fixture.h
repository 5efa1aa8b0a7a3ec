// A test with its own environment, a CA it trusts through SSL_CERT_FILE and a feed server.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "components/updater/update_component.h"
#include "update_test_support.h"

namespace update_test {

class FeedTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    auto ca = TestCa::create(root() / "ca");
    ASSERT_TRUE(ca) << ca.error().text;
    ca_ = *ca;
    setenv("SSL_CERT_FILE", ca_.ca_cert.c_str(), 1);
    auto server = FeedServer::start(ca_, root() / "server");
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
  }

  void TearDown() override {
    server_.reset();
    IsolatedTest::TearDown();
  }

  // A checker for running version `running` of a bundle under the test's root.
  webshell::components::UpdateChecker checker(std::vector<std::string> endpoints,
                                              const std::string& running = "0.5.1",
                                              std::string pubkey = "") {
    webshell::components::FeedSettings settings{std::move(endpoints), std::move(pubkey)};
    auto made = webshell::components::make_update_checker(
        settings, "Corvale", webshell::semver::parse(running).value(), std::chrono::seconds(5),
        root() / "apps/Corvale.app/Contents/MacOS/corvale-desktop");
    EXPECT_TRUE(made) << made.error().text;
    return made.value_or(webshell::components::UpdateChecker{});
  }

  void serve_json(const std::string& path, const webshell::Json& json, int status = 200) {
    server_->set_route(path,
                       {.status = status, .body = json.dump(), .content_type = "application/json"});
  }

  // /latest.json offering `version` for this platform: the package at `package_path` of this
  // server with its signature.
  void serve_offer(const std::string& version, const std::string& package_path,
                   const std::string& signature) {
    serve_json("/latest.json",
               {{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"darwin-aarch64-app",
                   {{"url", server_->url(package_path)}, {"signature", signature}}}}}});
  }

  // A checker of /latest.json for running version 0.5.1 from `bundle`, trusting `pubkey`.
  webshell::components::UpdateChecker bundle_checker(const fs::path& bundle,
                                                     const std::string& pubkey,
                                                     std::chrono::seconds timeout) {
    webshell::components::FeedSettings settings{{server_->url("/latest.json")}, pubkey};
    auto made = webshell::components::make_update_checker(settings, "Corvale",
                                                          webshell::semver::parse("0.5.1").value(),
                                                          timeout, bundle / "Contents/MacOS/x");
    EXPECT_TRUE(made) << made.error().text;
    return made.value_or(webshell::components::UpdateChecker{});
  }

  TestCa ca_;
  std::unique_ptr<FeedServer> server_;
};

}  // namespace update_test
