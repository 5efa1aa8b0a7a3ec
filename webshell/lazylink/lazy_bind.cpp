/*
 * Binds lazily linked library functions on their first call. webshell_lazy_bind opens the library
 * by soname when its handle is still null, looks up the requested name, publishes the address in
 * that slot and returns it. Any failure aborts with a message. One process-wide mutex serialises
 * every bind, so each library's handle is opened once.
 */
#include "webshell/lazylink/lazy_bind.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& binder_lock() {
  static std::mutex lock;
  return lock;
}

[[noreturn]] void refuse(const char* what, const char* name, const char* error) {
  std::fprintf(stderr, "cannot load %s %s: %s\n", what, name, error != nullptr ? error : "");
  // abort does not flush stdio, so the message is flushed to every open stream first.
  std::fflush(nullptr);
  std::abort();
}

}  // namespace

extern "C" void* webshell_lazy_bind(WebshellLazyLibrary* library, std::size_t index) {
  std::lock_guard lock(binder_lock());
  if (library->handle == nullptr) {
    library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) refuse("library", library->soname, dlerror());
  }
  void* function = dlsym(library->handle, library->names[index]);
  if (function == nullptr) refuse("function", library->names[index], dlerror());
  // Other threads read the slot without the lock; an aligned word is never seen half written.
  __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
  return function;
}

namespace webshell::lazylink {

bool is_loaded(const char* soname) {
  // RTLD_NOLOAD never loads anything. On success it adds a reference, which dlclose drops again.
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace webshell::lazylink
