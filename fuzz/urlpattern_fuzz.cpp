// URL patterns: a pattern compiles or is refused; matching a text, the parsed address and
// exec() give one answer. And the regexp engine: remembering tried states never changes an
// answer or a capture of plain backtracking, and never gives up.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "webshell/base/utf8.h"
#include "webshell/url/url.h"
#include "webshell/urlpattern/regexp_program.h"
#include "webshell/urlpattern/regexp_syntax.h"
#include "webshell/urlpattern/urlpattern.h"

namespace {

using namespace webshell::urlpattern;

// Pattern text comes first, up to 256 bytes, then the rest is the input; every pattern is created
// against the same fixed https base address.
void check_pattern(FuzzedDataProvider& in) {
  const std::string pattern_text = in.ConsumeRandomLengthString(256);
  const std::string input = in.ConsumeRemainingBytesAsString();
  auto pattern = UrlPattern::create(pattern_text, std::string_view("https://corvale.cloud/a/"));
  if (!pattern) return;
  const auto by_text = pattern->test(input);
  const auto by_exec = pattern->exec(input);
  // test and exec must fail together; only when both succeed is test's answer compared with
  // whether exec found a match.
  FUZZ_CHECK(by_text.has_value() == by_exec.has_value(), "test and exec disagree on an error");
  if (!by_text) return;
  FUZZ_CHECK(*by_text == by_exec->has_value(), "test and exec disagree");
  auto parsed = webshell::url::parse(input);
  // An input that parses as an address must give the same answer when matched as a Url; one that
  // does not parse must never match as text.
  if (parsed) {
    const auto by_url = pattern->test(*parsed);
    FUZZ_CHECK(by_url.has_value() && *by_url == *by_text,
               "matching the text and the parsed address disagree");
  } else {
    FUZZ_CHECK(!*by_text, "an address that does not parse matched");
  }
}

void check_regexp(FuzzedDataProvider& in) {
  const bool ignore_case = in.ConsumeBool();
  const std::string source = in.ConsumeRandomLengthString(64);
  // The engine only ever sees the input after utf8::repair.
  const std::string input = webshell::utf8::repair(in.ConsumeRemainingBytesAsString());
  auto parsed = parse_regexp(source, ignore_case);
  if (!parsed) return;
  RegexpProgram program;
  // Sets, capture count and the case flag are moved into the program before compile_program fills
  // in its code and slot_count.
  program.sets = std::move(parsed->sets);
  program.capture_count = parsed->capture_count;
  program.ignore_case = ignore_case;
  if (!compile_program(parsed->root, program)) return;
  if (program.code.size() > 2000) return;
  std::vector<std::size_t> plain(program.slot_count);
  std::vector<std::size_t> remembered(program.slot_count);
  // The reference run uses the budgeted strategy, capped at 1 << 14 (16384); the second run takes
  // run_program's default strategy.
  const RunOutcome expected = run_program(program, input, plain, RunStrategy::kBudget, 1 << 14);
  const RunOutcome actual = run_program(program, input, remembered);
  // Without backreferences the default run must never give up; with them, giving up is allowed.
  if (!program.has_backrefs) FUZZ_CHECK(actual != RunOutcome::kGaveUp, "a memo run gave up");
  // A run that gave up has no answer to compare.
  if (expected == RunOutcome::kGaveUp || actual == RunOutcome::kGaveUp) return;
  FUZZ_CHECK(actual == expected, "remembering changed the answer");
  if (actual != RunOutcome::kMatch) return;
  // Only capture slots are compared, two per group plus the whole match: capture_count 2 keeps the
  // first 6 slots; any later slots may differ.
  plain.resize(2 * (program.capture_count + 1));
  remembered.resize(plain.size());
  FUZZ_CHECK(plain == remembered, "remembering changed a capture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    check_regexp(in);
  } else {
    check_pattern(in);
  }
  return 0;
}
