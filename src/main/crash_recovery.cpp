#include "src/main/crash_recovery.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "src/common/failure_line.h"
#include "src/main/shell.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

using Clock = std::chrono::steady_clock;

// A page whose web process dies again and again (one that crashes it on purpose, say) would
// otherwise be reloaded into the same crash for ever.
constexpr std::size_t kCrashesBeforeGivingUp = 3;
constexpr auto kCrashWindow = std::chrono::seconds(60);

// Records a crash; false when the page has crashed too often lately to be reloaded again.
bool may_reload(Guarded<CrashTimes>& crashes, const std::string& page, Clock::time_point now) {
  std::lock_guard lock(crashes.mutex);
  auto& times = crashes.value[page];
  while (!times.empty() && now - times.front() > kCrashWindow) times.pop_front();
  times.push_back(now);
  if (times.size() <= kCrashesBeforeGivingUp) return true;
  if (times.size() == kCrashesBeforeGivingUp + 1) {
    log_failure("web content keeps crashing ({} times within {} seconds); not reloading it again",
                {std::to_string(times.size()), std::to_string(kCrashWindow.count())});
  }
  return false;
}

}  // namespace

void on_web_content_terminated(const webshell::WebView& view) {
  auto address = webshell::current_url(view);
  std::string page = view.label() + " " + (address ? address->href() : std::string());
  if (!may_reload(webshell::lookup_state<Shell>(view.app()).crashes, page, Clock::now())) return;
  if (auto reloaded = webshell::reload_page(view); !reloaded) {
    log_failure("reload after WebContent termination failed: {}", {reloaded.error().text});
  }
}

bool window_state_filter(std::string_view label) {
  return label == "main";
}

}  // namespace corvale
