// Prints whether the running executable lies in an application bundle: "1" or "0".
#include <cstdio>

#include "src/main/app_bundle.h"

int main() {
  std::puts(corvale::is_app_bundle() ? "1" : "0");
  return 0;
}
