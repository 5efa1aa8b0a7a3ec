#include "webshell/urlpattern/component.h"

#include <algorithm>

namespace webshell::urlpattern {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "." in the generated expressions does not match line terminators.
bool has_line_terminator(std::string_view text) {
  if (text.find_first_of("\n\r") != std::string_view::npos) return true;
  return text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

Result<Component> Component::compile(std::string_view input, const EncodingCallback& encode,
                                     const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  Component c;
  const std::string source = generate_regexp_source(*parts, options, c.names_);
  c.pattern_ = generate_pattern_string(*parts, options);
  c.ignore_case_ = options.ignore_case;
  c.has_regexp_groups_ = std::any_of(parts->begin(), parts->end(),
                                     [](const Part& p) { return p.type == PartType::kRegexp; });

  const auto only = [&](PartType type) { return parts->size() == 1 && (*parts)[0].type == type; };
  if (parts->empty()) {
    c.kind_ = Kind::kEmpty;
  } else if (only(PartType::kFixedText) && (*parts)[0].modifier == Modifier::kNone &&
             (!c.ignore_case_ || is_ascii((*parts)[0].value))) {
    c.kind_ = Kind::kExact;
    c.text_ = (*parts)[0].value;
  } else if (only(PartType::kFullWildcard) && (*parts)[0].suffix.empty() &&
             (*parts)[0].prefix.empty() && (*parts)[0].modifier == Modifier::kNone) {
    c.kind_ = Kind::kAnything;
  } else if (only(PartType::kFullWildcard) && (*parts)[0].suffix.empty() &&
             !(*parts)[0].prefix.empty() && is_ascii((*parts)[0].prefix) &&
             ((*parts)[0].modifier == Modifier::kZeroOrMore ||
              (*parts)[0].modifier == Modifier::kOneOrMore)) {
    c.kind_ = Kind::kPrefixAnything;
    c.text_ = (*parts)[0].prefix;
    c.allow_empty_ = (*parts)[0].modifier == Modifier::kZeroOrMore;
  } else {
    auto regexp = Regexp::compile(source, options.ignore_case);
    if (!regexp) return fail("Invalid pattern: " + regexp.error().text);
    if (regexp->capture_count() != c.names_.size()) {
      return fail("Invalid pattern: a regular-expression group may not hold capturing groups");
    }
    c.kind_ = Kind::kRegexp;
    c.regexp_ = std::move(*regexp);
  }
  return c;
}

Result<bool> Component::match(std::string_view input, ComponentResult* result) const {
  const auto fill = [&](std::optional<std::string_view> group) {
    if (result == nullptr) return;
    result->input.assign(input);
    result->groups.clear();
    if (!names_.empty()) {
      result->groups.emplace(
          names_[0], group ? std::optional<std::string>(std::string(*group)) : std::nullopt);
    }
  };
  switch (kind_) {
    case Kind::kEmpty:
      if (!input.empty()) return false;
      fill(std::nullopt);
      return true;
    case Kind::kExact:
      if (ignore_case_ ? !ascii_iequal(input, text_) : input != text_) return false;
      fill(std::nullopt);
      return true;
    case Kind::kAnything:
      if (has_line_terminator(input)) return false;
      fill(input);
      return true;
    case Kind::kPrefixAnything: {
      if (input.empty()) {
        if (!allow_empty_) return false;
        fill(std::nullopt);
        return true;
      }
      if (input.size() < text_.size()) return false;
      const std::string_view head = input.substr(0, text_.size());
      if (ignore_case_ ? !ascii_iequal(head, text_) : head != text_) return false;
      const std::string_view rest = input.substr(text_.size());
      if (has_line_terminator(rest)) return false;
      fill(rest);
      return true;
    }
    case Kind::kRegexp:
      break;
  }
  std::vector<std::size_t> slots;
  const Result<bool> matched = regexp_->exec(input, slots);
  if (!matched || !*matched) return matched;
  if (result != nullptr) {
    result->input.assign(input);
    result->groups.clear();
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::size_t start = slots[2 * (i + 1)];
      const std::size_t end = slots[2 * (i + 1) + 1];
      if (start == std::string_view::npos || end == std::string_view::npos) {
        result->groups.emplace(names_[i], std::nullopt);
      } else {
        result->groups.emplace(names_[i], std::string(input.substr(start, end - start)));
      }
    }
  }
  return true;
}

}  // namespace webshell::urlpattern
