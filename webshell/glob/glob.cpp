#include "webshell/glob/glob.h"

#include <fnmatch.h>

#include <array>
#include <cstring>
#include <string>

namespace webshell::glob {
namespace {

// A NUL-terminated copy that stays on the stack for the short texts labels and patterns are.
class CString {
 public:
  explicit CString(std::string_view text) {
    if (text.size() < small_.size()) {
      std::memcpy(small_.data(), text.data(), text.size());
      small_[text.size()] = '\0';
      ptr_ = small_.data();
    } else {
      large_.assign(text);
      ptr_ = large_.c_str();
    }
  }
  const char* get() const { return ptr_; }

 private:
  std::array<char, 256> small_{};
  std::string large_;
  const char* ptr_ = nullptr;
};

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return false;
  }
  const CString c_pattern(pattern);
  const CString c_text(text);
  return ::fnmatch(c_pattern.get(), c_text.get(), 0) == 0;
}

}  // namespace webshell::glob
