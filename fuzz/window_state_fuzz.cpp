// The window-state file: whatever it holds, what reads is written in a form that reads back
// to the same records and is written again byte for byte the same.
#include <string>
#include <string_view>

#include "components/window_state/window_state_file.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webshell::components;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = parse_window_state(text);
  if (!map) return 0;
  const std::string written = serialize_window_state(*map);
  auto again = parse_window_state(written);
  FUZZ_CHECK(again.has_value(), "a written window-state file does not read");
  FUZZ_CHECK(*again == *map, "a written window-state file reads as other records");
  FUZZ_CHECK(serialize_window_state(*again) == written, "writing is not stable");
  return 0;
}
