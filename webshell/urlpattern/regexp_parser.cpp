/*
 * Parses regular-expression source by recursive descent into a RegexpNode tree. Each character
 * class becomes a CharSet in `sets`, and nodes refer to it by index. Capturing groups are numbered
 * in the order of their opening parentheses, and named ones are also kept in names_.
 * Back-references are resolved only after the whole source is read, so they may point forward.
 * Each parsing function returns false to unwind, and only the first error message is kept, which
 * parse wraps into the returned error.
 */
#include <optional>
#include <string>

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/identifier_chars.h"
#include "webshell/urlpattern/regexp_syntax.h"

namespace webshell::urlpattern {
namespace {

using Node = RegexpNode;

// Bounds group and class nesting, which keeps the parser's recursion shallow, and bounds
// quantifier counts.
constexpr std::size_t kMaxNesting = 200;
constexpr std::size_t kMaxCount = 1'000'000;

CharSet digit_set() {
  return CharSet::range('0', '9');
}
CharSet word_set() {
  CharSet s = CharSet::range('a', 'z');
  s.add(CharSet::range('A', 'Z'));
  s.add(CharSet::range('0', '9'));
  s.add(CharSet::single('_'));
  return s;
}
CharSet space_set() {
  CharSet s = CharSet::range(0x09, 0x0D);
  // These are the code points \s matches besides the 0x09..0x0D range above and the 0x2000..0x200A
  // range below.
  for (char32_t c : {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) {
    s.add(CharSet::single(c));
  }
  s.add(CharSet::range(0x2000, 0x200A));
  return s;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects is_hex(c) to hold.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

class Parser {
 public:
  Parser(std::string_view source, bool ignore_case) : src_(source), ignore_case_(ignore_case) {}

  Result<Node> parse() {
    Node root;
    if (disjunction(root, 0)) {
      // At top level, disjunction stops only at the end or at a ')' that no group opened.
      if (pos_ < src_.size()) error("unmatched \")\"");
    }
    // Back-references are checked only for source that otherwise parsed.
    if (error_.empty()) resolve_backrefs(root);
    if (!error_.empty()) return fail("Invalid regular expression: " + error_);
    return root;
  }

  // parse_regexp reads these after parse; kSet nodes index into sets.
  std::vector<CharSet> sets;
  std::size_t capture_count = 0;

 private:
  // Records only the first error and returns false, so callers can write return error(...).
  bool error(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  bool at_end() const { return pos_ >= src_.size(); }
  // Returns '\0' past the end. The source may itself contain a NUL byte, so checks that must not
  // mistake the end for a character pair peek with at_end.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  char32_t take_code_point() {
    const utf8::CodePoint cp = utf8::decode(src_, pos_);
    pos_ += cp.length;
    return cp.value;
  }

  std::size_t add_set(CharSet set) {
    sets.push_back(std::move(set));
    return sets.size() - 1;
  }
  CharSet maybe_fold(CharSet set) const {
    if (ignore_case_) set.close_ascii_case();
    return set;
  }

  bool disjunction(Node& out, std::size_t depth) {
    if (depth > kMaxNesting) return error("groups nested too deeply");
    // Each branch is a sequence of terms; a| gives an alternation of a and an empty sequence. A
    // single branch replaces the alternation, so empty source yields an empty sequence.
    Node alt;
    alt.kind = Node::Kind::kAlt;
    for (;;) {
      Node seq;
      seq.kind = Node::Kind::kSeq;
      while (!at_end() && peek() != '|' && peek() != ')') {
        Node term;
        if (!parse_term(term, depth)) return false;
        seq.kids.push_back(std::move(term));
      }
      alt.kids.push_back(std::move(seq));
      if (!at_end() && peek() == '|') {
        ++pos_;
        continue;
      }
      break;
    }
    if (alt.kids.size() == 1) {
      out = std::move(alt.kids[0]);
    } else {
      out = std::move(alt);
    }
    return true;
  }

  bool parse_term(Node& out, std::size_t depth) {
    // Counting captures before and after the atom tells the repeat which captures its body holds.
    // In (a)(b)*, captures_before is 1 and the body adds capture 2, so cap_first is 2 and cap_end
    // is 3.
    const std::size_t captures_before = capture_count;
    bool quantifiable = true;
    const char c = peek();
    switch (c) {
      case '^':
        ++pos_;
        out.kind = Node::Kind::kBol;
        quantifiable = false;
        break;
      case '$':
        ++pos_;
        out.kind = Node::Kind::kEol;
        quantifiable = false;
        break;
      case '\\':
        if (peek(1) == 'b' || peek(1) == 'B') {
          out.kind = peek(1) == 'b' ? Node::Kind::kWordBoundary : Node::Kind::kNotWordBoundary;
          pos_ += 2;
          quantifiable = false;
        } else if (!atom_escape(out)) {
          return false;
        }
        break;
      case '(':
        if (!group(out, depth, quantifiable)) return false;
        break;
      case '.':
        ++pos_;
        out.kind = Node::Kind::kAny;
        break;
      case '[': {
        CharSet set;
        if (!character_class(set, depth)) return false;
        out.kind = Node::Kind::kSet;
        out.index = add_set(std::move(set));
        break;
      }
      case '*':
      case '+':
      case '?':
      case '{':
        // This case covers a quantifier character where an atom should start, as in a|*b.
        return error("nothing to repeat");
      case '}':
      case ']':
        return error("lone \"" + std::string(1, c) + "\"");
      default:
        literal(out, take_code_point());
        break;
    }
    std::size_t min = 0;
    std::size_t max = 0;
    if (at_end()) return true;
    switch (peek()) {
      case '*':
        min = 0, max = kInfinite, ++pos_;
        break;
      case '+':
        min = 1, max = kInfinite, ++pos_;
        break;
      case '?':
        min = 0, max = 1, ++pos_;
        break;
      case '{':
        if (!braced_quantifier(min, max)) return false;
        break;
      default:
        return true;
    }
    // Anchors, \b, \B and lookarounds take no quantifier, so ^* fails here with "nothing to
    // repeat".
    if (!quantifiable) return error("nothing to repeat");
    Node repeat;
    repeat.kind = Node::Kind::kRepeat;
    repeat.min = min;
    repeat.max = max;
    // A trailing ? makes the repeat lazy, as in a+?.
    if (peek() == '?' && !at_end()) {
      repeat.greedy = false;
      ++pos_;
    }
    repeat.cap_first = captures_before + 1;
    repeat.cap_end = capture_count + 1;
    repeat.kids.push_back(std::move(out));
    out = std::move(repeat);
    return true;
  }

  void literal(Node& out, char32_t c) {
    // Under ignore case only ASCII letters become a set closed over case; every other character
    // stays an exact kChar.
    if (ignore_case_ && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out.kind = Node::Kind::kSet;
      out.index = add_set(maybe_fold(CharSet::single(c)));
    } else {
      out.kind = Node::Kind::kChar;
      out.c = c;
    }
  }

  bool read_number(std::size_t& value) {
    if (!(peek() >= '0' && peek() <= '9') || at_end()) return false;
    value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      // Clamps at kMaxCount + 1 so a long digit run cannot overflow yet still fails the size
      // check: {99999999999} reports "quantifier too large".
      value = std::min(kMaxCount + 1, value * 10 + static_cast<std::size_t>(peek() - '0'));
      ++pos_;
    }
    return true;
  }

  // Accepts {n}, {n,} and {n,m}. {,m} fails because read_number finds no digit.
  bool braced_quantifier(std::size_t& min, std::size_t& max) {
    ++pos_;  // "{"
    if (!read_number(min)) return error("incomplete quantifier");
    max = min;
    if (peek() == ',') {
      ++pos_;
      if (peek() == '}') {
        max = kInfinite;
      } else if (!read_number(max)) {
        return error("incomplete quantifier");
      }
    }
    if (peek() != '}' || at_end()) return error("incomplete quantifier");
    ++pos_;
    if (min > max) return error("numbers out of order in {} quantifier");
    if (min > kMaxCount || (max != kInfinite && max > kMaxCount)) {
      return error("quantifier too large");
    }
    return true;
  }

  // Reads identifier code points up to '>' and consumes the '>'. An empty name or a missing '>' is
  // an error.
  bool group_name(std::string& name) {
    const std::size_t start = pos_;
    bool first = true;
    while (!at_end() && peek() != '>') {
      const utf8::CodePoint cp = utf8::decode(src_, pos_);
      if (!(first ? is_identifier_start(cp.value) : is_identifier_part(cp.value))) {
        return error("invalid capture group name");
      }
      first = false;
      pos_ += cp.length;
    }
    if (at_end() || pos_ == start) return error("invalid capture group name");
    name.assign(src_.substr(start, pos_ - start));
    ++pos_;  // ">"
    return true;
  }

  bool group(Node& out, std::size_t depth, bool& quantifiable) {
    ++pos_;  // "("
    // capture stays 0 for (?:...) and for lookarounds, and the compiler reads index 0 as
    // non-capturing.
    std::size_t capture = 0;
    if (peek() == '?') {
      const char kind = peek(1);
      if (kind == ':') {
        pos_ += 2;
        out.kind = Node::Kind::kGroup;
      } else if (kind == '=' || kind == '!') {
        pos_ += 2;
        out.kind = Node::Kind::kLook;
        out.negate = kind == '!';
      } else if (kind == '<' && (peek(2) == '=' || peek(2) == '!')) {
        out.kind = Node::Kind::kLook;
        out.behind = true;
        out.negate = peek(2) == '!';
        pos_ += 3;
      } else if (kind == '<') {
        pos_ += 2;
        std::string name;
        if (!group_name(name)) return false;
        for (const auto& [existing, index] : names_) {
          if (existing == name) return error("duplicate capture group name");
        }
        out.kind = Node::Kind::kGroup;
        // The number is taken before the body is parsed, so in ((a)) the outer group is 1 and the
        // inner group is 2.
        capture = ++capture_count;
        names_.emplace_back(std::move(name), capture);
      } else {
        return error("invalid group");
      }
    } else {
      out.kind = Node::Kind::kGroup;
      capture = ++capture_count;
    }
    out.index = capture;
    Node inner;
    if (!disjunction(inner, depth + 1)) return false;
    if (at_end() || peek() != ')') return error("unterminated group");
    ++pos_;
    out.kids.push_back(std::move(inner));
    if (out.kind == Node::Kind::kLook) quantifiable = false;
    return true;
  }

  bool atom_escape(Node& out) {
    ++pos_;  // "\"
    if (at_end()) return error("\\ at end of pattern");
    const char c = peek();
    CharSet set;
    if (class_escape(set)) {
      out.kind = Node::Kind::kSet;
      out.index = add_set(std::move(set));
      return true;
    }
    // class_escape records an error for \p before returning false; this check tells that case
    // apart from an ordinary miss.
    if (!error_.empty()) return false;
    // The whole digit run is the group number, so \12 refers to group 12 and is rejected later
    // when fewer groups exist.
    if (c >= '1' && c <= '9') {
      std::size_t number = 0;
      read_number(number);
      out.kind = Node::Kind::kBackref;
      out.index = number;
      return true;
    }
    if (c == 'k') {
      ++pos_;
      if (peek() != '<') return error("invalid named reference");
      ++pos_;
      out.kind = Node::Kind::kBackref;
      // resolve_backrefs later turns the name into a group index.
      return group_name(out.name);
    }
    char32_t value = 0;
    if (!character_escape(value, false)) return false;
    literal(out, value);
    return true;
  }

  // \d \D \s \S \w \W; false without consuming anything for every other escape.
  bool class_escape(CharSet& out) {
    const char c = peek();
    switch (c) {
      case 'd':
      case 'D':
        out = digit_set();
        break;
      case 's':
      case 'S':
        out = space_set();
        break;
      case 'w':
      case 'W':
        out = word_set();
        break;
      case 'p':
      case 'P':
        return error("Unicode property escapes are not supported");
      default:
        return false;
    }
    ++pos_;
    if (ignore_case_) out.close_ascii_case();
    // The negated escapes complement the set after its case closure.
    if (c == 'D' || c == 'S' || c == 'W') out = out.complement();
    return true;
  }

  bool character_escape(char32_t& out, bool in_class) {
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'f':
        out = 0x0C;
        return true;
      case 'n':
        out = 0x0A;
        return true;
      case 'r':
        out = 0x0D;
        return true;
      case 't':
        out = 0x09;
        return true;
      case 'v':
        out = 0x0B;
        return true;
      case 'c': {
        const char letter = peek();
        if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
          return error("invalid control escape");
        }
        ++pos_;
        // letter % 32 gives the same control code for either case: 'J' (74) and 'j' (106) both
        // give 10, a line feed.
        out = static_cast<char32_t>(letter % 32);
        return true;
      }
      case '0':
        // \0 must not be followed by a digit, so \01 is rejected.
        if (peek() >= '0' && peek() <= '9') return error("invalid decimal escape");
        out = 0;
        return true;
      case 'x':
        if (!is_hex(peek()) || !is_hex(peek(1))) return error("invalid \\x escape");
        out = hex_value(peek()) * 16 + hex_value(peek(1));
        pos_ += 2;
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        break;
    }
    // Escaped syntax characters and / stand for themselves both inside and outside classes.
    if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
      out = static_cast<unsigned char>(c);
      return true;
    }
    // Inside a class, \b means backspace, and a further set of punctuators may be escaped there.
    if (in_class && c == 'b') {
      out = 0x08;
      return true;
    }
    if (in_class && std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos) {
      out = static_cast<unsigned char>(c);
      return true;
    }
    return error("invalid escape");
  }

