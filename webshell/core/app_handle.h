// The handle to the running application: cheap to copy, usable from any thread.
#pragma once

#include <memory>

namespace webshell {

struct Runtime;
class ApplicationHandle;

namespace detail {
inline Runtime& runtime_of(const ApplicationHandle& app);
}

class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  bool valid() const { return runtime_ != nullptr; }

 private:
  friend Runtime& detail::runtime_of(const ApplicationHandle& app);
  friend class WeakApplicationHandle;
  std::shared_ptr<Runtime> runtime_;
};

// A handle that does not keep the application alive: for what outlives a call (a thread, a
// notification's click) and must not hold the application open once it has ended.
class WeakApplicationHandle {
 public:
  WeakApplicationHandle() = default;
  explicit WeakApplicationHandle(const ApplicationHandle& app) : runtime_(app.runtime_) {}
  // The application while it is still there; else an invalid handle.
  ApplicationHandle lock() const { return ApplicationHandle(runtime_.lock()); }

 private:
  std::weak_ptr<Runtime> runtime_;
};

inline ApplicationHandle clone_handle(const ApplicationHandle& app) {
  return app;
}

}  // namespace webshell
