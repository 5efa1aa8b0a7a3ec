// Error values of the shell: every operation that can fail returns a Result.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace webshell {

// An error is its text; callers print it in their own failure lines.
struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace webshell
