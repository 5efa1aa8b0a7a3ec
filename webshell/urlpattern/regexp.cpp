/*
 * Compiles source by parsing it into a node tree and character sets, then lowering that tree into
 * one program that every copy of the Regexp shares; exec runs that program through the
 * backtracking machine.
 */
#include "webshell/urlpattern/regexp.h"

#include "webshell/urlpattern/regexp_program.h"
#include "webshell/urlpattern/regexp_syntax.h"

namespace webshell::urlpattern {

Result<Regexp> Regexp::compile(std::string_view source, bool ignore_case) {
  auto parsed = parse_regexp(source, ignore_case);
  if (!parsed) return std::unexpected(parsed.error());
  auto program = std::make_shared<RegexpProgram>();
  program->sets = std::move(parsed->sets);
  program->capture_count = parsed->capture_count;
  program->ignore_case = ignore_case;
  if (!compile_program(parsed->root, *program)) {
    return fail("Invalid regular expression: expression too large");
  }
  Regexp regexp;
  regexp.program_ = std::move(program);
  return regexp;
}

std::size_t Regexp::capture_count() const {
  return program_->capture_count;
}

Result<bool> Regexp::exec(std::string_view input, std::vector<std::size_t>& slots) const {
  // The program's slots are the capture offsets followed by the loop registers, and all of them
  // start at npos.
  slots.assign(program_->slot_count, std::string_view::npos);
  const RunOutcome outcome = run_program(*program_, input, slots);
  // Cuts off the loop registers so callers see only capture offsets. This runs before the give-up
  // check.
  slots.resize(2 * (program_->capture_count + 1));
  if (outcome == RunOutcome::kGaveUp) return fail("Regular expression too complex to match");
  return outcome == RunOutcome::kMatch;
}

}  // namespace webshell::urlpattern
