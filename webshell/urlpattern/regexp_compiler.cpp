/*
 * Lowers the parsed node tree into the flat instruction list that the backtracking machine runs.
 * Compiler walks the tree once and patches branch targets after their bodies are emitted. Each
 * loop whose body can match empty text gets a register slot and an empty-check region, and
 * region_of records that region for every instruction. assign_memo_states then numbers the memo
 * states from those regions, so it runs only after the whole tree is emitted.
 */
#include "webshell/urlpattern/regexp_program.h"

namespace webshell::urlpattern {
namespace {

using Node = RegexpNode;

// Caps the instruction count. Repeats are unrolled, so a{1000000} would otherwise emit a million
// copies.
constexpr std::size_t kMaxProgram = 200'000;

// True when n can match the empty text; anchors, boundaries, lookarounds, back-references and
// empty nodes take the default. For example, (a|) is nullable through its empty branch, while a+
// is nullable only if a is.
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

class Compiler {
 public:
  explicit Compiler(RegexpProgram& program) : p_(program) {}

  bool compile(const Node& root) {
    emit({Op::kSave, false, false, 0, 0, 0});
    node(root);
    emit({Op::kSave, false, false, 1, 0, 0});
    emit({Op::kMatch});
    // Registers sit after the capture slots. With 2 captures and 1 register, slot_count is 2 * 3 +
    // 1 = 7 and the register is slot 6.
    p_.slot_count = 2 * (p_.capture_count + 1) + registers_;
    return !overflow_;
  }

 private:
  std::size_t here() const { return p_.code.size(); }
  std::size_t emit(Inst inst) {
    // Past the cap nothing more is appended and the returned index is stale, which is why patch_x
    // and patch_y do nothing once overflow_ is set.
    if (p_.code.size() >= kMaxProgram) {
      overflow_ = true;
      return p_.code.size() - 1;
    }
    p_.code.push_back(inst);
    p_.region_of.push_back(regions_.empty() ? kNoIndex : regions_.back());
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
        p_.has_backrefs = true;
        emit({Op::kBackref, false, false, slot(n.index), 0, 0});
        return;
      case Node::Kind::kSeq:
        for (const Node& k : n.kids) node(k);
        return;
      case Node::Kind::kAlt: {
        std::vector<std::size_t> jumps;
        // For a|b|c this emits: a split to a or the next split, then a, then a jmp; a split to b
        // or c, then b, then a jmp; then c. Both jumps are then pointed past c.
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
        // Index 0 marks a non-capturing group; group i saves into slots 2i and 2i+1.
        if (n.index > 0) emit({Op::kSave, false, false, slot(2 * n.index), 0, 0});
        node(n.kids[0]);
        if (n.index > 0) emit({Op::kSave, false, false, slot(2 * n.index + 1), 0, 0});
        return;
      case Node::Kind::kLook: {
        const auto id = static_cast<std::uint32_t>(p_.lookarounds.size());
        p_.lookarounds.emplace_back();
        // x is patched below to the instruction after kLookEnd, where matching resumes; y names
        // the lookaround's entry in p_.lookarounds.
        const std::size_t look = emit({Op::kLook, n.negate, n.behind, 0, id, 0});
        // A lookaround body runs on its own: the loops around it do not reach into it.
        std::vector<std::uint32_t> outer;
        outer.swap(regions_);
        node(n.kids[0]);
        emit({Op::kLookEnd});
        regions_.swap(outer);
        patch_x(look, here());
        for (std::size_t pc = look + 1; pc < here() && !overflow_; ++pc) {
          const Inst& inst = p_.code[pc];
          // Slots 0 and 1 hold the whole match, so only saves from slot 2 up count as captures.
          if ((inst.op == Op::kSave && inst.x >= 2) || inst.op == Op::kResetCaps) {
            p_.lookarounds[id].has_captures = true;
          }
        }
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
      // Each checked iteration gets its own register, which holds the position where the iteration
      // began. kRepCheck fails if the body ended at that same position, so an empty body cannot
      // loop forever.
      reg = slot(2 * (p_.capture_count + 1) + registers_++);
      emit({Op::kRepStart, false, false, reg, 0, 0});
      p_.regions.push_back({reg, regions_.empty() ? kNoIndex : regions_.back()});
      regions_.push_back(static_cast<std::uint32_t>(p_.regions.size() - 1));
    }
    if (n.cap_first < n.cap_end) {
      // Clears the captures inside the body at the start of each iteration, covering slots
      // 2*cap_first up to 2*cap_end. For cap_first 2 and cap_end 4, that is slots 4 to 7.
      emit({Op::kResetCaps, false, false, slot(2 * n.cap_first), slot(2 * n.cap_end), 0});
    }
    node(n.kids[0]);
    if (check) {
      emit({Op::kRepCheck, false, false, reg, 0, 0});
      regions_.pop_back();
    }
  }

  void repeat(const Node& n) {
    const bool check = nullable(n.kids[0]);
    // The min mandatory copies need no empty check, since each of them runs exactly once.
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
    // For a{1,3} this emits a, then two optional copies. Each copy sits behind a split whose other
    // branch leaves for the end, so a match can stop after any copy.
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

  // A greedy split tries the body first; a lazy one tries leaving first.
  void wire_split(std::size_t split, std::size_t body, std::size_t out, bool greedy) {
    patch_x(split, greedy ? body : out);
    patch_y(split, greedy ? out : body);
  }

  RegexpProgram& p_;
  std::size_t registers_ = 0;
  std::vector<std::uint32_t> regions_;  // the empty-check regions around the code being emitted
  bool overflow_ = false;
};

// Paths can meet again only at the targets of branches and jumps: those are the states the
// machine remembers, one for each count of enclosing regions still at their iteration's start.
void assign_memo_states(RegexpProgram& p) {
  // For example, a target inside two nested regions gets three consecutive state ids: one each for
  // zero, one or two regions unmoved.
  std::vector<bool> target(p.code.size(), false);
  for (const Inst& inst : p.code) {
    if (inst.op == Op::kSplit) target[inst.x] = target[inst.y] = true;
    if (inst.op == Op::kJmp || inst.op == Op::kLook) target[inst.x] = true;
  }
  p.memo_base.assign(p.code.size(), kNoIndex);
  std::size_t next = 0;
  for (std::size_t pc = 0; pc < p.code.size(); ++pc) {
    if (!target[pc]) continue;
    std::size_t depth = 0;
    for (std::uint32_t r = p.region_of[pc]; r != kNoIndex; r = p.regions[r].parent) ++depth;
    p.memo_base[pc] = static_cast<std::uint32_t>(next);
    next += depth + 1;
  }
  p.memo_states = next;
}

}  // namespace

bool compile_program(const RegexpNode& root, RegexpProgram& program) {
  if (!Compiler(program).compile(root)) return false;
  // code[0] is the save of slot 0, so a kBol right after it means the expression begins with ^. An
  // expression such as ^a|b starts with a split and is not marked anchored.
  program.anchored = program.code.size() > 1 && program.code[1].op == Op::kBol;
  assign_memo_states(program);
  return true;
}

}  // namespace webshell::urlpattern
