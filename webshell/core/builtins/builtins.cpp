/*
 * Lists the built-in components and holds helpers they share: placeholder components for names
 * with no real commands, the target label of a call, and the JSON shapes of sizes, positions and
 * monitors.
 */
#include "webshell/core/builtins/builtins.h"

#include "webshell/core/builtins/parts.h"

namespace webshell::builtins {

std::string_view shell_version() {
  // The version is fixed when the shell is built.
  return WEBSHELL_VERSION;
}

std::vector<Component> builtin_components() {
  // build_application puts this list in front as it is, so this order is the order of setup and of
  // event delivery among the built-ins.
  std::vector<Component> components;
  components.push_back(app_component());
  components.push_back(event_component());
  components.push_back(inert_component("image"));
  components.push_back(inert_component("menu"));
  components.push_back(inert_component("path"));
  components.push_back(inert_component("resources"));
  components.push_back(inert_component("tray"));
  components.push_back(webview_component());
  components.push_back(window_component());
  return components;
}

Component inert_component(std::string name) {
  Component component;
  component.name = std::move(name);
  // Every command sent to such a component answers "not handled".
  component.invoke = [](CommandCall&) { return false; };
  return component;
}

std::string target_label(const CommandCall& call) {
  // Only a string "label" in an object counts: {"label": 3} or a non-object argument falls back to
  // the calling web view's label.
  if (call.args.is_object()) {
    auto it = call.args.find("label");
    if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  }
  return call.webview.label();
}

Json to_json(PhysicalSize size) {
  Json json = Json::object();
  json["width"] = size.width;
  json["height"] = size.height;
  return json;
}

Json to_json(PhysicalPosition position) {
  Json json = Json::object();
  json["x"] = position.x;
  json["y"] = position.y;
  return json;
}

// Size and position nest as objects: {"name", "size": {"width", "height"}, "position": {"x", "y"},
// "scaleFactor"}.
Json to_json(const Monitor& monitor) {
  Json json = Json::object();
  json["name"] = monitor.name;
  json["size"] = to_json(monitor.size);
  json["position"] = to_json(monitor.position);
  json["scaleFactor"] = monitor.scale_factor;
  return json;
}

}  // namespace webshell::builtins
