// The pattern-string tokenizer: splits a pattern into fixed characters, escapes, names ":name",
// regular-expression groups "(...)", wildcards, modifiers and braces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::urlpattern {

enum class TokenType {
  kOpen,           // "{"
  kClose,          // "}"
  kRegexp,         // "(...)", value is the inside
  kName,           // ":name", value is the name
  kChar,           // any other code point
  kEscapedChar,    // "\x", value is x
  kOtherModifier,  // "?" or "+"
  kAsterisk,       // "*"
  kEnd,
  kInvalidChar,  // a malformed construct, only under the lenient policy
};

struct Token {
  TokenType type;
  std::size_t index;  // byte offset of the token in the input
  std::string value;
};

// Strict reports a malformed construct as an error; lenient turns it into kInvalidChar tokens
// (the constructor-string parser only needs to find component boundaries).
enum class TokenizePolicy { kStrict, kLenient };

// `input` must be well-formed UTF-8. The list always ends with a kEnd token.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace webshell::urlpattern
