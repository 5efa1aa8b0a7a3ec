// The application menu as data: built by the program, rendered by the backend.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"
#include "webshell/semver/semver.h"

namespace webshell {

enum class StandardItemKind {
  kAbout,
  kServices,
  kHide,
  kHideOthers,
  kQuit,
  kCloseWindow,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
  kWindowZoom,
  kFullscreen,
  kSeparator,
};

struct AboutInfo {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
};

// "CmdOrCtrl+Shift+H": the primary modifier is Control on this platform.
struct Accelerator {
  bool primary = false;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "R", "[", "=", "-", "0", "F11", ...
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

struct MenuItem {
  enum class Kind { kStandard, kAction, kSubmenu };
  Kind kind = Kind::kStandard;
  StandardItemKind standard = StandardItemKind::kSeparator;  // kStandard
  std::optional<AboutInfo> about;                            // kStandard, kAbout
  std::string id;                                            // kAction
  std::string text;                                          // kAction text, kSubmenu title
  bool enabled = true;
  std::optional<Accelerator> accelerator;  // kAction
  std::vector<MenuItem> items;             // kSubmenu
};

struct MenuBar {
  std::vector<MenuItem> submenus;
};

MenuItem make_standard_item(const ApplicationHandle& app, StandardItemKind kind,
                            std::optional<AboutInfo> about = std::nullopt);
// An accelerator text that does not parse leaves the item without one.
MenuItem make_action_item(const ApplicationHandle& app, std::string id, std::string text,
                          bool enabled, std::optional<std::string_view> accelerator);
MenuItem make_submenu(const ApplicationHandle& app, std::string title, bool enabled,
                      std::vector<MenuItem> items);
// Fails when an entry is not a submenu.
Result<MenuBar> make_menu_bar(const ApplicationHandle& app, std::vector<MenuItem> submenus);

struct AppIdentity {
  std::string name;
  semver::Version version;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
};
AppIdentity app_identity(const ApplicationHandle& app);

struct MenuActivation {
  std::string id;
};

using MenuBuilder = std::function<Result<MenuBar>(const ApplicationHandle&)>;
using MenuHandler = std::function<void(const ApplicationHandle&, const MenuActivation&)>;

}  // namespace webshell
