// The handle to the running application: cheap to copy, usable from any thread.
#pragma once

#include <memory>

namespace webshell {

struct Runtime;
class WeakApplicationHandle;

class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  Runtime& runtime() const { return *runtime_; }
  bool valid() const { return runtime_ != nullptr; }

 private:
  friend class WeakApplicationHandle;
  std::shared_ptr<Runtime> runtime_;
};

// Names the application without keeping it alive, for what may outlast it (a notification
// waiting for its click, a worker thread).
class WeakApplicationHandle {
 public:
  WeakApplicationHandle() = default;
  explicit WeakApplicationHandle(const ApplicationHandle& app) : runtime_(app.runtime_) {}
  // The application while it exists; an invalid handle once it is gone.
  ApplicationHandle lock() const { return ApplicationHandle(runtime_.lock()); }

 private:
  std::weak_ptr<Runtime> runtime_;
};

inline ApplicationHandle clone_handle(const ApplicationHandle& app) {
  return app;
}

}  // namespace webshell
