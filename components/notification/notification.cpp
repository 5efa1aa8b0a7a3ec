#include "components/notification/notification.h"

#include <libnotify/notify.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "components/notification/notification_content.h"
#include "webshell/core/app.h"

namespace webshell::components {
namespace {

// Notifications kept for their click beyond this many are forgotten, oldest first: a service
// that never reports "closed" must not make them pile up.
constexpr std::size_t kMaxClickable = 64;

struct NotificationUnref {
  void operator()(NotifyNotification* n) const { g_object_unref(n); }
};
using NotificationPtr = std::unique_ptr<NotifyNotification, NotificationUnref>;

struct Notifier {
  bool clickable = false;
  std::string default_title = "Corvale";
  std::string desktop_entry;
  // libnotify's calls on the worker threads, one at a time.
  std::mutex library_mutex;
  // Notifications waiting for a click, by the id the page knows.
  std::mutex live_mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, NotificationPtr> live;
};

// Reaches the component from libnotify's callbacks (main loop) without keeping it alive.
struct ClickTarget {
  std::weak_ptr<Notifier> notifier;
  WeakApplicationHandle app;
  std::uint64_t id = 0;
  std::string webview;
  Json extra;
};

// Called while the notification emits "closed": its last reference goes from the main loop
// afterwards, not in the middle of its own signal.
void forget(Notifier& notifier, std::uint64_t id) {
  NotificationPtr dropped;
  {
    std::lock_guard lock(notifier.live_mutex);
    auto it = notifier.live.find(id);
    if (it == notifier.live.end()) return;
    dropped = std::move(it->second);
    notifier.live.erase(it);
  }
  g_idle_add(
      [](gpointer n) {
        g_object_unref(n);
        return G_SOURCE_REMOVE;
      },
      dropped.release());
}

void on_default_action(NotifyNotification*, char*, gpointer data) {
  const auto* target = static_cast<const ClickTarget*>(data);
  ApplicationHandle app = target->app.lock();
  if (!app.valid()) return;
  Json payload = Json::object();
  payload["id"] = target->id;
  payload["extra"] = target->extra;
  // The user clicked to get back to the application. Without a main window (closed, or never
  // made) the page still hears of the click.
  (void)present_window(NativeWindow(app, "main"));
  // Only the page that made the notification hears of it: its data is its own.
  (void)emit_to(app, target->webview, "notification://action", payload);
}

void on_closed(NotifyNotification*, gpointer data) {
  const auto* target = static_cast<const ClickTarget*>(data);
  if (auto notifier = target->notifier.lock()) forget(*notifier, target->id);
}

void show(const std::shared_ptr<Notifier>& notifier, NotificationContent content,
          std::string webview, WeakApplicationHandle app, CommandReply reply) {
  std::uint64_t id = 0;
  NotificationPtr notification(notify_notification_new(
      content.title.c_str(), content.body.empty() ? nullptr : content.body.c_str(),
      content.icon.empty() ? nullptr : content.icon.c_str()));
  if (!notification) return reply.error("cannot create the notification");
  if (!notifier->desktop_entry.empty()) {
    notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                        notifier->desktop_entry.c_str());
  }
  {
    std::lock_guard lock(notifier->live_mutex);
    id = notifier->next_id++;
  }
  if (notifier->clickable) {
    auto* target =
        new ClickTarget{notifier, std::move(app), id, std::move(webview), std::move(content.extra)};
    notify_notification_add_action(notification.get(), "default", "Open", on_default_action, target,
                                   [](gpointer data) { delete static_cast<ClickTarget*>(data); });
    g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), target);
  }
  GError* error = nullptr;
  gboolean shown;
  {
    std::lock_guard lock(notifier->library_mutex);
    shown = notify_notification_show(notification.get(), &error);
  }
  if (!shown) {
    std::string text = error != nullptr ? error->message : "the notification was not shown";
    if (error != nullptr) g_error_free(error);
    return reply.error("notification failed: " + text);
  }
  if (notifier->clickable) {
    std::lock_guard lock(notifier->live_mutex);
    notifier->live.emplace(id, std::move(notification));
    while (notifier->live.size() > kMaxClickable) notifier->live.erase(notifier->live.begin());
  }
  reply.ok(id);
}

bool invoke(const std::shared_ptr<Notifier>& notifier, CommandCall& call) {
  const std::string& c = call.command;
  if (c == "notify" || c == "show") {
    auto content = notification_content(call.args, notifier->default_title);
    std::thread(show, notifier, std::move(content), call.webview.label(),
                WeakApplicationHandle(call.app), call.reply)
        .detach();
  } else if (c == "is_permission_granted") {
    call.reply.ok(true);
  } else if (c == "request_permission" || c == "permission_state") {
    call.reply.ok("granted");
  } else if (c == "check_permissions") {
    Json state = Json::object();
    state["display"] = "granted";
    call.reply.ok(std::move(state));
  } else {
    return false;
  }
  return true;
}

Component notification_component(std::string name, bool clickable) {
  auto notifier = std::make_shared<Notifier>();
  notifier->clickable = clickable;
  Component component;
  component.name = name;
  component.page_scripts.push_back(notification_page_script(name, clickable));
  component.page_script_command = "plugin:" + name + "|notify";
  component.setup = [notifier](const ApplicationHandle& app, const Json&) -> Result<void> {
    const AppContext& context = app_context(app);
    if (context.config.app_name && !context.config.app_name->empty()) {
      notifier->default_title = *context.config.app_name;
    }
    notifier->desktop_entry = context.config.bundle_id;
    // Only names the application to libnotify; the session bus is reached on first show.
    if (!notify_is_initted()) notify_init(notifier->default_title.c_str());
    return {};
  };
  component.invoke = [notifier](CommandCall& call) { return invoke(notifier, call); };
  return component;
}

}  // namespace

Component basic_notification_component() {
  return notification_component("notification", false);
}

Component click_notification_component() {
  return notification_component("notifications", true);
}

}  // namespace webshell::components
