// Domain to ASCII. UTS #46 processing comes from ICU, configured as the URL Standard asks
// (non-transitional, CheckBidi and CheckJoiners on, CheckHyphens off, and STD3 rules and DNS
// lengths only when strict). libidn2 is not used here: it adds the IDNA2008 code point and
// hyphen rules on top of UTS #46 and so refuses hosts such as "xn--n3h.example" that every
// browser accepts. ICU is also what the web view itself uses for this.
#include <unicode/uidna.h>

#include <memory>
#include <optional>
#include <string>

#include "webshell/base/utf8.h"
#include "webshell/url/text.h"
#include "webshell/url/url.h"

namespace webshell::url {

namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// ICU's UTS #46 objects are immutable after creation and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
  static const IdnaPtr lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    return IdnaPtr(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status));
  }();
  static const IdnaPtr strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return IdnaPtr(uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status));
  }();
  return be_strict ? strict.get() : lenient.get();
}

// Errors that UTS #46 reports but the URL Standard switches off (CheckHyphens=false and,
// unless strict, VerifyDnsLength=false).
constexpr std::uint32_t kIgnoredWhenLenient =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kIgnoredWhenStrict =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One run of ICU's UTS #46 ToASCII; nullopt when it records an error the URL Standard keeps.
std::optional<std::string> uts46_to_ascii(const UIDNA* idna, std::string_view input,
                                          bool be_strict) {
  if (input.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(input.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    const std::uint32_t ignored = be_strict ? kIgnoredWhenStrict : kIgnoredWhenLenient;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Checks of current UTS #46 on A-labels that the system's ICU predates: the Punycode part
// must not be empty or decode to ASCII only (Punycode of ASCII-only text ends with its
// delimiter), and with CheckHyphens off the decoded label must not begin with "xn--".
bool a_labels_are_sound(const UIDNA* idna, std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    auto dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    start = dot + 1;
    if (!detail::starts_with_ignore_ascii_case(label, "xn--")) continue;
    if (label.size() == 4 || label.back() == '-') return false;
    char decoded[8];
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), decoded,
                                 sizeof decoded, &info, &status);
    // Only the first four bytes matter; a longer label only overflows the buffer.
    if (length >= 4 && detail::starts_with_ignore_ascii_case(std::string_view(decoded, 4), "xn--"))
      return false;
  }
  return true;
}

bool needs_uts46(std::string_view domain) {
  if (!detail::is_ascii(domain)) return true;
  std::size_t start = 0;
  while (start <= domain.size()) {
    auto dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (detail::starts_with_ignore_ascii_case(domain.substr(start, dot - start), "xn--"))
      return true;
    start = dot + 1;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && !needs_uts46(domain)) {
    result.assign(domain);
    for (char& c : result) c = detail::ascii_lower(c);
  } else {
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return fail("IDNA is unavailable");
    const std::string input = utf8::repair(domain);
    // ICU's time grows with the square of the label count, so a very long name goes through
    // in pieces cut at dots. Names of DNS size are one piece; for longer ones the only check
    // lost across pieces is the Bidi rule's view of the whole name.
    constexpr std::size_t kPiece = 4096;
    std::size_t start = 0;
    while (true) {
      std::size_t end = input.size();
      if (end - start > kPiece) {
        const auto dot = input.rfind('.', start + kPiece);
        end = dot != std::string::npos && dot > start ? dot : input.find('.', start + kPiece);
        if (end == std::string::npos) end = input.size();
      }
      auto piece =
          uts46_to_ascii(idna, std::string_view(input).substr(start, end - start), be_strict);
      if (!piece) return fail("Invalid domain");
      result += *piece;
      if (end == input.size()) break;
      result.push_back('.');
      start = end + 1;
    }
    if (!a_labels_are_sound(idna, result)) return fail("Invalid domain");
  }
  if (result.empty()) return fail("Invalid domain");
  return result;
}

}  // namespace webshell::url
