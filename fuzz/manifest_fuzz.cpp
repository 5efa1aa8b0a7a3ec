// The update feed's manifest: any text is read or refused without harm, and the version of a
// manifest that reads round-trips through its canonical text.
#include <string>
#include <string_view>

#include "components/updater/manifest.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webshell::components;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = parse_json(text);
  if (!json) return 0;
  auto manifest = read_manifest(*json);
  if (!manifest) return 0;
  const std::string canonical = webshell::semver::to_string(manifest->version);
  auto again = webshell::semver::parse(canonical);
  FUZZ_CHECK(again.has_value(), "the manifest's version text does not parse");
  FUZZ_CHECK(webshell::semver::compare(*again, manifest->version) == 0,
             "the manifest's version does not round-trip");
  std::string_view original = (*json)["version"].get_ref<const std::string&>();
  while (original.starts_with('v')) original.remove_prefix(1);  // the feed may write "v1.2.3"
  auto direct = webshell::semver::parse(original);
  FUZZ_CHECK(direct.has_value() && webshell::semver::compare(*direct, manifest->version) == 0,
             "the manifest's version is not the version its text names");
  if (auto entry = choose_entry(*manifest)) {
    FUZZ_CHECK(is_valid_address(entry->url), "the chosen package address is not an address");
  }
  return 0;
}
