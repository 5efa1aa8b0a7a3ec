// Matching a page's address against the two service patterns, as the access policy does for
// every page command: from a parsed address (what the shell holds), and from address text.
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
    const bool a = patterns.origin.test(u);
    const bool b = patterns.everything.test(u);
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
      a_ok = patterns.origin.test(*u);
      b_ok = patterns.everything.test(*u);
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

void BM_CompileServicePattern(benchmark::State& state) {
  for (auto _ : state) {
    auto p = compile_remote_pattern("https://corvale.cloud/**");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CompileServicePattern);

}  // namespace
