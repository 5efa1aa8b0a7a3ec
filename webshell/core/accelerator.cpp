/*
 * Parses accelerator text such as "CmdOrCtrl+Shift+S" into an Accelerator. The text is split at
 * each "+", and every part but the last must be a modifier name, matched without regard to case.
 * The last part is the key: a single printable character is stored upper-cased, while a longer one
 * must be a named key or F1 to F24 and keeps its spelling. Anything else yields no accelerator.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "webshell/core/menu.h"

namespace webshell {
namespace {

// The cast to unsigned char keeps bytes above 0x7F a valid argument for std::tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects the key already lowered, since kNamed and the "f" test are lower-case.
bool is_named_key(const std::string& key) {
  static constexpr std::array<std::string_view, 20> kNamed = {
      "space",  "tab",    "enter", "return", "escape", "esc",      "backspace",
      "delete", "insert", "home",  "end",    "pageup", "pagedown", "up",
      "down",   "left",   "right", "plus",   "minus",  "equal"};
  if (std::find(kNamed.begin(), kNamed.end(), key) != kNamed.end()) return true;
  // "f" followed only by digits is a function key: "f12" passes; "f0", "f25" and "fx" fail.
  if (key.size() >= 2 && key[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
      n = n * 10 + (key[i] - '0');
    }
    return n >= 1 && n <= 24;
  }
  return false;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // "+" separates the parts, so the key "+" is written "Plus"; "CmdOrCtrl++" is refused.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // Empty text gives one empty token, and a trailing "+" an empty last one; both are refused.
  if (tokens.empty() || tokens.back().empty()) return std::nullopt;
  // A repeated modifier, as in "Shift+Shift+A", just sets the same flag again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string mod = lower(tokens[i]);
    if (mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "cmdorcontrol" ||
        mod == "commandorctrl") {
      acc.primary = true;
    } else if (mod == "ctrl" || mod == "control") {
      acc.control = true;
    } else if (mod == "shift") {
      acc.shift = true;
    } else if (mod == "alt" || mod == "option") {
      acc.alt = true;
    } else if (mod == "super" || mod == "cmd" || mod == "command" || mod == "meta") {
      acc.super = true;
    } else {
      // An empty middle part, as in "Ctrl++A", also ends here.
      return std::nullopt;
    }
  }
  std::string_view key = tokens.back();
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (!std::isgraph(c)) return std::nullopt;
    // "a" and "A" both become "A".
    acc.key = std::string(1, static_cast<char>(std::toupper(c)));
    return acc;
  }
  std::string named = lower(key);
  if (!is_named_key(named)) return std::nullopt;
  // The check ignores case but the stored key does not: "PageUp" stays "PageUp".
  acc.key = std::string(key);
  return acc;
}

}  // namespace webshell
