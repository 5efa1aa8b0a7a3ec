// A notification service on the session bus, owned by the test: records what it is asked to
// show and can report a click. Its calls are served on the default main context, which the
// test iterates.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvale::testing {

struct ShownNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::string icon;
  std::vector<std::string> actions;
  std::map<std::string, std::string> string_hints;
};

class FakeNotificationService {
 public:
  FakeNotificationService();
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Whether it got the well-known name (spins the main context, bounded).
  bool ready() const { return owned_; }
  const std::vector<ShownNotification>& shown() const { return shown_; }
  void click(std::uint32_t id, const std::string& action = "default");

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::uint32_t next_id_ = 1;
  std::vector<ShownNotification> shown_;
};

}  // namespace corvale::testing
