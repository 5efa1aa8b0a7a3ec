// Internal access of the parser to a Url's record.
#pragma once

#include <string_view>

#include "webshell/url/url.h"

namespace webshell::url {

struct UrlAccess {
  // The basic URL parser. With `override_state` other than kNone, it works on `url` in place
  // (the URL API setters); otherwise `url` is a fresh record to fill. True on success, and
  // also when the standard says to return early without failure.
  static bool basic_parse(std::string_view input, const Url* base, Url& url, State override_state);
  static void refresh(Url& url) { url.refresh_href(); }
};

}  // namespace webshell::url
