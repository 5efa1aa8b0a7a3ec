/*
 * Serves the freedesktop Notifications interface on a session-bus connection of its own, so that a
 * component's notification calls really cross the bus, and records what each Notify call asks to
 * show. The constructor resolves the session bus address, opens the connection, registers the
 * object described by the introspection XML with on_call as its dispatcher, then requests the
 * well-known name and spins the main context until the acquired callback sets owned_. on_call
 * appends each parsed Notify to shown_, numbering it from next_id_. click emits ActionInvoked for
 * a recorded id. If the bus or the connection cannot be reached, the constructor returns early
 * with owned_ false, so ready() reports it, and the destructor releases only what was set.
 */
#include "tests/components/fake_notification_service.h"

#include <chrono>

#include "tests/support/main_loop.h"

namespace corvale::testing {
namespace {

// Only the first interface of this node is registered. Notify's argument list here must match the
// "(&su&s&s&s@as@a{sv}i)" format that on_call unpacks.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// The well-known name doubles as the interface name when ActionInvoked is emitted.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

FakeNotificationService::FakeNotificationService() {
  GError* error = nullptr;
  // Resolves the address and opens a new connection instead of using the shared bus. On failure,
  // connection_ stays null and ready() is false.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return;
  }
  // A connection of its own, so that the component's calls really cross the bus.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // The address is freed after the connection attempt, whether or not it succeeded.
  g_free(address);
  if (connection_ == nullptr) {
    g_clear_error(&error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Declared static so that one table serves every instance. Only method calls are dispatched; the
  // property getter and setter entries are null.
  static const GDBusInterfaceVTable vtable = {
      &FakeNotificationService::on_call, nullptr, nullptr, {}};
  // Passing this as user data is how on_call finds the instance. The registration id is kept so
  // the destructor can unregister the object.
  registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The acquired callback sets owned_. The lost callback is null, so failing to get the name
  // simply leaves owned_ false.
  owner_ = g_bus_own_name_on_connection(
      connection_, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<FakeNotificationService*>(self)->owned_ = true;
      },
      nullptr, this, nullptr);
  // Iterates the main context for at most five seconds. If the name is not acquired by then,
  // ready() stays false and the test's ASSERT stops it.
  spin_until([this] { return owned_; }, std::chrono::seconds(5));
}

FakeNotificationService::~FakeNotificationService() {
  // Releases the name, then the object, then flushes, so that replies or signals already queued
  // leave before the connection is dropped.
  if (owner_ != 0) g_bus_unown_name(owner_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_ != nullptr) {
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

void FakeNotificationService::click(std::uint32_t id, const std::string& action) {
  // A null destination broadcasts the signal. The "(us)" payload carries the notification id and
  // the action key, "default" unless the caller gives another.
  g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  // Flushing sends the signal before the test starts spinning for the resulting event.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeNotificationService::on_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotificationService*>(data);
  const std::string name = method;
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  } else if (name == "GetCapabilities") {
    // The null terminator is required by the "^as" format. Advertising "actions" is what lets a
    // component attach clickable actions.
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "CloseNotification") {
    // Closing is acknowledged but changes nothing in shown_.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The "&s" formats borrow strings that live only as long as parameters, which is why they are
    // copied into std::string below. The "@" formats return new references that are released at
    // the end.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    ShownNotification shown;
    // Ids start at 1 and rise by one per Notify, whatever the replaces id says, so the second
    // notification of a test gets id 2.
    shown.id = self->next_id_++;
    shown.app_name = app;
    shown.summary = summary;
    shown.body = body;
    shown.icon = icon;
    GVariantIter iter;
    const char* text = nullptr;
    g_variant_iter_init(&iter, actions);
    while (g_variant_iter_next(&iter, "&s", &text)) shown.actions.emplace_back(text);
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, hints);
    // Only string-valued hints are kept; any other type is dropped. Each value comes back with a
    // reference, which is released on every pass.
    while (g_variant_iter_next(&iter, "{&sv}", &text, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        shown.string_hints[text] = g_variant_get_string(value, nullptr);
      }
      g_variant_unref(value);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    self->shown_.push_back(std::move(shown));
    // Replies with the id of the entry just stored, which is what click() later takes.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->shown_.back().id));
  } else {
    // Every other method name gets the standard UnknownMethod error.
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }
}

}  // namespace corvale::testing
