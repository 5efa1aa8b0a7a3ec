/*
 * Splits a URL pattern string into tokens in one forward pass. run decodes the code point at
 * index_, and each branch either emits a one-code-point token or hands off to name or regexp,
 * which scan ahead and emit one token for the whole construct. Every token goes through add, which
 * records where the construct began and then moves index_ to where scanning resumes, so index_
 * only moves forward. A malformed construct either stops the scan with an error (strict) or
 * becomes a kInvalidChar token holding only its opening character, with scanning resuming right
 * after it (lenient).
 */
#include "webshell/urlpattern/tokenizer.h"

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/identifier_chars.h"

namespace webshell::urlpattern {
namespace {

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_default(TokenType::kAsterisk);
      } else if (code_point_ == '+' || code_point_ == '?') {
        add_default(TokenType::kOtherModifier);
      } else if (code_point_ == '\\') {
        // A trailing backslash escapes nothing; under the lenient policy it becomes an invalid
        // token holding the backslash alone.
        if (next_index_ >= input_.size()) {
          if (!error(next_index_, index_)) return fail_result();
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next();
        // The token's offset is the backslash, but its value is only the escaped code point: for
        // \+ at offset 4 the token has index 4 and value "+", and scanning resumes at 6.
        add(TokenType::kEscapedChar, next_index_, escaped_index, next_index_ - escaped_index);
      } else if (code_point_ == '{') {
        add_default(TokenType::kOpen);
      } else if (code_point_ == '}') {
        add_default(TokenType::kClose);
      } else if (code_point_ == ':') {
        if (!name()) return fail_result();
      } else if (code_point_ == '(') {
        if (!regexp()) return fail_result();
      } else {
        add_default(TokenType::kChar);
      }
    }
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  std::unexpected<Error> fail_result() const { return fail(error_text_); }

  void get_next() {
    const utf8::CodePoint cp = utf8::decode(input_, next_index_);
    code_point_ = cp.value;
    next_index_ += cp.length;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }

  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    // index_ is read before it is reassigned, so the token's offset is where the construct began,
    // not where scanning resumes.
    tokens_.push_back(
        Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default(TokenType type) { add(type, next_index_, index_, next_index_ - index_); }

  // False when the strict policy turns the construct into an error.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) {
      error_text_ = "Invalid pattern: malformed construct at offset " + std::to_string(index_);
      return false;
    }
    add(TokenType::kInvalidChar, next_position, value_position, next_position - value_position);
    return true;
  }

  bool name() {
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < input_.size()) {
      seek_and_get_next(position);
      const bool first = position == start;
      // The first character must be able to start an identifier; for ":id/x" the scan stops at "/"
      // with position 3, so the name is "id" and the slash is scanned next.
      const bool valid = first ? is_identifier_start(code_point_) : is_identifier_part(code_point_);
      if (!valid) break;
      position = next_index_;
    }
    // No identifier character follows the colon; leniently only the colon is flagged and scanning
    // continues right after it.
    if (position <= start) return error(start, index_);
    add(TokenType::kName, position, start, position - start);
    return true;
  }

  bool regexp() {
    std::size_t depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < input_.size()) {
      seek_and_get_next(position);
      if (code_point_ >= 0x80) return error(start, index_);
      // A group may not open with "?", so "(?:a)" at the top level is rejected; only nested groups
      // may start that way.
      if (position == start && code_point_ == '?') return error(start, index_);
      if (code_point_ == '\\') {
        // A backslash is one byte, so sitting on the last byte means nothing follows it to escape.
        if (position == input_.size() - 1) return error(start, index_);
        get_next();
        if (code_point_ >= 0x80) return error(start, index_);
        position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (position == input_.size() - 1) return error(start, index_);
        // Each nested group must open with "?" (as in "(?:"); the peeked code point is given back
        // by restoring next_index_, so the loop scans it normally and the first-character check no
        // longer applies.
        const std::size_t temporary = next_index_;
        get_next();
        if (code_point_ != '?') return error(start, index_);
        next_index_ = temporary;
      }
      position = next_index_;
    }
    // The input ended before the opening parenthesis was closed.
    if (depth != 0) return error(start, index_);
    // One is subtracted for the closing parenthesis: "(a(?:b))" at offset 0 ends with position 8,
    // giving length 6 and value "a(?:b)"; "()" gives length 0 and is rejected.
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::kRegexp, position, start, length);
    return true;
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_text_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace webshell::urlpattern
