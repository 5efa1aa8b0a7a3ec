#include "webshell/urlpattern/regexp.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "webshell/urlpattern/char_set.h"
#include "webshell/urlpattern/identifier_chars.h"
#include "webshell/urlpattern/utf8.h"

namespace webshell::urlpattern {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::size_t kInfinite = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMaxNesting = 200;
constexpr std::size_t kMaxCount = 1'000'000;
constexpr std::size_t kMaxProgram = 200'000;
constexpr std::size_t kStepBudget = std::size_t{1} << 24;

struct Node {
  enum class Kind {
    kEmpty,
    kChar,
    kSet,
    kAny,
    kSeq,
    kAlt,
    kGroup,
    kLook,
    kRepeat,
    kBol,
    kEol,
    kWordBoundary,
    kNotWordBoundary,
    kBackref,
  };
  Kind kind = Kind::kEmpty;
  char32_t c = 0;
  std::size_t index = 0;  // set index, capture number (0: none), back-reference number
  bool negate = false;
  bool behind = false;
  bool greedy = true;
  std::size_t min = 0;
  std::size_t max = 0;
  std::size_t cap_first = 0;  // captures [cap_first, cap_end) lie inside a repeated atom
  std::size_t cap_end = 0;
  std::string name;  // a named back-reference until it is resolved
  std::vector<Node> kids;
};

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
  for (char32_t c : {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) {
    s.add(CharSet::single(c));
  }
  s.add(CharSet::range(0x2000, 0x200A));
  return s;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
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
      if (pos_ < src_.size()) error("unmatched \")\"");
    }
    if (error_.empty()) resolve_backrefs(root);
    if (!error_.empty()) return fail("Invalid regular expression: " + error_);
    return root;
  }

  std::vector<CharSet> sets;
  std::size_t capture_count = 0;

 private:
  bool error(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  bool at_end() const { return pos_ >= src_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  char32_t take_code_point() {
    const CodePoint cp = decode_utf8(src_, pos_);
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
    if (!quantifiable) return error("nothing to repeat");
    Node repeat;
    repeat.kind = Node::Kind::kRepeat;
    repeat.min = min;
    repeat.max = max;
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
      value = std::min(kMaxCount + 1, value * 10 + static_cast<std::size_t>(peek() - '0'));
      ++pos_;
    }
    return true;
  }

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

  bool group_name(std::string& name) {
    const std::size_t start = pos_;
    bool first = true;
    while (!at_end() && peek() != '>') {
      const CodePoint cp = decode_utf8(src_, pos_);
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
    if (!error_.empty()) return false;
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
        out = static_cast<char32_t>(letter % 32);
        return true;
      }
      case '0':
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
    if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
      out = static_cast<unsigned char>(c);
      return true;
    }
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

enum class Op : std::uint8_t {
  kChar,
  kSet,
  kAny,
  kSplit,  // continue at x, on failure at y
  kJmp,
  kSave,
  kBol,
  kEol,
  kWordBoundary,
  kNotWordBoundary,
  kBackref,
  kLook,  // sub-program at pc + 1 up to its kLookEnd; continue at x
  kLookEnd,
  kRepStart,  // remember the position in slot x
  kRepCheck,  // fail when no progress since slot x was set
  kResetCaps,
  kMatch,
};

struct Inst {
  Op op;
  bool negate = false;
  bool behind = false;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  char32_t c = 0;
};

bool nullable(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kChar:
    case Node::Kind::kSet:
    case Node::Kind::kAny:
      return false;
    case Node::Kind::kSeq:
      for (const Node& k : n.kids) {
        if (!nullable(k)) return false;
      }
      return true;
    case Node::Kind::kAlt:
      for (const Node& k : n.kids) {
        if (nullable(k)) return true;
      }
      return false;
    case Node::Kind::kGroup:
      return nullable(n.kids[0]);
    case Node::Kind::kRepeat:
      return n.min == 0 || nullable(n.kids[0]);
    default:
      return true;
  }
}

}  // namespace

struct RegexpProgram {
  std::vector<Inst> code;
  std::vector<CharSet> sets;
  std::size_t capture_count = 0;
  std::size_t slot_count = 0;  // captures, then repetition registers
  bool anchored = false;
  bool ignore_case = false;
};

