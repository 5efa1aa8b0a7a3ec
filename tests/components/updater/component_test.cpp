// The component inside an application on the test double, and one whole update against the
// feed server: check, download, verify, install.
#include <unistd.h>

#include <string>

#include "feed_fixture.h"
#include "webshell/core/app.h"
#include "webshell/testing/double.h"

namespace update_test {
namespace {

using webshell::Json;
namespace upd = webshell::components;

// Builds through build_application with the double's backend, so the display name, the version
// 0.5.1 and the "updater" plugin settings come from this context. Null settings leave the plugin
// settings unset.
Result<webshell::Application> build_app(Json settings) {
  webshell::ApplicationBuilder builder;
  builder.add_component(upd::update_component());
  webshell::AppContext context;
  context.package_identity.display_name = "Corvale";
  context.package_identity.version = webshell::semver::parse("0.5.1").value();
  if (!settings.is_null()) context.config.plugin_settings["updater"] = std::move(settings);
  return webshell::build_application(std::move(builder), std::move(context),
                                     webshell::testing::make_backend());
}

TEST(UpdateComponent, CheckerFromTheApplication) {
  auto app = build_app({{"endpoints", {"https://127.0.0.1:9/latest.json"}}, {"pubkey", "a2V5"}});
  ASSERT_TRUE(app) << app.error().text;
  // The checker reads endpoints, pubkey, app name and running version from the application. The
  // timeout is passed through unchanged.
  auto checker = upd::make_update_checker(app->handle(), std::chrono::seconds(30));
  ASSERT_TRUE(checker) << checker.error().text;
  EXPECT_EQ(checker->settings.endpoints,
            std::vector<std::string>{"https://127.0.0.1:9/latest.json"});
  EXPECT_EQ(checker->settings.pubkey, "a2V5");
  EXPECT_EQ(checker->app_name, "Corvale");
  EXPECT_EQ(webshell::semver::to_string(checker->running), "0.5.1");
  EXPECT_EQ(checker->timeout, std::chrono::seconds(30));
  // This test binary lies in no bundle: its own directory is the install location.
  EXPECT_EQ(checker->install_location, fs::read_symlink("/proc/self/exe").parent_path());

  // An empty endpoint list lets the application build, but fails checker creation with the quoted
  // text.
  auto none = build_app({{"endpoints", Json::array()}, {"pubkey", "a2V5"}});
  ASSERT_TRUE(none);
  auto failed = upd::make_update_checker(none->handle(), std::chrono::seconds(30));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Updater does not have any endpoints set.");
}

// invoke returns false for "check", meaning the updater offers no command to pages.
TEST(UpdateComponent, GrantsNoPageCommands) {
  auto component = upd::update_component();
  EXPECT_EQ(component.name, "updater");
  webshell::CommandCall call;
  call.name = "plugin:updater|check";
  call.component = "updater";
  call.command = "check";
  ASSERT_TRUE(component.invoke);
  EXPECT_FALSE(component.invoke(call));
}

using WholeUpdate = FeedTest;

// For each of the two signature forms, the 0.6.0 package is signed, served and offered. It is then
// checked, downloaded (where the signature is verified) and installed over the 0.5.1 bundle.
// Afterwards the old bundle is rebuilt, so the second form starts from the same state.
TEST_F(WholeUpdate, CheckDownloadVerifyInstall) {
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  auto bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(make_app_bundle(root() / "build", "Corvale.app", "0.6.0"));
  auto package = pack_tar_gz(root() / "build", "Corvale.app");
  ASSERT_TRUE(package);
  for (SignatureKind kind : {SignatureKind::kLegacy, SignatureKind::kPrehashed}) {
    auto signature = sign_bytes(*key, *package, root(), kind);
    ASSERT_TRUE(signature);
    // The route is set again on every pass with the same body, while serve_offer publishes the
    // version, path and the new signature.
    server_->set_route("/Corvale.app.tar.gz",
                       {.body = std::string(package->begin(), package->end())});
    serve_offer("v0.6.0", "/Corvale.app.tar.gz", *signature);
    auto checker = bundle_checker(*bundle, key->pubkey_base64, std::chrono::seconds(5));
    EXPECT_EQ(checker.install_location, *bundle);
    auto found = upd::check_for_update(checker);
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_TRUE(found->has_value());
    // found holds two levels: the outer level is whether the check succeeded, the inner one
    // whether a newer version was offered.
    upd::AvailableUpdate update = **found;
    EXPECT_EQ(update.version, "0.6.0");
    EXPECT_EQ(update.notes, "Fixes");
    EXPECT_EQ(update.pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(update.settings.pubkey, key->pubkey_base64);
    // Gives the download more time than the five-second check timeout.
    update.timeout = std::chrono::seconds(600);
    auto downloaded = upd::download_update(update);
    ASSERT_TRUE(downloaded) << downloaded.error().text;
    auto installed = upd::install_update(update, *downloaded);
    ASSERT_TRUE(installed) << installed.error().text;
    auto exe = read_file(*bundle / "Contents/MacOS/x");
    ASSERT_TRUE(exe);
    EXPECT_EQ(std::string(exe->begin(), exe->end()), "#!/bin/sh\necho 0.6.0\n");
    // Put the old version back for the next signature form.
    fs::remove_all(*bundle);
    ASSERT_TRUE(make_app_bundle(root() / "apps", "Corvale.app", "0.5.1"));
  }
}

// The offer says 99.0.0 but the package holds 0.5.0. The signature is valid, so the download
// succeeds. The install compares the package's own version with the offer and refuses, leaving the
// 0.5.1 bundle untouched.
TEST_F(WholeUpdate, PackageOfAnotherVersionThanOfferedIsRefused) {
  // A validly signed older package, announced as a newer version.
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  auto bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(make_app_bundle(root() / "build", "Corvale.app", "0.5.0"));
  auto package = pack_tar_gz(root() / "build", "Corvale.app");
  ASSERT_TRUE(package);
  auto signature = sign_bytes(*key, *package, root());
  ASSERT_TRUE(signature);
  server_->set_route("/old.tar.gz", {.body = std::string(package->begin(), package->end())});
  serve_offer("99.0.0", "/old.tar.gz", *signature);
  auto found =
      upd::check_for_update(bundle_checker(*bundle, key->pubkey_base64, std::chrono::seconds(5)));
  ASSERT_TRUE(found && found->has_value());
  auto downloaded = upd::download_update(**found);
  ASSERT_TRUE(downloaded) << downloaded.error().text;  // the signature is good
  auto installed = upd::install_update(**found, *downloaded);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "the update package holds version 0.5.0, not the offered 99.0.0");
  { auto released = std::move(*downloaded); }
  auto exe = read_file(*bundle / "Contents/MacOS/x");
  ASSERT_TRUE(exe);
  EXPECT_EQ(std::string(exe->begin(), exe->end()), "#!/bin/sh\necho 0.5.1\n");
  auto plist = read_file(*bundle / "Contents/Info.plist");
  ASSERT_TRUE(plist);
  EXPECT_EQ(std::string(plist->begin(), plist->end()), info_plist("x", "0.5.1"));
  // Exactly one entry under apps means the refused install left nothing beside the original
  // bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "apps"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace update_test
