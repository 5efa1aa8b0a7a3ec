#include <algorithm>

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/regexp_program.h"

namespace webshell::urlpattern {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
// Short runs never pay for the memo: it starts after this many steps.
constexpr std::size_t kMemoWarmup = 256;
// The memo holds one bit per state and input position; beyond this the step budget applies.
constexpr std::size_t kMemoLimitBits = std::size_t{1} << 28;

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
  Machine(const RegexpProgram& program, std::string_view input, std::vector<std::size_t>& slots,
          RunStrategy strategy, std::size_t step_budget)
      : p_(program), input_(input), slots_(slots), step_budget_(step_budget) {
    memo_possible_ = strategy == RunStrategy::kRemember && !p_.has_backrefs && p_.memo_states > 0 &&
                     input_.size() < kMemoLimitBits / p_.memo_states;
  }

  RunOutcome search() {
    for (std::size_t start = 0; start <= input_.size();) {
      std::fill(slots_.begin(), slots_.end(), kNpos);
      if (run(0, start, kNpos)) return RunOutcome::kMatch;
      if (gave_up_) return RunOutcome::kGaveUp;
      if (p_.anchored || start == input_.size()) return RunOutcome::kNoMatch;
      start += utf8::decode(input_, start).length;
    }
    return RunOutcome::kNoMatch;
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
    return utf8::decode(input_, start).value;
  }
  char32_t at(std::size_t pos) const {
    return pos < input_.size() ? utf8::decode(input_, pos).value : 0;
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

  // Counts a step; false when the step budget ran out.
  bool count_step() {
    if (memo_on_) return true;
    ++steps_;
    if (memo_possible_) {
      if (steps_ > kMemoWarmup) start_memo();
      return true;
    }
    if (steps_ <= step_budget_) return true;
    gave_up_ = true;
    return false;
  }

  void start_memo() {
    memo_on_ = true;
    memo_.assign((p_.memo_states * (input_.size() + 1) + 63) / 64, 0);
    look_results_.assign(p_.lookarounds.size() * (input_.size() + 1), kUnknown);
  }

  // False when this state was reached before. Without back-references what happens from a
  // state depends only on the instruction, the position and, for each enclosing loop whose
  // body may match the empty text, whether its iteration has moved yet: those moved are
  // always further out, so their count is all there is to tell. A state reached again was
  // either tried in full and failed, since a match ends the run, or lies on a cycle that
  // consumed nothing, which the empty-iteration check ends anyway.
  bool first_visit(std::size_t pc, std::size_t pos) {
    const std::uint32_t base = p_.memo_base[pc];
    if (base == kNoIndex) return true;
    std::size_t unmoved = 0;
    for (std::uint32_t r = p_.region_of[pc]; r != kNoIndex && slots_[p_.regions[r].reg] == pos;
         r = p_.regions[r].parent) {
      ++unmoved;
    }
    const std::size_t bit = (base + unmoved) * (input_.size() + 1) + pos;
    std::uint64_t& word = memo_[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if ((word & mask) != 0) return false;
    word |= mask;
    if (sub_runs_ > 0) sub_run_marks_.push_back(bit);
    return true;
  }

  // Pops back to the latest choice point of this run, undoing slot changes; false when there
  // is none left.
  bool backtrack(std::size_t base, std::size_t& pc, std::size_t& pos) {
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
      return true;
    }
  }

  // Runs from `pc` at `pos`; true when kMatch (or the sub-program's kLookEnd, at
  // `required_end` when given) is reached. Choice points of this run are dropped on return,
  // which makes lookarounds atomic as they are in ECMAScript.
  bool run(std::size_t pc, std::size_t pos, std::size_t required_end) {
    const std::size_t base = stack_.size();
    for (;;) {
      if (!count_step()) {
        stack_.resize(base);
        return false;
      }
      bool ok = !memo_on_ || first_visit(pc, pos);
      const Inst& inst = p_.code[pc];
      if (ok) {
        switch (inst.op) {
          case Op::kChar: {
            if (pos >= input_.size()) {
              ok = false;
              break;
            }
            const utf8::CodePoint cp = utf8::decode(input_, pos);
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
            const utf8::CodePoint cp = utf8::decode(input_, pos);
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
            const utf8::CodePoint cp = utf8::decode(input_, pos);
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
            if (gave_up_) {
              stack_.resize(base);
              return false;
            }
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
      }
      if (!ok && !backtrack(base, pc, pos)) return false;
    }
  }

  bool look(std::size_t pc, std::size_t pos) {
    const Inst& inst = p_.code[pc];
    const bool capture_free = !p_.lookarounds[inst.y].has_captures;
    const std::size_t result_at = inst.y * (input_.size() + 1) + pos;
    if (memo_on_ && capture_free && look_results_[result_at] != kUnknown) {
      return look_results_[result_at] == kHolds;
    }
    // States remembered inside a lookaround hold only for this one evaluation (a lookbehind's
    // depend on where it must end, and a state on the path that succeeded did not fail).
    const std::size_t marks = sub_run_marks_.size();
    ++sub_runs_;
    const std::vector<std::size_t> saved = slots_;
    bool found = false;
    if (!inst.behind) {
      found = run(pc + 1, pos, kNpos);
    } else {
      for (std::size_t start = 0; start <= pos && !found && !gave_up_; ++start) {
        if (start < input_.size() && (static_cast<unsigned char>(input_[start]) & 0xC0) == 0x80) {
          continue;
        }
        found = run(pc + 1, start, pos);
        if (!found) slots_ = saved;
      }
    }
    --sub_runs_;
    for (std::size_t i = marks; i < sub_run_marks_.size(); ++i) {
      const std::size_t bit = sub_run_marks_[i];
      memo_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
    }
    sub_run_marks_.resize(marks);
    if (gave_up_) return false;
    const bool holds = found != inst.negate;
    if (memo_on_ && capture_free) look_results_[result_at] = holds ? kHolds : kFails;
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
    return holds;
  }

  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kHolds = 1;
  static constexpr std::uint8_t kFails = 2;

  const RegexpProgram& p_;
  std::string_view input_;
  std::vector<std::size_t>& slots_;
  std::vector<Frame> stack_;
  std::size_t step_budget_;  // for programs that cannot remember their states
  std::size_t steps_ = 0;
  bool gave_up_ = false;
  bool memo_possible_ = false;
  bool memo_on_ = false;
  std::vector<std::uint64_t> memo_;
  std::vector<std::uint8_t> look_results_;  // per lookaround and position, capture-free ones
  std::size_t sub_runs_ = 0;                // lookaround evaluations under way
  std::vector<std::size_t> sub_run_marks_;  // memo bits set during them
};

}  // namespace

RunOutcome run_program(const RegexpProgram& program, std::string_view input,
                       std::vector<std::size_t>& slots, RunStrategy strategy,
                       std::size_t step_budget) {
  return Machine(program, input, slots, strategy, step_budget).search();
}

}  // namespace webshell::urlpattern
