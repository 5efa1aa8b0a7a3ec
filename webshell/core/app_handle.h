// The handle to the running application: cheap to copy, usable from any thread.
#pragma once

#include <memory>

namespace webshell {

struct Runtime;

class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  Runtime& runtime() const { return *runtime_; }
  bool valid() const { return runtime_ != nullptr; }

 private:
  std::shared_ptr<Runtime> runtime_;
};

inline ApplicationHandle clone_handle(const ApplicationHandle& app) {
  return app;
}

}  // namespace webshell