  bool four_hex(char32_t& out) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!is_hex(peek(i)) || pos_ + i >= src_.size()) return false;
    }
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) out = out * 16 + hex_value(peek(i));
    pos_ += 4;
    return true;
  }

  bool unicode_escape(char32_t& out) {
    if (peek() == '{') {
      ++pos_;
      char32_t value = 0;
      std::size_t digits = 0;
      while (!at_end() && is_hex(peek())) {
        value = value * 16 + hex_value(peek());
        if (value > 0x10FFFF) return error("invalid Unicode escape");
        ++pos_, ++digits;
      }
      if (digits == 0 || peek() != '}') return error("invalid Unicode escape");
      ++pos_;
      out = value;
      return true;
    }
    if (!four_hex(out)) return error("invalid Unicode escape");
    if (out >= 0xD800 && out <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t saved = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (four_hex(low) && low >= 0xDC00 && low <= 0xDFFF) {
        out = 0x10000 + ((out - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = saved;
      }
    }
    return true;
  }

  // One operand of a class: a nested class, a class escape or a single character.
  bool class_operand(CharSet& out, std::optional<char32_t>& single, std::size_t depth) {
    // single is set only when the operand is one character, so only such operands can form a
    // range; [\d-z] therefore fails.
    single.reset();
    if (at_end()) return error("unterminated character class");
    const char c = peek();
    if (c == '[') return character_class(out, depth + 1);
    if (c == '\\') {
      ++pos_;
      if (at_end()) return error("\\ at end of pattern");
      if (peek() == 'q') return error("class string disjunctions are not supported");
      if (class_escape(out)) return true;
      if (!error_.empty()) return false;
      char32_t value = 0;
      if (!character_escape(value, true)) return false;
      single = value;
      out = maybe_fold(CharSet::single(value));
      return true;
    }
    // Unescaped syntax characters and '-' are not operands, and doubled punctuators such as !! are
    // reserved.
    if (std::string_view("()[]{}/-\\|").find(c) != std::string_view::npos) {
      return error("invalid set operation in character class");
    }
    if (std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos && peek(1) == c) {
      return error("invalid set operation in character class");
    }
    const char32_t value = take_code_point();
    single = value;
    out = maybe_fold(CharSet::single(value));
    return true;
  }

  bool character_class(CharSet& out, std::size_t depth) {
    if (depth > kMaxNesting) return error("character classes nested too deeply");
    ++pos_;  // "["
    bool negate = false;
    // Through the complement of the empty set, [^] matches any code point and [] matches none.
    if (peek() == '^' && !at_end()) {
      negate = true;
      ++pos_;
    }
    CharSet result;
    if (peek() == ']' && !at_end()) {
      ++pos_;
      out = negate ? result.complement() : result;
      return true;
    }
    std::optional<char32_t> single;
    CharSet operand;
    if (!class_operand(operand, single, depth)) return false;
    const auto is_op = [&](char op) { return peek() == op && peek(1) == op; };
    // A first operand followed by && or -- makes the class one chain of that operator, as in
    // [\w--_--\d]. Mixing, as in [a&&b--c], stops the chain at the other operator and fails.
    if (is_op('&') || is_op('-')) {
      const char op = peek();
      result = std::move(operand);
      while (is_op(op)) {
        pos_ += 2;
        if (!class_operand(operand, single, depth)) return false;
        result = op == '&' ? result.intersect(operand) : result.subtract(operand);
      }
      if (at_end() || peek() != ']') return error("invalid set operation in character class");
    } else {
      for (;;) {
        // A '-' after a single character starts a range unless it begins --. The range is built
        // from both end characters and then case-closed, so [a-c] covers a, b and c before
        // folding.
        if (single && peek() == '-' && peek(1) != '-') {
          ++pos_;
          std::optional<char32_t> last;
          CharSet upper;
          if (!class_operand(upper, last, depth) || !last) {
            return error("invalid character class range");
          }
          if (*last < *single) return error("range out of order in character class");
          operand = maybe_fold(CharSet::range(*single, *last));
        }
        result.add(operand);
        if (at_end()) return error("unterminated character class");
        if (peek() == ']') break;
        // Set operators are allowed only right after the first operand, so [ab&&c] fails.
        if (is_op('&') || is_op('-')) return error("invalid set operation in character class");
        if (!class_operand(operand, single, depth)) return false;
      }
    }
    ++pos_;  // "]"
    out = negate ? result.complement() : std::move(result);
    return true;
  }

  void resolve_backrefs(Node& node) {
    if (node.kind == Node::Kind::kBackref) {
      // A named reference takes the index of the group with that name. Numbered ones are checked
      // against the total count, so a forward reference such as \2(a)(b) is accepted.
      if (!node.name.empty()) {
        node.index = 0;
        for (const auto& [name, index] : names_) {
          if (name == node.name) node.index = index;
        }
        if (node.index == 0) error("invalid named capture referenced");
      } else if (node.index > capture_count) {
        error("invalid back-reference");
      }
    }
    for (Node& kid : node.kids) resolve_backrefs(kid);
  }

  std::string_view src_;
  bool ignore_case_;
  std::size_t pos_ = 0;
  std::string error_;
  std::vector<std::pair<std::string, std::size_t>> names_;
};

}  // namespace

Result<ParsedRegexp> parse_regexp(std::string_view source, bool ignore_case) {
  // Validating UTF-8 first means every decode in the parser sees well-formed input.
  if (!utf8::is_valid(source)) return fail("Invalid regular expression: ill-formed UTF-8");
  Parser parser(source, ignore_case);
  auto root = parser.parse();
  if (!root) return std::unexpected(root.error());
  return ParsedRegexp{std::move(*root), std::move(parser.sets), parser.capture_count};
}

}  // namespace webshell::urlpattern
