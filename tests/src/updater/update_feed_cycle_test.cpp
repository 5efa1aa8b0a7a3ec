// Whole update cycles against a real HTTPS feed on loopback, through the update component:
// what the page and standard error see when the feed offers nothing, fails, or offers a
// package whose signature is not ours. No package is ever installed here.
#include <gtest/gtest.h>

#include "components/updater/update_component.h"
#include "src/updater/update_cycle.h"
#include "src/updater/update_status.h"
#include "tests/components/updater/support/update_test_support.h"
#include "webshell/testing/double.h"

namespace corvale {
namespace {

using webshell::Json;
namespace dbl = webshell::testing;

class FeedCycleTest : public update_test::IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    // A per-test CA, feed server and signing key, all placed under the isolated root.
    auto ca = update_test::TestCa::create(root() / "ca");
    ASSERT_TRUE(ca) << ca.error().text;
    // Points SSL_CERT_FILE at the test CA's certificate, so a TLS client that reads this variable
    // can verify the loopback feed.
    setenv("SSL_CERT_FILE", ca->ca_cert.c_str(), 1);
    auto server = update_test::FeedServer::start(*ca, root() / "server");
    ASSERT_TRUE(server) << server.error().text;
    server_ = std::move(*server);
    auto key = update_test::SigningKey::generate(root() / "key");
    ASSERT_TRUE(key) << key.error().text;
    key_ = *key;

    webshell::ApplicationBuilder builder;
    builder.add_component(webshell::components::update_component());
    builder.register_state(UpdateState{});
    webshell::AppContext context;
    context.package_identity.display_name = "Corvale";
    // The running version, 0.5.1, is what each manifest version is compared against.
    context.package_identity.version = webshell::semver::parse("0.5.1").value();
    // One endpoint on the loopback server, plus the public key of key_, the key whose signatures
    // the updater is given.
    context.config.plugin_settings["updater"] = {
        {"endpoints", {server_->url("/storage/v1/object/public/desktop-releases/latest.json")}},
        {"pubkey", key_.pubkey_base64}};
    auto app = webshell::build_application(std::move(builder), std::move(context),
                                           webshell::testing::make_backend());
    ASSERT_TRUE(app) << app.error().text;
    app_.emplace(std::move(*app));
  }
  void TearDown() override {
    // Tears down in the reverse of setup order: the application goes before the server it was
    // pointed at.
    app_.reset();
    server_.reset();
    IsolatedTest::TearDown();
  }
  void serve_manifest(const Json& manifest, int status = 200) {
    // Replaces the manifest route, so each step of a test can serve a different feed.
    server_->set_route(
        "/storage/v1/object/public/desktop-releases/latest.json",
        {.status = status, .body = manifest.dump(), .content_type = "application/json"});
  }
  // Runs one cycle; answers the status events it sent and what it wrote to stderr.
  std::pair<std::vector<std::string>, std::string> cycle() {
    // Events pile up on one application across cycles; counting them first keeps only this
    // cycle's.
    std::size_t before = dbl::emitted_events(app_->handle()).size();
    ::testing::internal::CaptureStderr();
    run_update_check(app_->handle());
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> sent;
    auto events = dbl::emitted_events(app_->handle());
    for (std::size_t i = before; i < events.size(); ++i) sent.push_back(events[i].payload_json);
    return {sent, err};
  }

  std::unique_ptr<update_test::FeedServer> server_;
  update_test::SigningKey key_;
  std::optional<webshell::Application> app_;
};

TEST_F(FeedCycleTest, NothingNewerFailedFeedAndForeignSignature) {
  // v0.5.1 equals the running version, so the cycle ends in Idle with nothing written to stderr.
  serve_manifest(
      {{"version", "v0.5.1"},
       {"platforms",
        {{"darwin-aarch64", {{"url", "https://127.0.0.1:1/x"}, {"signature", "c2ln"}}}}}});
  auto [quiet, quiet_err] = cycle();
  EXPECT_EQ(quiet, (std::vector<std::string>{R"({"status":"checking"})", R"({"status":"idle"})"}));
  EXPECT_EQ(quiet_err, "");

  // A 500 answer makes the check fail: one line is logged and the status goes back to Idle, not
  // Error.
  serve_manifest(Json::object(), 500);
  auto [failed, failed_err] = cycle();
  EXPECT_EQ(failed, (std::vector<std::string>{R"({"status":"checking"})", R"({"status":"idle"})"}));
  EXPECT_EQ(
      failed_err,
      "[corvale] update check failed: Could not fetch a valid release JSON from the remote\n");

  // A package signed with another key: downloaded, refused, never unpacked.
  auto other = update_test::SigningKey::generate(root() / "other-key");
  ASSERT_TRUE(other) << other.error().text;
  // The body is not an archive at all, so the Error below comes from the signature check before
  // any unpacking could happen.
  std::string package = "not even an archive";
  std::vector<std::uint8_t> bytes(package.begin(), package.end());
  // Signed with other instead of key_, so the signature is well formed but made with the wrong
  // key.
  auto signature = update_test::sign_bytes(*other, bytes, root() / "sign");
  ASSERT_TRUE(signature) << signature.error().text;
  server_->set_route("/pkg.tar.gz", {.body = package});
  serve_manifest({{"version", "0.6.0"},
                  {"platforms",
                   {{"darwin-aarch64-app",
                     {{"url", server_->url("/pkg.tar.gz")}, {"signature", *signature}}}}}});
  auto [refused, refused_err] = cycle();
  EXPECT_EQ(refused, (std::vector<std::string>{R"({"status":"checking"})",
                                               R"({"status":"downloading","version":"0.6.0"})",
                                               R"({"status":"error","version":"0.6.0"})"}));
  EXPECT_EQ(refused_err,
            "[corvale] update 0.6.0 failed: The signature was created with a different key than "
            "the one provided\n");
}

}  // namespace
}  // namespace corvale