namespace {

class Compiler {
 public:
  explicit Compiler(RegexpProgram& program) : p_(program) {}

  bool compile(const Node& root) {
    emit({Op::kSave, false, false, 0, 0, 0});
    node(root);
    emit({Op::kSave, false, false, 1, 0, 0});
    emit({Op::kMatch});
    p_.slot_count = 2 * (p_.capture_count + 1) + registers_;
    return !overflow_;
  }

 private:
  std::size_t here() const { return p_.code.size(); }
  std::size_t emit(Inst inst) {
    if (p_.code.size() >= kMaxProgram) {
      overflow_ = true;
      return p_.code.size() - 1;
    }
    p_.code.push_back(inst);
    return p_.code.size() - 1;
  }
  void patch_x(std::size_t at, std::size_t to) {
    if (!overflow_) p_.code[at].x = static_cast<std::uint32_t>(to);
  }
  void patch_y(std::size_t at, std::size_t to) {
    if (!overflow_) p_.code[at].y = static_cast<std::uint32_t>(to);
  }
  std::uint32_t slot(std::size_t index) const { return static_cast<std::uint32_t>(index); }

  void node(const Node& n) {
    if (overflow_) return;
    switch (n.kind) {
      case Node::Kind::kEmpty:
        return;
      case Node::Kind::kChar:
        emit({Op::kChar, false, false, 0, 0, n.c});
        return;
      case Node::Kind::kSet:
        emit({Op::kSet, false, false, slot(n.index), 0, 0});
        return;
      case Node::Kind::kAny:
        emit({Op::kAny});
        return;
      case Node::Kind::kBol:
        emit({Op::kBol});
        return;
      case Node::Kind::kEol:
        emit({Op::kEol});
        return;
      case Node::Kind::kWordBoundary:
        emit({Op::kWordBoundary});
        return;
      case Node::Kind::kNotWordBoundary:
        emit({Op::kNotWordBoundary});
        return;
      case Node::Kind::kBackref:
        emit({Op::kBackref, false, false, slot(n.index), 0, 0});
        return;
      case Node::Kind::kSeq:
        for (const Node& k : n.kids) node(k);
        return;
      case Node::Kind::kAlt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i + 1 < n.kids.size(); ++i) {
          const std::size_t split = emit({Op::kSplit});
          patch_x(split, here());
          node(n.kids[i]);
          jumps.push_back(emit({Op::kJmp}));
          patch_y(split, here());
        }
        node(n.kids.back());
        for (std::size_t j : jumps) patch_x(j, here());
        return;
      }
      case Node::Kind::kGroup:
        if (n.index > 0) emit({Op::kSave, false, false, slot(2 * n.index), 0, 0});
        node(n.kids[0]);
        if (n.index > 0) emit({Op::kSave, false, false, slot(2 * n.index + 1), 0, 0});
        return;
      case Node::Kind::kLook: {
        const std::size_t look = emit({Op::kLook, n.negate, n.behind, 0, 0, 0});
        node(n.kids[0]);
        emit({Op::kLookEnd});
        patch_x(look, here());
        return;
      }
      case Node::Kind::kRepeat:
        repeat(n);
        return;
    }
  }

  void iteration(const Node& n, bool check) {
    std::uint32_t reg = 0;
    if (check) {
      reg = slot(2 * (p_.capture_count + 1) + registers_++);
      emit({Op::kRepStart, false, false, reg, 0, 0});
    }
    if (n.cap_first < n.cap_end) {
      emit({Op::kResetCaps, false, false, slot(2 * n.cap_first), slot(2 * n.cap_end), 0});
    }
    node(n.kids[0]);
    if (check) emit({Op::kRepCheck, false, false, reg, 0, 0});
  }

  void repeat(const Node& n) {
    const bool check = nullable(n.kids[0]);
    for (std::size_t i = 0; i < n.min && !overflow_; ++i) iteration(n, false);
    if (n.max == kInfinite) {
      const std::size_t loop = emit({Op::kSplit});
      const std::size_t body = here();
      iteration(n, check);
      const std::size_t jump = emit({Op::kJmp});
      patch_x(jump, loop);
      wire_split(loop, body, here(), n.greedy);
      return;
    }
    std::vector<std::size_t> splits;
    for (std::size_t i = n.min; i < n.max && !overflow_; ++i) {
      const std::size_t split = emit({Op::kSplit});
      splits.push_back(split);
      patch_x(split, here());
      iteration(n, check);
    }
    for (std::size_t s : splits) {
      const std::size_t body = overflow_ ? 0 : p_.code[s].x;
      wire_split(s, body, here(), n.greedy);
    }
  }

  void wire_split(std::size_t split, std::size_t body, std::size_t out, bool greedy) {
    patch_x(split, greedy ? body : out);
    patch_y(split, greedy ? out : body);
  }

  RegexpProgram& p_;
  std::size_t registers_ = 0;
  bool overflow_ = false;
};

