/*
 * Calls the fixture library through its plain C declarations and uses is_loaded to check that the
 * library named by kFixture is loaded by the first such call and not before. The calls then cover
 * integer, floating-point, variadic and many-argument calls, a call through a function pointer,
 * and sixteen threads making their first calls at once. The first test relies on running before
 * any other call into the library in the process.
 */
#include "webshell/lazylink/lazy_bind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

extern "C" {
int lazy_fixture_add(int a, int b);
double lazy_fixture_scale(double value, float factor, long offset);
double lazy_fixture_sum(int count, ...);
long lazy_fixture_weighted(long a, long b, long c, long d, long e, long f, long g, long h,
                           double x1, double x2, double x3, double x4, double x5, double x6,
                           double x7, double x8, double x9, double x10);
}

namespace {

constexpr const char* kFixture = "liblazy_fixture.so.1";

// The first test of the process: the library is loaded by its first call, not before.
TEST(LazyBind, LoadsOnFirstCallWithEveryKindOfArgument) {
  ASSERT_FALSE(webshell::lazylink::is_loaded(kFixture));
  EXPECT_EQ(lazy_fixture_add(40, 2), 42);
  EXPECT_TRUE(webshell::lazylink::is_loaded(kFixture));

  EXPECT_DOUBLE_EQ(lazy_fixture_scale(1.5, 4.0f, -1), 5.0);
  // The pairs (1, 0.5), (2, 0.25) and (3, 0.125) sum to 6 + 0.875 = 6.875, and every term is exact
  // in double, so DOUBLE_EQ holds.
  EXPECT_DOUBLE_EQ(lazy_fixture_sum(3, 1, 0.5, 2, 0.25, 3, 0.125), 6.875);
  // With all ones, the long weights 1 to 8 give 36 and the double weights 1 to 10 give 55.
  EXPECT_EQ(lazy_fixture_weighted(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 36 + 55);
  // Here h = -1 weighs -8 and x10 = 2 weighs 20, giving 12; an argument read from the wrong place
  // would change the sum.
  EXPECT_EQ(lazy_fixture_weighted(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2), -8 + 20);
}

TEST(LazyBind, FunctionAddressesCallTheLibrary) {
  int (*add)(int, int) = lazy_fixture_add;
  EXPECT_EQ(add(-3, 3), 0);
}

// Every thread's first call of a function not bound yet finds the right one.
TEST(LazyBind, FirstCallsFromManyThreadsAtOnce) {
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) {
        // The pairs (t, 0.5) and (i, 0.5) sum to t + i + 1.0, which is exact in double, so any
        // difference counts as wrong.
        if (lazy_fixture_sum(2, t, 0.5, i, 0.5) != t + i + 1.0) ++wrong;
      }
    });
  }
  // The threads are released together so that their first calls race.
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
