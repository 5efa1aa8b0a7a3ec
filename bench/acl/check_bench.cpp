// check_command_access over the table's 139 names, for the callers the program sees.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/app_context.h"
#include "webshell/bridge/dispatch.h"

namespace {

// The policy is built from the embedded asset table. The names are the keys of its allowed map,
// collected in the map's own iteration order.
struct Fixture {
  std::shared_ptr<webshell::acl::CommandAccessPolicy> policy =
      corvale::build_app_context(corvale::embedded_asset_table()).access_policy;
  std::vector<std::string> names;
  Fixture() {
    for (const auto& [name, grants] : policy->allowed) names.push_back(name);
  }
};

// A function-local static, so the policy and name list are built once, on first use, and shared by
// every check benchmark; building them stays outside each timed loop.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// One iteration checks one name; the names cycle through the whole table.
void run_checks(benchmark::State& state, const char* page, const char* window) {
  const auto& f = fixture();
  // The page origin is classified once, before the loop, so the loop times only
  // check_command_access.
  const auto origin = webshell::bridge::classify_page(*webshell::url::parse(page));
  std::size_t i = 0, admitted = 0;
  for (auto _ : state) {
    auto result =
        webshell::acl::check_command_access(*f.policy, f.names[i], window, window, origin);
    admitted += result.has_value();
    benchmark::DoNotOptimize(result);
    // Wrapping to zero makes successive iterations walk the whole name list again and again.
    if (++i == f.names.size()) i = 0;
  }
  // The fraction of timed checks that produced a value. For example, 70 admitted over 139
  // iterations gives about 0.50.
  state.counters["admitted_share"] =
      benchmark::Counter(static_cast<double>(admitted) / static_cast<double>(state.iterations()));
}

void BM_ServicePageInMain(benchmark::State& state) {
  run_checks(state, "https://corvale.cloud/workspace/42?tab=files", "main");
}
void BM_ServicePageInPopup(benchmark::State& state) {
  run_checks(state, "https://corvale.cloud/workspace/42?tab=files", "popup-3");
}
void BM_OfflinePageInMain(benchmark::State& state) {
  run_checks(state, "app://localhost/offline.html?target=x", "main");
}
void BM_RefusedOtherHost(benchmark::State& state) {
  // The same loop, for a page address on a host other than the service's.
  run_checks(state, "https://example.test/page", "main");
}
void BM_ClassifyPage(benchmark::State& state) {
  const auto url = *webshell::url::parse("https://corvale.cloud/workspace/42?tab=files");
  for (auto _ : state) benchmark::DoNotOptimize(webshell::bridge::classify_page(url));
}

// The whole context as start-up builds it: texts, catalogue, table, patterns.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvale::build_app_context(corvale::embedded_asset_table()));
  }
}

BENCHMARK(BM_ServicePageInMain);
BENCHMARK(BM_ServicePageInPopup);
BENCHMARK(BM_OfflinePageInMain);
BENCHMARK(BM_RefusedOtherHost);
BENCHMARK(BM_ClassifyPage);
// Reported in microseconds rather than the default nanoseconds.
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
