/* A library that the test reaches only through lazy stubs: integer, floating-point, variadic
   and many-argument calls, so that every way of passing arguments goes through a stub. */
#include <stdarg.h>

int lazy_fixture_add(int a, int b) {
  return a + b;
}

double lazy_fixture_scale(double value, float factor, long offset) {
  return value * factor + (double)offset;
}

/* Sums `count` further int arguments and the doubles after them, alternately. */
double lazy_fixture_sum(int count, ...) {
  va_list args;
  va_start(args, count);
  double total = 0;
  for (int i = 0; i < count; ++i) {
    total += va_arg(args, int);
    total += va_arg(args, double);
  }
  va_end(args);
  return total;
}

/* More arguments than registers: the last ones travel on the caller's stack. */
long lazy_fixture_weighted(long a, long b, long c, long d, long e, long f, long g, long h,
                           double x1, double x2, double x3, double x4, double x5, double x6,
                           double x7, double x8, double x9, double x10) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h +
         (long)(x1 + 2 * x2 + 3 * x3 + 4 * x4 + 5 * x5 + 6 * x6 + 7 * x7 + 8 * x8 + 9 * x9 +
                10 * x10);
}
