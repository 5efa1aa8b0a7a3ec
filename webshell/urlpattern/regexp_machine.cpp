#include <algorithm>

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/regexp_program.h"

namespace webshell::urlpattern {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::size_t kStepBudget = std::size_t{1} << 24;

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
      start += utf8::decode(input_, start).length;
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

bool run_program(const RegexpProgram& program, std::string_view input,
                 std::vector<std::size_t>& slots) {
  return Machine(program, input, slots).search();
}

}  // namespace webshell::urlpattern
