/*
 * Checks parse, to_string and compare against semantic version rules. All five parts are read,
 * canonical text prints back unchanged, malformed text is rejected, and ordering follows
 * precedence, with build metadata then breaking ties. must_parse records a failure with the
 * parser's error text and falls back to a default Version, so one bad input does not stop the rest
 * of a test.
 */
#include "webshell/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webshell::semver {
namespace {

Version must_parse(const std::string& text) {
  auto v = parse(text);
  // v.error() is read only when parsing failed; the ternary keeps it from being called on a value.
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text);
  return v.value_or(Version{});
}

TEST(SemverParse, ReadsAllParts) {
  Version v = must_parse("10.20.30-rc.1+build.007");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  EXPECT_EQ(v.pre, "rc.1");
  EXPECT_EQ(v.build, "build.007");
  // The largest unsigned 64-bit value still parses as a major; one more is among the rejected
  // texts below.
  EXPECT_EQ(must_parse("18446744073709551615.0.0").major, 18446744073709551615ull);
}

TEST(SemverParse, CanonicalTextRoundTrips) {
  for (const char* text : {"0.5.1", "0.5.1+7", "0.5.1-beta", "1.0.0-alpha-1.x+exp.sha.5114f85",
                           "1.2.3----RC-SNAPSHOT.12.9.1--.12+788"}) {
    // Round-tripping shows that to_string keeps pre-release and build text exactly as written,
    // including hyphens and leading zeros.
    EXPECT_EQ(to_string(must_parse(text)), text);
  }
}

TEST(SemverParse, RejectsWhatIsNotASemanticVersion) {
  for (const char* text :
       {"",          "1.2",      "1",        "1.2.3.4",    "v1.2.3",
        " 1.2.3",    "1.2.3 ",   "01.2.3",   "1.02.3",     "1.2.03",
        "1.2.3-",    "1.2.3+",   "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b",
        "1.2.3-a_b", "1.2.3+a$", "a.b.c",    "1.2.-3",     "18446744073709551616.0.0",
        "1..3",      "1.2.3-+x", "1.2.3-é"}) {
    // Each text breaks one rule: missing or extra parts, a prefix or surrounding spaces, leading
    // zeros in numeric parts or numeric pre-release identifiers, an empty part or identifier, a
    // character outside letters, digits and hyphen, or a major beyond 64 bits.
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  // Leading zeros are fine in build metadata and in alphanumeric pre-release identifiers.
  EXPECT_TRUE(parse("1.2.3+001").has_value());
  EXPECT_TRUE(parse("1.2.3-0a").has_value());
}

TEST(SemverCompare, FollowsSemverPrecedenceThenBuildMetadata) {
  // Each version is strictly lower than the next.
  const std::vector<std::string> ascending = {
      "0.5.0",      "0.5.1-alpha",  "0.5.1-alpha.1", "0.5.1-alpha.beta",
      "0.5.1-beta", "0.5.1-beta.2", "0.5.1-beta.11", "0.5.1-rc.1",
      "0.5.1",      "0.5.1+7",      "0.5.1+8",       "0.5.1+10",
      "0.5.1+a",    "0.5.1+a.1",    "0.5.2",         "0.10.0",
      "1.0.0-0",    "1.0.0",        "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Comparing every pair with i <=> j checks equality on the diagonal and both directions of
      // every order. For example, beta.2 sorts before beta.11 because numeric identifiers compare
      // as numbers, and +8 sorts before +10 the same way.
      EXPECT_TRUE(compare(must_parse(ascending[i]), must_parse(ascending[j])) == (i <=> j))
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemverCompare, EqualVersionsAreEqual) {
  EXPECT_TRUE(must_parse("1.2.3-rc.1+b.2") == must_parse("1.2.3-rc.1+b.2"));
  // Build metadata takes part in equality, so a version with it differs from one without it.
  EXPECT_FALSE(must_parse("1.2.3+b.2") == must_parse("1.2.3"));
  // Numeric build identifiers compare by value; the leading zero only breaks the tie.
  EXPECT_LT(must_parse("1.2.3+2"), must_parse("1.2.3+010"));
  EXPECT_TRUE(compare(must_parse("1.2.3+01"), must_parse("1.2.3+1")) != 0);
}

}  // namespace
}  // namespace webshell::semver
