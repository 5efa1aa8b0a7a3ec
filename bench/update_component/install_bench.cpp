// Verifying and installing a package held in memory, as the update cycle does after the
// download. The data comes from run.sh through the environment:
//   CORVALE_BENCH_PACKAGE    the tar.gz          CORVALE_BENCH_SIGNATURE  its .minisig file
//   CORVALE_BENCH_PUBKEY     the public-key file CORVALE_BENCH_BUNDLE     the bundle to replace
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/updater/update_component.h"

namespace {

namespace upd = webshell::updater;

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64_of(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

void BM_VerifyAndInstall(benchmark::State& state) {
  const char* package_path = std::getenv("CORVALE_BENCH_PACKAGE");
  const char* signature_path = std::getenv("CORVALE_BENCH_SIGNATURE");
  const char* pubkey_path = std::getenv("CORVALE_BENCH_PUBKEY");
  const char* bundle = std::getenv("CORVALE_BENCH_BUNDLE");
  if (!package_path || !signature_path || !pubkey_path || !bundle) {
    state.SkipWithError("run bench/update_component/run.sh");
    return;
  }
  std::string package = read_all(package_path);
  std::vector<std::uint8_t> bytes(package.begin(), package.end());
  upd::AvailableUpdate update;
  update.settings.pubkey = base64_of(read_all(pubkey_path));
  update.signature = base64_of(read_all(signature_path));
  update.install_location = bundle;
  for (auto _ : state) {
    auto verified = upd::verify_minisign(bytes, update.settings.pubkey, update.signature);
    if (!verified) {
      state.SkipWithError(verified.error().text.c_str());
      return;
    }
    auto installed = upd::install_update(update, bytes);
    if (!installed) {
      state.SkipWithError(installed.error().text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
