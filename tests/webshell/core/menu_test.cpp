/*
 * Tests parse_accelerator on texts it accepts, which yield the primary modifier, an optional Shift
 * and the key as written, with modifier words read in any case. It also tests texts it cannot
 * read, which yield no value.
 */
#include <gtest/gtest.h>

#include "webshell/core/menu.h"

namespace webshell {
namespace {

TEST(Accelerator, ParsesTheMenuAccelerators) {
  struct Case {
    const char* text;
    bool primary, shift;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+R", true, false, "R"},       {"CmdOrCtrl+[", true, false, "["},
      {"CmdOrCtrl+]", true, false, "]"},       {"CmdOrCtrl+Shift+H", true, true, "H"},
      {"CmdOrCtrl+0", true, false, "0"},       {"CmdOrCtrl+=", true, false, "="},
      {"CmdOrCtrl+-", true, false, "-"},       {"cmdorctrl+shift+f11", true, true, "f11"},
      {"CmdOrCtrl+Plus", true, false, "Plus"},
  };
  for (const Case& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc.has_value()) << c.text;
    EXPECT_EQ(acc->primary, c.primary) << c.text;
    EXPECT_EQ(acc->shift, c.shift) << c.text;
    // The key keeps the case it was written in, so "cmdorctrl+shift+f11" yields "f11".
    EXPECT_EQ(acc->key, c.key) << c.text;
  }
}

TEST(Accelerator, RefusesTextItCannotRead) {
  for (const char* text :
       {"", "CmdOrCtrl+", "Hyper+R", "CmdOrCtrl+Banana", "+", "Ctrl+ ", "CmdOrCtrl++"}) {
    EXPECT_FALSE(parse_accelerator(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace webshell
