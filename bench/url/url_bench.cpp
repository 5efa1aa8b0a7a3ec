// Parsing speed over every input of WPT urltestdata.json, each against its base as the data
// gives it (the base text is parsed too, as `new URL(input, base)` does). node_url_bench.js
// measures the same set with Node's URL for comparison; run.sh runs both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/url/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::ifstream in(std::string(CORVALE_WPT_DIR) + "/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto data = nlohmann::json::parse(text.str(), nullptr, false);
  if (!data.is_array()) return cases;
  for (const auto& entry : data) {
    if (!entry.is_object() || !entry.contains("input") || !entry["input"].is_string()) continue;
    Case c{entry["input"].get<std::string>(), std::nullopt};
    if (entry.contains("base") && entry["base"].is_string())
      c.base = entry["base"].get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = load_cases();
  return all;
}

void BM_ParseWptInputs(benchmark::State& state) {
  const auto& all = cases();
  if (all.empty()) {
    state.SkipWithError("cannot read urltestdata.json");
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const Case& c : all) {
      const auto url = c.base ? webshell::url::parse(c.input, std::string_view(*c.base))
                              : webshell::url::parse(c.input);
      parsed += url.has_value();
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.counters["cases"] = static_cast<double>(all.size());
  benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_ParseWptInputs)->Unit(benchmark::kMicrosecond);

// The shell's everyday case: one service address without a base.
void BM_ParseServiceAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto url = webshell::url::parse("https://corvale.cloud/files/Documents/report.pdf?dir=/x#top");
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseServiceAddress);

}  // namespace

BENCHMARK_MAIN();
