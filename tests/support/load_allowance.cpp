/*
 * Scales condition timeouts by a factor that is read from the environment once per process.
 */
#include "tests/support/load_allowance.h"

#include <cstdlib>
#include <string>

namespace corvale::testing {
namespace {

long factor_from_environment() {
  const char* text = std::getenv("CORVALE_TEST_WAIT_FACTOR");
  if (text == nullptr || *text == '\0') return 4;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Trailing text such as "3x", or a value outside 1..100, falls back to the default of 4.
  if (*end != '\0' || value < 1 || value > 100) return 4;
  return value;
}

}  // namespace

std::chrono::milliseconds with_load_allowance(std::chrono::milliseconds timeout) {
  static const long factor = factor_from_environment();
  return timeout * factor;
}

}  // namespace corvale::testing
