/*
 * Builds menu items and bars as plain data for the backend to render, and reads the identity shown
 * in an About entry from the application context. The application handle goes unused by the
 * builders. Only the menu-bar builder can fail.
 */
#include "webshell/core/menu.h"

#include <utility>

#include "webshell/core/app.h"

namespace webshell {
MenuItem make_standard_item(const ApplicationHandle&, StandardItemKind kind,
                            std::optional<AboutInfo> about) {
  MenuItem item;
  item.kind = MenuItem::Kind::kStandard;
  item.standard = kind;
  // About details are kept only for the About kind and dropped for every other standard item.
  if (kind == StandardItemKind::kAbout) item.about = std::move(about);
  return item;
}

MenuItem make_action_item(const ApplicationHandle&, std::string id, std::string text, bool enabled,
                          std::optional<std::string_view> accelerator) {
  MenuItem item;
  item.kind = MenuItem::Kind::kAction;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  // A text that parse_accelerator rejects gives nullopt here, so the item simply has no shortcut.
  if (accelerator) item.accelerator = parse_accelerator(*accelerator);
  return item;
}

MenuItem make_submenu(const ApplicationHandle&, std::string title, bool enabled,
                      std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItem::Kind::kSubmenu;
  item.text = std::move(title);
  item.enabled = enabled;
  item.items = std::move(items);
  return item;
}

Result<MenuBar> make_menu_bar(const ApplicationHandle&, std::vector<MenuItem> submenus) {
  // An empty list passes and makes an empty bar. A single non-submenu entry fails the whole bar.
  for (const MenuItem& item : submenus) {
    if (item.kind != MenuItem::Kind::kSubmenu) return fail("a menu bar holds only submenus");
  }
  return MenuBar{std::move(submenus)};
}

AppIdentity app_identity(const ApplicationHandle& app) {
  const AppContext& context = app_context(app);
  return AppIdentity{context.package_identity.display_name, context.package_identity.version,
                     context.config.bundle_publisher, context.config.bundle_copyright};
}

}  // namespace webshell
