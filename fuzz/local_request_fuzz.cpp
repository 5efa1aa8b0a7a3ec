// The local scheme: whatever address a page asks for, the answer is one of the table's pages
// with status 200; never another file, never an error.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets/asset_table.h"
#include "fuzz/check.h"
#include "webshell/assets/assets.h"

namespace {

// The same policy text is passed to serve_local_request for every input.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

// Built once per process and shared by every input and by the page cache below.
const corvale::AssetTable& table() {
  static const corvale::AssetTable t = corvale::embedded_asset_table();
  return t;
}

// Whether `body` is `page` with each nonce placeholder replaced by some nonce (a short run of
// characters that cannot end an attribute).
bool served_form_of(std::string_view page, std::string_view body) {
  // Finds the earliest placeholder of either kind. The body must match the page exactly up to that
  // point, and then carry a nonce of 1 to 64 characters, none of them a quote, angle bracket or
  // space. For example, with page "a P b" (P a placeholder) and body "a n0nce b": the prefix "a "
  // matches, the nonce runs 5 characters up to the space, and the remaining " b" equals " b".
  for (;;) {
    const std::size_t script = page.find(webshell::kScriptNoncePlaceholder);
    const std::size_t style = page.find(webshell::kStyleNoncePlaceholder);
    // npos is the largest size_t, so min picks whichever placeholder exists; if neither does, the
    // rest must match exactly.
    const std::size_t at = std::min(script, style);
    if (at == std::string_view::npos) return body == page;
    if (body.substr(0, at) != page.substr(0, at)) return false;
    page.remove_prefix(at + (at == script ? webshell::kScriptNoncePlaceholder.size()
                                          : webshell::kStyleNoncePlaceholder.size()));
    body.remove_prefix(at);
    std::size_t nonce = 0;
    while (nonce < body.size() && nonce < 64 && body[nonce] != '"' && body[nonce] != '\'' &&
           body[nonce] != '<' && body[nonce] != '>' && body[nonce] != ' ') {
      ++nonce;
    }
    if (nonce == 0) return false;
    body.remove_prefix(nonce);
  }
}

bool is_table_page(const std::string& body) {
  // Decoded once; a stored stream that fails to decode adds no page, so no answer can match it.
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    for (const auto& [key, stored] : table().list_assets()) {
      if (auto page = table().find_asset(key)) out.push_back(std::move(*page));
    }
    return out;
  }();
  for (const std::string& page : pages) {
    if (served_form_of(page, body)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool whole_address = in.ConsumeBool();
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::string address = whole_address ? text : "app://localhost/" + text;
  const webshell::LocalResponse response = webshell::serve_local_request(table(), address, kPolicy);
  FUZZ_CHECK(response.status == 200, "a local request was not answered with status 200");
  FUZZ_CHECK(!response.content_type.empty(), "a local answer has no content type");
  FUZZ_CHECK(is_table_page(response.body), "a local answer is not a page of the table");
  return 0;
}
