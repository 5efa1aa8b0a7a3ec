// Verifying and installing a package from disk, as the update cycle does after the download
// streamed it beside the bundle; the copy that stands in for the download is not timed. Also
// reports the process's peak resident memory. The data comes from run.sh through the
// environment:
//   CORVALE_BENCH_PACKAGE    the tar.gz          CORVALE_BENCH_SIGNATURE  its .minisig file
//   CORVALE_BENCH_PUBKEY     the public-key file CORVALE_BENCH_BUNDLE     the bundle to replace
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/updater/update_component.h"

namespace {

namespace upd = webshell::components;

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
  upd::AvailableUpdate update;
  update.settings.pubkey = base64_of(read_all(pubkey_path));
  update.signature = base64_of(read_all(signature_path));
  update.install_location = bundle;
  update.version = "9.9.9";
  std::uint64_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The download's stand-in: the package streamed into a staging folder beside the bundle.
    auto package = upd::DownloadedPackage::create(bundle);
    if (!package) {
      state.SkipWithError(package.error().text.c_str());
      return;
    }
    {
      std::ifstream in(package_path, std::ios::binary);
      std::vector<char> piece(1 << 20);
      while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        (void)package->append({reinterpret_cast<const std::uint8_t*>(piece.data()),
                               static_cast<std::size_t>(in.gcount())});
      }
    }
    size = package->size();
    state.ResumeTiming();
    auto verified =
        upd::verify_minisign_file(package->fd(), update.settings.pubkey, update.signature);
    if (!verified) {
      state.SkipWithError(verified.error().text.c_str());
      return;
    }
    auto installed = upd::install_update(update, *package);
    if (!installed) {
      state.SkipWithError(installed.error().text.c_str());
      return;
    }
    state.PauseTiming();
    package = upd::DownloadedPackage::create({});  // the old one's folder goes here
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_VerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
