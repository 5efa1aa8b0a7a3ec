#include "src/main/crash_recovery.h"

#include "src/common/failure_line.h"

namespace corvale {

void on_web_content_terminated(const webshell::WebView& view) {
  if (auto reloaded = webshell::reload_page(view); !reloaded) {
    log_failure("reload after WebContent termination failed: {}", {reloaded.error().text});
  }
}

bool window_state_filter(std::string_view label) {
  return label == "main";
}

}  // namespace corvale
