/*
 * Checks startup helpers. start_address_text picks the start address from a given text or the
 * default. run_on_context_thread runs work on a named thread with a large stack and reports
 * finishing or failing. webshell::utf8::repair does lossy UTF-8 repair.
 */
#include "src/main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "webshell/base/utf8.h"

namespace corvale {
namespace {

TEST(ShellStartup, StartAddressRule) {
  const char* def = "https://corvale.cloud";
  // A null text gives the default. Any other text is kept byte for byte, empty and surrounding
  // spaces included, unless it is not valid UTF-8.
  EXPECT_EQ(start_address_text(nullptr, def), def);
  EXPECT_EQ(start_address_text("", def), "");  // set but empty: used, and then fails to parse
  EXPECT_EQ(start_address_text("http://127.0.0.1:9/x", def), "http://127.0.0.1:9/x");
  EXPECT_EQ(start_address_text("  https://a.example  ", def), "  https://a.example  ");
  EXPECT_EQ(start_address_text("https://a.example/\xFF", def), def);  // not UTF-8
  EXPECT_EQ(start_address_text("https://a.example/\xC3\xA9", def), "https://a.example/\xC3\xA9");
}

TEST(ShellStartup, ContextThreadHasTheBigStackAndAName) {
  std::size_t stack = 0;
  std::string name;
  // The lambda reads its own thread's stack size and name.
  auto outcome = run_on_context_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Sixteen bytes is the Linux limit for a thread name, terminator included.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    // Deep enough to overflow a small default stack.
    volatile char big[6 * 1024 * 1024];
    // Touching both ends of the 6 MiB array makes the whole array live on this thread's stack.
    big[0] = 1;
    big[sizeof big - 1] = 2;
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ContextThreadOutcome::kFinished);
  EXPECT_GE(stack, CONTEXT_THREAD_STACK);
  EXPECT_EQ(name, kContextThreadName);
}

TEST(ShellStartup, ContextThreadFailureIsReported) {
  ::testing::internal::CaptureStderr();
  // An exception inside the work gives kFailed rather than no outcome, and its message reaches
  // standard error.
  auto outcome = run_on_context_thread([] { throw std::runtime_error("bad version text"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ContextThreadOutcome::kFailed);
  EXPECT_NE(err.find("bad version text"), std::string::npos);
}

TEST(ShellUtf8, LossyReplacesMaximalSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte: one subpart
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // truncated 4-byte: one subpart
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  // Each maximal invalid subpart becomes one replacement sequence. is_valid is true exactly when
  // repair changes nothing.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(webshell::utf8::repair(in), out);
    EXPECT_EQ(webshell::utf8::is_valid(in), in == out);
  }
}

}  // namespace
}  // namespace corvale
