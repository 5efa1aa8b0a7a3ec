/*
 * Tests how variables set for the engine are kept apart from the environment given to child
 * processes. set_engine_environment sets a variable here and records its name, and
 * environment_for_children leaves recorded names out. A value the user already set is kept, not
 * recorded and passed on. A second call neither replaces the value nor records the name again.
 */
#include "webshell/core/engine_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace webshell {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

TEST(EngineEnvironment, SetForThisProcessButNotForChildren) {
  // Cleared first so that the call itself sets the variable; a value already present would be kept
  // and not recorded.
  unsetenv("CORVALE_TEST_ENGINE_A");
  setenv("CORVALE_TEST_USER_B", "mine", 1);
  set_engine_environment("CORVALE_TEST_ENGINE_A", "1");
  ASSERT_NE(std::getenv("CORVALE_TEST_ENGINE_A"), nullptr);
  EXPECT_STREQ(std::getenv("CORVALE_TEST_ENGINE_A"), "1");
  EXPECT_TRUE(contains(engine_environment_names(), "CORVALE_TEST_ENGINE_A"));

  std::vector<std::string> children = environment_for_children();
  EXPECT_TRUE(contains(children, "CORVALE_TEST_USER_B=mine"));
  for (const std::string& entry : children) {
    // rfind with position 0 is a prefix test: no entry may start with the variable's name followed
    // by '='.
    EXPECT_NE(entry.rfind("CORVALE_TEST_ENGINE_A=", 0), 0u) << entry;
  }
  // Everything else passes on unchanged.
  std::size_t total = 0;
  for (char** e = environ; *e != nullptr; ++e) ++total;
  // The list has one entry fewer than environ, because the engine variable is the one left out.
  EXPECT_EQ(children.size(), total - 1);
}

TEST(EngineEnvironment, AValueTheUserSetStaysAndPassesOn) {
  setenv("CORVALE_TEST_ENGINE_C", "0", 1);
  set_engine_environment("CORVALE_TEST_ENGINE_C", "1");
  EXPECT_STREQ(std::getenv("CORVALE_TEST_ENGINE_C"), "0");
  EXPECT_FALSE(contains(engine_environment_names(), "CORVALE_TEST_ENGINE_C"));
  EXPECT_TRUE(contains(environment_for_children(), "CORVALE_TEST_ENGINE_C=0"));
}

TEST(EngineEnvironment, SettingTwiceRecordsOnce) {
  unsetenv("CORVALE_TEST_ENGINE_D");
  set_engine_environment("CORVALE_TEST_ENGINE_D", "1");
  set_engine_environment("CORVALE_TEST_ENGINE_D", "2");
  EXPECT_STREQ(std::getenv("CORVALE_TEST_ENGINE_D"), "1");
  auto names = engine_environment_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "CORVALE_TEST_ENGINE_D"), 1);
}

}  // namespace
}  // namespace webshell
