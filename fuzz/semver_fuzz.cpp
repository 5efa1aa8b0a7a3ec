// Semantic versions: canonical text is stable, equal order means equal text, and the order is
// antisymmetric and transitive.
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "webshell/semver/semver.h"

namespace {

using webshell::semver::Version;

// Yields nothing for text that does not parse. Otherwise it checks that the canonical text parses,
// is printed the same again, and compares equal to the original.
std::optional<Version> canonical(const std::string& text) {
  auto v = webshell::semver::parse(text);
  if (!v) return std::nullopt;
  const std::string once = webshell::semver::to_string(*v);
  auto again = webshell::semver::parse(once);
  FUZZ_CHECK(again.has_value(), "canonical text does not parse");
  FUZZ_CHECK(webshell::semver::to_string(*again) == once, "canonical text is not stable");
  FUZZ_CHECK(webshell::semver::compare(*v, *again) == 0, "a version differs from its text");
  return std::move(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first two inputs take up to 64 characters each and the third takes the rest, so any one of
  // them may fail to parse.
  const auto a = canonical(in.ConsumeRandomLengthString(64));
  const auto b = canonical(in.ConsumeRandomLengthString(64));
  const auto c = canonical(in.ConsumeRemainingBytesAsString());
  for (const auto* x : {&a, &b, &c}) {
    for (const auto* y : {&a, &b, &c}) {
      // Pairs in which either version failed to parse are skipped.
      if (!*x || !*y) continue;
      const auto xy = webshell::semver::compare(**x, **y);
      const auto yx = webshell::semver::compare(**y, **x);
      // x < y must hold exactly when y > x, and equality must hold in both directions.
      FUZZ_CHECK((xy < 0) == (yx > 0) && (xy == 0) == (yx == 0), "order is not antisymmetric");
      FUZZ_CHECK(
          (xy == 0) == (webshell::semver::to_string(**x) == webshell::semver::to_string(**y)),
          "equal order and equal text disagree");
      for (const auto* z : {&a, &b, &c}) {
        if (!*z) continue;
        // All 27 ordered triples are tried, repeats included; whenever x <= y and y <= z, x <= z
        // must hold.
        if (xy <= 0 && webshell::semver::compare(**y, **z) <= 0) {
          FUZZ_CHECK(webshell::semver::compare(**x, **z) <= 0, "order is not transitive");
        }
      }
    }
  }
  return 0;
}
