// The test configuration: loopback service and feed, the test key.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "context/app_context.h"
#include "webshell/acl/page_origin.h"

namespace {

// The test build must carry its loopback service in the content policy, its own feed address and
// the test public key, and must grant desktop_update_status for the service root and everything
// beneath it, in that order.
TEST(ContextTestBuild, ValuesDeriveFromTheLoopbackService) {
  const auto ctx = corvale::build_app_context(corvale::embedded_asset_table());
  EXPECT_NE(ctx.config.content_policy->find("; connect-src " CORVALE_TEST_SERVICE_URL ";"),
            std::string::npos);
  const auto& feed = ctx.config.plugin_settings.at("updater");
  EXPECT_EQ(feed["endpoints"][0], CORVALE_TEST_UPDATE_ENDPOINT);

  std::ifstream in(TEST_PUBKEY_FILE);
  std::string key(std::istreambuf_iterator<char>(in), {});
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(feed["pubkey"], key);

  const auto& grants = ctx.access_policy->allowed.at("desktop_update_status");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].origin.url_pattern_text, CORVALE_TEST_SERVICE_URL);
  EXPECT_EQ(grants[1].origin.url_pattern_text, CORVALE_TEST_SERVICE_URL "/**");
}

TEST(ContextTestBuild, LoopbackServicePagesAreAdmitted) {
  const auto ctx = corvale::build_app_context(corvale::embedded_asset_table());
  auto page = [](const char* text) {
    return webshell::acl::PageOrigin{webshell::acl::PageOrigin::Kind::kRemote,
                                     *webshell::url::parse(text)};
  };
  const auto& policy = *ctx.access_policy;
  // A page under the test service is admitted even with a path, query and fragment.
  EXPECT_TRUE(webshell::acl::check_command_access(policy, "desktop_update_status", "main", "main",
                                                  page(CORVALE_TEST_SERVICE_URL "/app?x#y")));
  EXPECT_FALSE(webshell::acl::check_command_access(policy, "desktop_update_status", "main", "main",
                                                   page("http://127.0.0.1:47381/")));
  EXPECT_FALSE(webshell::acl::check_command_access(policy, "desktop_update_status", "main", "main",
                                                   page("https://corvale.cloud/")));
}

}  // namespace
