// URL parsing and the setters: whatever the input, a serialised address parses back to
// itself, with and without a base, and after any setter.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/check.h"
#include "webshell/url/url.h"

namespace {

using webshell::url::Url;

// Parses the serialisation again with no base; the check fails if it does not parse or if its href
// differs, so href() must be a fixed point of parse.
void check_round_trip(const Url& u) {
  auto again = webshell::url::parse(u.href());
  FUZZ_CHECK(again.has_value(), "a serialised address does not parse");
  FUZZ_CHECK(again->href() == u.href(), "a serialised address parses to another one");
}

// Index 10 is the only value past 9 that the caller draws, and it goes to set_href.
void apply_setter(Url& u, int which, std::string_view value) {
  switch (which) {
    case 0:
      u.set_protocol(value);
      break;
    case 1:
      u.set_username(value);
      break;
    case 2:
      u.set_password(value);
      break;
    case 3:
      u.set_host(value);
      break;
    case 4:
      u.set_hostname(value);
      break;
    case 5:
      u.set_port(value);
      break;
    case 6:
      u.set_pathname(value);
      break;
    case 7:
      u.set_search(value);
      break;
    case 8:
      u.set_hash(value);
      break;
    case 9:
      // The same text serves as both the pair's name and its value.
      u.append_query_pair(value, value);
      break;
    default:
      (void)u.set_href(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One input fixes all four draws in this order: setter index, base text, setter value, then the
  // rest as the address text.
  const int setter = in.ConsumeIntegralInRange(0, 10);
  const std::string base_text = in.ConsumeRandomLengthString(256);
  const std::string value = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  auto base = webshell::url::parse(base_text);
  if (base) check_round_trip(*base);
  // When the base text does not parse, the address text is parsed with no base.
  auto u = webshell::url::parse(text, base ? &*base : nullptr);
  if (!u) return 0;
  check_round_trip(*u);
  // The round trip is checked before and after the setter, so a setter that leaves a state that
  // will not serialise back is caught.
  apply_setter(*u, setter, value);
  check_round_trip(*u);
  return 0;
}
