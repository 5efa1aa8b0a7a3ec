// Matching a page's address against the two service patterns, as the access policy does for
// every page command: from a parsed address (what the shell holds), and from address text. Then
// the worst regular-expression groups known, which plain backtracking needs exponential time
// for: their time must grow with the path's length times the pattern's size, no faster.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "webshell/url/url.h"
#include "webshell/urlpattern/urlpattern.h"

namespace {

using webshell::urlpattern::compile_remote_pattern;
using webshell::urlpattern::UrlPattern;

const std::vector<std::string>& addresses() {
  static const std::vector<std::string> list = {
      "https://corvale.cloud/",
      "https://corvale.cloud/app/projects/42/board?view=week#card-17",
      "https://corvale.cloud/settings/profile",
      "https://corvale.cloud.evil.example/app",
      "http://corvale.cloud/app",
  };
  return list;
}

struct Patterns {
  UrlPattern origin = *compile_remote_pattern("https://corvale.cloud");
  UrlPattern everything = *compile_remote_pattern("https://corvale.cloud/**");
};

void BM_ServicePatternsParsedAddress(benchmark::State& state) {
  const Patterns patterns;
  std::vector<webshell::url::Url> parsed;
  for (const auto& a : addresses()) parsed.push_back(*webshell::url::parse(a));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& u = parsed[i++ % parsed.size()];
    // Both grants are tested, as the policy collects every matching grant.
    const bool a = patterns.origin.test(u).value_or(false);
    const bool b = patterns.everything.test(u).value_or(false);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_ServicePatternsParsedAddress);

void BM_ServicePatternsAddressText(benchmark::State& state) {
  const Patterns patterns;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& a = addresses()[i++ % addresses().size()];
    auto u = webshell::url::parse(a);
    bool a_ok = false;
    bool b_ok = false;
    if (u) {
      a_ok = patterns.origin.test(*u).value_or(false);
      b_ok = patterns.everything.test(*u).value_or(false);
    }
    benchmark::DoNotOptimize(a_ok);
    benchmark::DoNotOptimize(b_ok);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ServicePatternsAddressText);

void BM_ExecWithGroups(benchmark::State& state) {
  auto pattern = *UrlPattern::create("https://corvale.cloud/app/:section/:id(\\d+)");
  for (auto _ : state) {
    auto r = pattern.exec("https://corvale.cloud/app/projects/42");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExecWithGroups);

// The path is "/" followed by N letters "a" (no "y", so the first alternative must fail).
const char* const kWorstPathnames[] = {
    "/((?:a|a)*y|.*)",      // overlapping alternatives under a star, then a fallback
    "/((?:a+)+b)",          // nested plus
    "/((?:a*)*b)",          // a star over a body that can match nothing
    "/((?:(?=a)a|a)*b)",    // a lookahead inside the loop
    "/:x((?:a|aa)*b)/:y?",  // a named group and an optional segment
};

void BM_WorstPathnames(benchmark::State& state) {
  webshell::urlpattern::Init init;
  init.pathname = kWorstPathnames[state.range(0)];
  const UrlPattern pattern = *UrlPattern::create(init);
  webshell::urlpattern::Init input;
  input.pathname = "/" + std::string(static_cast<std::size_t>(state.range(1)), 'a');
  for (auto _ : state) {
    auto r = pattern.test(input);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(*init.pathname);
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_WorstPathnames)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {22, 64, 256, 1024}})
    ->Unit(benchmark::kMicrosecond);

void BM_CompileServicePattern(benchmark::State& state) {
  for (auto _ : state) {
    auto p = compile_remote_pattern("https://corvale.cloud/**");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CompileServicePattern);

}  // namespace
