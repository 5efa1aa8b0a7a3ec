// Handles to the application: a weak one names it without keeping it alive.
#include <gtest/gtest.h>

#include <optional>

#include "webshell/core/app.h"
#include "webshell/testing/double.h"

namespace {

TEST(WeakApplicationHandle, NamesTheApplicationOnlyWhileItExists) {
  webshell::WeakApplicationHandle weak;
  EXPECT_FALSE(weak.lock().valid());
  {
    auto app = webshell::testing::build_test_application(webshell::ApplicationBuilder());
    ASSERT_TRUE(app.has_value());
    weak = webshell::WeakApplicationHandle(app->handle());
    webshell::ApplicationHandle strong = weak.lock();
    ASSERT_TRUE(strong.valid());
    EXPECT_EQ(&webshell::app_context(strong), &webshell::app_context(app->handle()));
  }
  EXPECT_FALSE(weak.lock().valid());
}

}  // namespace
