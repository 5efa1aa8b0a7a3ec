// Generated sources hold configuration and page names as C++ literals; each must hold exactly
// its bytes.
#include "tools/common/cpp_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(context_cpp_literal, HoldsExactlyTheBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"/offline.html", R"("/offline.html")"},
      {R"({"a":"b\c"})", R"("{\"a\":\"b\\c\"}")"},
      {"?\?=x?", R"("\077\077=x\077")"},  // no trigraph can form
      {"\0017", R"("\0017")"},            // three digits: the next digit stays a character
      {std::string("a\0b", 3), R"("a\000b")"},
      {"\n\t\x7f", R"("\012\011\177")"},
      {"caf\xC3\xA9", R"("caf\303\251")"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::cpp_string_literal(c.in), c.out) << c.out;
}

}  // namespace
