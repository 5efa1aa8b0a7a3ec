// Prints whether the running executable lies in an application bundle: "1" or "0".
#include <cstdio>

#include "webshell/core/app_bundle.h"

int main() {
  std::puts(webshell::runs_from_app_bundle() ? "1" : "0");
  return 0;
}
