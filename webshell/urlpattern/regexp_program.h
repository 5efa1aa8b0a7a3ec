// The compiled form of a regular expression and the backtracking machine that runs it. The
// machine keeps its choice points on an explicit stack and stops after a fixed step budget, so
// no expression or input can exhaust the call stack or run without end.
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

struct RegexpProgram {
  std::vector<Inst> code;
  std::vector<CharSet> sets;
  std::size_t capture_count = 0;
  std::size_t slot_count = 0;  // captures, then repetition registers
  bool anchored = false;
  bool ignore_case = false;
};

// False when the program would grow beyond its size limit.
bool compile_program(const RegexpNode& root, RegexpProgram& program);

// Runs the program over `input` like RegExp.prototype.exec from index 0. `slots` must hold
// program.slot_count entries; on a match the capture offsets are in its first entries. Running
// out of steps counts as no match.
bool run_program(const RegexpProgram& program, std::string_view input,
                 std::vector<std::size_t>& slots);

}  // namespace webshell::urlpattern
