// The compiled form of a regular expression and the backtracking machine that runs it. The
// machine keeps its choice points on an explicit stack, so no input can exhaust the call stack.
// Without back-references it remembers which (branch point, position, loop state) it has
// already tried, which bounds its time by the program's size times the input's length; with
// back-references it runs under a step budget and reports running out of it as an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "webshell/urlpattern/char_set.h"
#include "webshell/urlpattern/regexp_syntax.h"

namespace webshell::urlpattern {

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
  kLook,  // sub-program at pc + 1 up to its kLookEnd; continue at x; lookaround number y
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

inline constexpr std::uint32_t kNoIndex = UINT32_MAX;

// A repetition whose body can match the empty text: an iteration that ends where it began
// fails. `reg` is the slot that holds the iteration's start; `parent` the enclosing region
// within the same lookaround body, or kNoIndex.
struct EmptyCheckRegion {
  std::uint32_t reg = 0;
  std::uint32_t parent = kNoIndex;
};

struct Lookaround {
  bool has_captures = false;
};

struct RegexpProgram {
  std::vector<Inst> code;
  // For each instruction: the innermost empty-check region it lies in (kNoIndex: none), and its
  // first memo state (kNoIndex: not a branch target, not remembered). A remembered instruction
  // has one memo state for each number of enclosing regions whose iteration has not yet moved.
  std::vector<std::uint32_t> region_of;
  std::vector<std::uint32_t> memo_base;
  std::vector<EmptyCheckRegion> regions;
  std::vector<Lookaround> lookarounds;
  std::size_t memo_states = 0;
  bool has_backrefs = false;
  std::vector<CharSet> sets;
  std::size_t capture_count = 0;
  std::size_t slot_count = 0;  // captures, then repetition registers
  bool anchored = false;
  bool ignore_case = false;
};

// False when the program would grow beyond its size limit.
bool compile_program(const RegexpNode& root, RegexpProgram& program);

enum class RunOutcome : std::uint8_t { kMatch, kNoMatch, kGaveUp };

// kRemember whenever the program allows it; kBudget (plain backtracking under the step budget)
// is there for tests that check the two agree.
enum class RunStrategy : std::uint8_t { kRemember, kBudget };
inline constexpr std::size_t kStepBudget = std::size_t{1} << 24;

// Runs the program over `input` like RegExp.prototype.exec from index 0. `slots` must hold
// program.slot_count entries; on a match the capture offsets are in its first entries.
// kGaveUp only for programs with back-references (or inputs too long to remember states for)
// that ran out of their step budget.
RunOutcome run_program(const RegexpProgram& program, std::string_view input,
                       std::vector<std::size_t>& slots,
                       RunStrategy strategy = RunStrategy::kRemember,
                       std::size_t step_budget = kStepBudget);

}  // namespace webshell::urlpattern
