// Shared libraries loaded on the first call of one of their functions instead of at exec.
//
// The build gives such a library's users stubs in its place (generate_stubs.py): each stub
// jumps through a slot that first leads here. The library is then opened by its soname, which
// finds it where the dynamic loader would have found it at exec, and the slot is pointed at the
// real function.
#pragma once

#include <cstddef>

extern "C" {

// Written by the generated stubs, one per library; the field order is theirs.
struct WebshellLazyLibrary {
  const char* soname;
  const char* const* names;
  void** slots;
  std::size_t count;
  void* handle;  // set once, under the binder's lock
};

// Opens the library when it is not open yet, points slot `index` at its function and returns
// the function's address. A library or function that cannot be found ends the process with a
// line on standard error, as the dynamic loader would have refused to start it.
void* webshell_lazy_bind(WebshellLazyLibrary* library, std::size_t index);

}  // extern "C"

namespace webshell::lazylink {

// Whether a library of this soname is loaded in the process (for tests and benchmarks).
bool is_loaded(const char* soname);

}  // namespace webshell::lazylink