bool is_line_terminator(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}
bool is_word(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
char32_t fold(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

class Machine {
 public:
  Machine(const RegexpProgram& program, std::string_view input, std::vector<std::size_t>& slots)
      : p_(program), input_(input), slots_(slots) {}

  bool search() {
    for (std::size_t start = 0; start <= input_.size();) {
      std::fill(slots_.begin(), slots_.end(), kNpos);
      if (run(0, start, kNpos)) return true;
      if (aborted_ || p_.anchored || start == input_.size()) return false;
      start += decode_utf8(input_, start).length;
    }
    return false;
  }

 private:
  struct Frame {
    std::uint32_t pc;  // a choice point; UINT32_MAX for an undo record
    std::uint32_t slot;
    std::size_t value;  // position to resume at, or the slot's earlier value
  };
  static constexpr std::uint32_t kUndo = UINT32_MAX;

  void set_slot(std::uint32_t slot, std::size_t value) {
    stack_.push_back({kUndo, slot, slots_[slot]});
    slots_[slot] = value;
  }

  char32_t before(std::size_t pos) const {
    if (pos == 0) return 0;
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(input_[start]) & 0xC0) == 0x80) --start;
    return decode_utf8(input_, start).value;
  }
  char32_t at(std::size_t pos) const {
    return pos < input_.size() ? decode_utf8(input_, pos).value : 0;
  }

  bool backref(std::uint32_t group, std::size_t& pos) const {
    const std::size_t s = slots_[2 * group];
    const std::size_t e = slots_[2 * group + 1];
    if (s == kNpos || e == kNpos) return true;
    const std::size_t length = e - s;
    if (pos + length > input_.size()) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const auto a = static_cast<unsigned char>(input_[s + i]);
      const auto b = static_cast<unsigned char>(input_[pos + i]);
      if (a != b && !(p_.ignore_case && fold(a) == fold(b))) return false;
    }
    pos += length;
    return true;
  }

  // Runs from `pc` at `pos`; true when kMatch (or the sub-program's kLookEnd, at
  // `required_end` when given) is reached. Choice points of this run are dropped on return,
  // which makes lookarounds atomic as they are in ECMAScript.
  bool run(std::size_t pc, std::size_t pos, std::size_t required_end) {
    const std::size_t base = stack_.size();
    for (;;) {
      if (++steps_ > kStepBudget) {
        aborted_ = true;
        stack_.resize(base);
        return false;
      }
      const Inst& inst = p_.code[pc];
      bool ok = true;
      switch (inst.op) {
        case Op::kChar: {
          if (pos >= input_.size()) {
            ok = false;
            break;
          }
          const CodePoint cp = decode_utf8(input_, pos);
          ok = cp.value == inst.c;
          pos += cp.length;
          ++pc;
          break;
        }
        case Op::kSet: {
          if (pos >= input_.size()) {
            ok = false;
            break;
          }
          const CodePoint cp = decode_utf8(input_, pos);
          ok = p_.sets[inst.x].contains(cp.value);
          pos += cp.length;
          ++pc;
          break;
        }
        case Op::kAny: {
          if (pos >= input_.size()) {
            ok = false;
            break;
          }
          const CodePoint cp = decode_utf8(input_, pos);
          ok = !is_line_terminator(cp.value);
          pos += cp.length;
          ++pc;
          break;
        }
        case Op::kSplit:
          stack_.push_back({inst.y, 0, pos});
          pc = inst.x;
          break;
        case Op::kJmp:
          pc = inst.x;
          break;
        case Op::kSave:
        case Op::kRepStart:
          set_slot(inst.x, pos);
          ++pc;
          break;
        case Op::kRepCheck:
          ok = slots_[inst.x] != pos;
          ++pc;
          break;
        case Op::kResetCaps:
          for (std::uint32_t s = inst.x; s < inst.y; ++s) {
            if (slots_[s] != kNpos) set_slot(s, kNpos);
          }
          ++pc;
          break;
        case Op::kBol:
          ok = pos == 0;
          ++pc;
          break;
        case Op::kEol:
          ok = pos == input_.size();
          ++pc;
          break;
        case Op::kWordBoundary:
        case Op::kNotWordBoundary: {
          const bool boundary = is_word(before(pos)) != (pos < input_.size() && is_word(at(pos)));
          ok = boundary == (inst.op == Op::kWordBoundary);
          ++pc;
          break;
        }
        case Op::kBackref:
          ok = backref(inst.x, pos);
          ++pc;
          break;
        case Op::kLook:
          ok = look(pc, pos);
          pc = inst.x;
          break;
        case Op::kLookEnd:
          if (required_end == kNpos || pos == required_end) {
            stack_.resize(base);
            return true;
          }
          ok = false;
          break;
        case Op::kMatch:
          stack_.resize(base);
          return true;
      }
      if (ok) continue;
      // Backtrack: undo slot changes down to the latest choice point of this run.
      for (;;) {
        if (stack_.size() == base) return false;
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.pc == kUndo) {
          slots_[frame.slot] = frame.value;
          continue;
        }
        pc = frame.pc;
        pos = frame.value;
        break;
      }
      if (aborted_) {
        stack_.resize(base);
        return false;
      }
    }
  }

  bool look(std::size_t pc, std::size_t pos) {
    const Inst& inst = p_.code[pc];
    const std::vector<std::size_t> saved = slots_;
    bool found = false;
    if (!inst.behind) {
      found = run(pc + 1, pos, kNpos);
    } else {
      for (std::size_t start = 0; start <= pos && !found && !aborted_; ++start) {
        if (start < input_.size() && (static_cast<unsigned char>(input_[start]) & 0xC0) == 0x80) {
          continue;
        }
        found = run(pc + 1, start, pos);
        if (!found) slots_ = saved;
      }
    }
    if (aborted_) return false;
    if (found && !inst.negate) {
      // Keep the captures the lookaround made, undoably.
      std::vector<std::size_t> now = slots_;
      slots_ = saved;
      for (std::uint32_t s = 0; s < now.size(); ++s) {
        if (now[s] != slots_[s]) set_slot(s, now[s]);
      }
      return true;
    }
    slots_ = saved;
    return !found && inst.negate;
  }

  const RegexpProgram& p_;
  std::string_view input_;
  std::vector<std::size_t>& slots_;
  std::vector<Frame> stack_;
  std::size_t steps_ = 0;
  bool aborted_ = false;
};

}  // namespace

Result<Regexp> Regexp::compile(std::string_view source, bool ignore_case) {
  if (!is_valid_utf8(source)) return fail("Invalid regular expression: ill-formed UTF-8");
  Parser parser(source, ignore_case);
  auto root = parser.parse();
  if (!root) return std::unexpected(root.error());
  auto program = std::make_shared<RegexpProgram>();
  program->sets = std::move(parser.sets);
  program->capture_count = parser.capture_count;
  program->ignore_case = ignore_case;
  if (!Compiler(*program).compile(*root)) {
    return fail("Invalid regular expression: expression too large");
  }
  program->anchored = program->code.size() > 1 && program->code[1].op == Op::kBol;
  Regexp regexp;
  regexp.program_ = std::move(program);
  return regexp;
}

std::size_t Regexp::capture_count() const {
  return program_->capture_count;
}

bool Regexp::exec(std::string_view input, std::vector<std::size_t>& slots) const {
  slots.assign(program_->slot_count, kNpos);
  const bool matched = Machine(*program_, input, slots).search();
  slots.resize(2 * (program_->capture_count + 1));
  return matched;
}

}  // namespace webshell::urlpattern
