// Sets of code points as sorted, disjoint, non-adjacent ranges: the character classes of the
// regular-expression engine.
#pragma once

#include <utility>
#include <vector>

namespace webshell::urlpattern {

class CharSet {
 public:
  CharSet() = default;
  static CharSet single(char32_t c) { return range(c, c); }
  static CharSet range(char32_t first, char32_t last);

  void add(const CharSet& other);
  CharSet complement() const;
  CharSet intersect(const CharSet& other) const;
  CharSet subtract(const CharSet& other) const { return intersect(other.complement()); }
  // Adds the other case of every ASCII letter in the set.
  void close_ascii_case();

  bool contains(char32_t c) const;
  bool empty() const { return ranges_.empty(); }

 private:
  void normalize();
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

}  // namespace webshell::urlpattern
