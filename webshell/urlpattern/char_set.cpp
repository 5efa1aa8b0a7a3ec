#include "webshell/urlpattern/char_set.h"

#include <algorithm>

namespace webshell::urlpattern {
namespace {
constexpr char32_t kMaxCodePoint = 0x10FFFF;
}

CharSet CharSet::range(char32_t first, char32_t last) {
  CharSet set;
  if (first <= last) set.ranges_.emplace_back(first, last);
  return set;
}

void CharSet::normalize() {
  std::sort(ranges_.begin(), ranges_.end());
  std::vector<std::pair<char32_t, char32_t>> merged;
  for (const auto& r : ranges_) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  ranges_ = std::move(merged);
}

void CharSet::add(const CharSet& other) {
  ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
  normalize();
}

CharSet CharSet::complement() const {
  CharSet out;
  char32_t next = 0;
  for (const auto& r : ranges_) {
    if (r.first > next) out.ranges_.emplace_back(next, r.first - 1);
    next = r.second + 1;
  }
  if (next <= kMaxCodePoint) out.ranges_.emplace_back(next, kMaxCodePoint);
  return out;
}

CharSet CharSet::intersect(const CharSet& other) const {
  CharSet out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ranges_.size() && j < other.ranges_.size()) {
    const char32_t lo = std::max(ranges_[i].first, other.ranges_[j].first);
    const char32_t hi = std::min(ranges_[i].second, other.ranges_[j].second);
    if (lo <= hi) out.ranges_.emplace_back(lo, hi);
    if (ranges_[i].second < other.ranges_[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

void CharSet::close_ascii_case() {
  CharSet extra;
  for (char32_t c = 'A'; c <= 'Z'; ++c) {
    const char32_t lower = c + 32;
    if (contains(c)) extra.ranges_.emplace_back(lower, lower);
    if (contains(lower)) extra.ranges_.emplace_back(c, c);
  }
  if (!extra.ranges_.empty()) add(extra);
}

bool CharSet::contains(char32_t c) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                             [](char32_t v, const auto& r) { return v < r.first; });
  return it != ranges_.begin() && c <= std::prev(it)->second;
}

}  // namespace webshell::urlpattern
