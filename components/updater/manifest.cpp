/*
 * Reads the update feed's JSON answer into a FeedManifest and picks the download entry for this
 * platform. parse_json runs nlohmann's SAX parser through a subclass that counts nesting and keeps
 * the first error message. read_manifest then checks each field's type and form with the helpers
 * optional_string, read_entry, is_rfc3339_date_time and is_valid_address. choose_entry prefers the
 * platforms map in kPlatformKeys order and uses the top-level url and signature only when the map
 * is absent.
 */
#include "components/updater/manifest.h"

#include <array>
#include <memory>

#include "webshell/url/url.h"

namespace webshell::components {
namespace {

// Keeps the parser's message and stops at a nesting depth no sane manifest reaches.
class LimitedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // Passing false turns exceptions off, so a syntax error goes through parse_error and the result
  // is marked discarded.
  explicit LimitedDomParser(Json& result) : Base(result, false) {}

  // The depth rises before the base call, and a false result ends the whole parse.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  // Each close lowers the depth again, so siblings do not add up: {"a":{},"b":{}} never goes past
  // depth 2.
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  // Keeps the earliest message, so a later error cannot replace the first one.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (message_.empty()) message_ = e.what();
    return false;
  }
  const std::string& message() const { return message_; }

 private:
  bool enter() {
    // With kMaxJsonDepth at 128, the 129th nested opening bracket or brace is refused.
    if (++depth_ > kMaxJsonDepth) {
      message_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    return true;
  }
  std::size_t depth_ = 0;
  std::string message_;
};

// The order sets the preference in choose_entry: the first key found wins.
const std::array<const char*, 2> kPlatformKeys = {"darwin-aarch64-app", "darwin-aarch64"};

// A missing key and null both give an empty optional; only a value that is not a string is an
// error.
Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("the `") + key + "` field is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<PlatformEntry> read_entry(const std::string& key, const Json& value) {
  if (!value.is_object()) return fail("the platform entry `" + key + "` is not an object");
  PlatformEntry entry;
  // Both fields are required strings; the ternary below picks the member that receives each one.
  for (const char* field : {"url", "signature"}) {
    auto text = optional_string(value, field);
    if (!text) return fail("the platform entry `" + key + "`: " + text.error().text);
    if (!*text) return fail("the platform entry `" + key + "` has no `" + field + "` field");
    (std::string_view(field) == "url" ? entry.url : entry.signature) = std::move(**text);
  }
  // The url must parse as an absolute URL, while the signature's content is not checked here.
  if (!is_valid_address(entry.url)) {
    return fail("the platform entry `" + key + "` has an invalid `url`");
  }
  return entry;
}

// Reads exactly n decimal digits starting at at into out, and returns false on short input or any
// non-digit, e.g. ("2024-05", 5, 2) gives 5.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  LimitedDomParser parser(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &parser,
                            nlohmann::detail::input_format_t::json, true);
  if (!ok || root.is_discarded()) {
    return fail("error decoding response body: " +
                (parser.message().empty() ? std::string("invalid JSON") : parser.message()));
  }
  return root;
}

Result<std::string> parse_address(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->href();
}

// The layout is fixed as YYYY-MM-DDTHH:MM:SS with an optional fraction, then Z or ±HH:MM. The size
// test of at least 20 guards the direct index reads such as s[4] and s[19].
bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule makes 2000 a leap year but not 1900, so 1900-02-29 is refused.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return false;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // A second of 60 is allowed for a leap second.
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  // A dot needs at least one digit after it, so ":00.Z" fails.
  if (s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  // Text that ends right after the seconds or the fraction has no offset and fails.
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  int off_hour, off_minute;
  // The offset must end the text: from at, "+02:00" is exactly six characters.
  return at + 6 == s.size() && digits(s, at + 1, 2, off_hour) && s[at + 3] == ':' &&
         digits(s, at + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

Result<FeedManifest> read_manifest(const Json& json) {
  if (!json.is_object()) return fail("the update manifest is not a JSON object");
  FeedManifest manifest;
  auto version = json.find("version");
  if (version == json.end()) return fail("the update manifest has no `version` field");
  if (!version->is_string()) return fail("the `version` field is not a string");
  std::string_view text = version->get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsed = semver::parse(text);
  if (!parsed) return fail("the `version` field is not a semantic version: " + parsed.error().text);
  manifest.version = std::move(*parsed);

  auto notes = optional_string(json, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto pub_date = optional_string(json, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // pub_date is checked only when it is present and not null.
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return fail("the `pub_date` field is not an RFC 3339 date-time");
  }
  manifest.pub_date = std::move(*pub_date);

  // A null platforms field is treated like an absent one.
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the `platforms` field is not an object");
    std::map<std::string, PlatformEntry> entries;
    // Every entry must be valid, including entries for other platforms, so one bad entry fails the
    // whole manifest.
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(key, value);
      if (!entry) return std::unexpected(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
  }
  auto url = optional_string(json, "url");
  if (!url) return std::unexpected(url.error());
  // The top-level url is checked only without a platforms map, because only then is it the one
  // used.
  if (*url && !manifest.platforms && !is_valid_address(**url)) {
    return fail("the `url` field is not a valid address");
  }
  manifest.url = std::move(*url);
  auto signature = optional_string(json, "signature");
  if (!signature) return std::unexpected(signature.error());
  manifest.signature = std::move(*signature);
  return manifest;
}

// With a platforms map present, the top-level url and signature are ignored even when set.
Result<PlatformEntry> choose_entry(const FeedManifest& manifest) {
  if (manifest.platforms) {
    for (const char* key : kPlatformKeys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        return it->second;
      }
    }
    // This builds the list of tried keys for the message, e.g. ["darwin-aarch64-app",
    // "darwin-aarch64"].
    std::string tried = "[";
    for (std::size_t i = 0; i < kPlatformKeys.size(); ++i) {
      tried += std::string(i ? ", " : "") + "\"" + kPlatformKeys[i] + "\"";
    }
    tried += "]";
    return fail("None of the fallback platforms `" + tried +
                "` were found in the response `platforms` object");
  }
  // Without platforms, both top-level fields are required, and the url is checked before the
  // signature.
  if (!manifest.url) return fail("the `url` field was not set on the updater response");
  if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
  return PlatformEntry{*manifest.url, *manifest.signature};
}

}  // namespace webshell::components
