// The built access policy against a model written from its rules alone: which commands exist,
// which window labels each admits, which pages count as the service, as local or as neither.
// Random calls, biased towards the edges where a policy goes wrong (hosts written other ways,
// user names, trailing dots, other ports and schemes, blob: addresses, the local scheme), for
// the configuration this binary links (release or test build). The model uses no URL pattern
// and no glob matcher; it reads the parsed address's scheme, host and port.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "webshell/acl/policy.h"
#include "webshell/bridge/dispatch.h"
#include "webshell/url/url.h"

namespace {

using webshell::acl::CallerOrigin;
using webshell::acl::PageOrigin;

// The service origin of this configuration, split by hand: "scheme://host[:port]".
struct Service {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // only when not the scheme's default
};

Service service_of(std::string_view origin) {
  Service s;
  const std::size_t colon = origin.find("://");
  s.scheme = std::string(origin.substr(0, colon));
  std::string_view rest = origin.substr(colon + 3);
  if (const std::size_t port = rest.find(':'); port != std::string_view::npos) {
    const auto number = static_cast<std::uint16_t>(std::stoul(std::string(rest.substr(port + 1))));
    if (!((s.scheme == "https" && number == 443) || (s.scheme == "http" && number == 80))) {
      s.port = number;
    }
    rest = rest.substr(0, port);
  }
  s.host = std::string(rest);
  return s;
}

const Service& service() {
  // Parsed once from the build's configured service origin.
  static const Service s = service_of(CORVALE_EXPECTED_SERVICE);
  return s;
}

// The commands of the table, by the rules: the program's own three, and each component's.
const std::set<std::string>& own_commands() {
  // Bare names of the table; a policy grant for these needs the service page and the "main"
  // window.
  static const std::set<std::string> names = {"desktop_update_restart", "desktop_update_retry",
                                              "desktop_update_status"};
  return names;
}

const std::set<std::string>& component_commands() {
  static const std::set<std::string> names = [] {
    // Each pair expands to "plugin:<component>|<command>", for example "plugin:event|listen".
    const std::vector<std::pair<std::string, std::vector<std::string>>> components = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "webshell_version", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notifications",
         {"batch",
          "cancel",
          "cancel_all",
          "check_permissions",
          "create_channel",
          "delete_channel",
          "get_active",
          "get_pending",
          "is_permission_granted",
          "list_channels",
          "list_distributors",
          "notify",
          "permission_state",
          "register_action_types",
          "register_for_push_notifications",
          "register_listener",
          "remove_active",
          "remove_all",
          "remove_listener",
          "request_permission",
          "set_click_listener_active",
          "set_distributor",
          "set_token",
          "show",
          "unregister_for_push_notifications"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission",
          "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_badge_count",
          "theme",
          "title"}},
    };
    // A set, so its size matches the table only if no name repeats.
    std::set<std::string> out;
    for (const auto& [component, commands] : components) {
      for (const auto& command : commands) out.insert("plugin:" + component + "|" + command);
    }
    return out;
  }();
  return names;
}

// The order matters: the test indexes its page counters by this value (0 service, 1 local, 2
// other).
enum class Page { kService, kLocal, kOther };

// Local: the local scheme with host "localhost" as the parser writes it. Service: the service's
// scheme, host and port exactly; user name, password, path, query and fragment do not matter.
Page model_page(const webshell::url::Url& u) {
  if (u.scheme() == "app" && u.host() && *u.host() == "localhost") return Page::kLocal;
  const Service& s = service();
  // The default port is dropped in service_of, so the model expects a parsed address with a
  // default or absent port to have no port() either.
  if (u.scheme() == s.scheme && u.host() && *u.host() == s.host && u.port() == s.port) {
    return Page::kService;
  }
  return Page::kOther;
}

// Labels are matched whole; one holding a NUL character matches no pattern (the shell never
// makes such labels, and the system matcher would see only the text before it).
bool main_window(std::string_view label) {
  // Exact and case-sensitive: "Main", "main " and "mainx" fail.
  return label == "main";
}
bool popup_window(std::string_view label) {
  // Any label starting with "popup-" passes, "popup-" itself and "popup-*" included.
  return label.starts_with("popup-") && label.find('\0') == std::string_view::npos;
}

// How many grants admit the call; 0 for a refusal.
std::size_t model_grants(std::string_view name, std::string_view window, Page page) {
  if (own_commands().contains(std::string(name))) {
    // Own commands are admitted only from the service page in "main".
    return page == Page::kService && main_window(window) ? 2 : 0;
  }
  if (component_commands().contains(std::string(name))) {
    if (!main_window(window) && !popup_window(window)) return 0;
    if (page == Page::kService) return 2;
    if (page == Page::kLocal) return 1;
  }
  return 0;
}

class Generator {
 public:
  // A fixed seed, so any failing call is reproducible.
  explicit Generator(std::uint32_t seed) : rng_(seed) {
    for (const auto& n : own_commands()) names_.push_back(n);
    for (const auto& n : component_commands()) names_.push_back(n);
  }

  template <std::size_t N>
  std::string any(const std::array<std::string_view, N>& options) {
    return std::string(options[rng_() % N]);
  }
  bool chance(unsigned in) { return rng_() % in == 0; }

  std::string name() {
    std::string n = names_[rng_() % names_.size()];
    // Cases 4 to 7 leave the name unchanged, so about half of the names are real table names.
    switch (rng_() % 8) {
      case 0:
        // Flipping bit 0x20 changes the case of an ASCII letter; names from the table are never
        // empty.
        n[rng_() % n.size()] ^= 0x20;
        break;  // a letter in the other case
      case 1:
        // A trailing space or NUL must still be refused, since names match exactly.
        n.push_back(chance(2) ? ' ' : '\0');
        break;
      case 2:
        n.pop_back();
        break;
      case 3:
        // Fixed names that are outside the table or malformed.
        n = any(std::array<std::string_view, 6>{"plugin:window|close", "plugin:updater|check",
                                                "plugin:window-state|save_window_state", "",
                                                "plugin:", "plugin:event|"});
        break;
      default:
        break;
    }
    return n;
  }

  std::string label() {
    // Half the time a label the model can admit, so refused calls do not dominate.
    if (chance(2)) {
      return any(std::array<std::string_view, 4>{"main", "popup-0", "popup-17", "popup-"});
    }
    std::string l = any(std::array<std::string_view, 16>{
        "main", "main", "popup-0", "popup-17", "popup-", "Main", "MAIN", "main ", " main", "mainx",
        "popup", "Popup-1", "xpopup-1", "popup-*", "", "popup-\n"});
    // About 1 in 20 of the other labels get a trailing NUL, which the model never admits.
    if (chance(20)) l.push_back('\0');
    return l;
  }

  std::string host() {
    const Service& s = service();
    std::string h = s.host;
    // Of the 14 branches, case 0 keeps the service host and the default covers only 13.
    switch (rng_() % 14) {
      case 0:
        break;
      case 1:
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case 2:
        h += ".";
        break;
      case 3:
        h = "www." + h;
        break;
      case 4:
        h += ".evil.example";
        break;
      case 5:
        // Only one character is encoded, so it differs from the service host only in how it is
        // written.
        h = percent_encode_one(h);
        break;
      case 6:
        h = any(std::array<std::string_view, 8>{"2130706433", "0x7f.0.0.1", "0177.0.0.1", "127.1",
                                                "127.0.0.1.", "[::1]", "[::ffff:127.0.0.1]",
                                                "0x7F000001"});
        break;
      case 7:
        h = any(std::array<std::string_view, 3>{"localhost", "LOCALHOST", "localhost."});
        break;
      case 8:
        h = "x" + h;
        break;
      case 9:
        h = h.substr(1);
        break;
      case 10:
        h = "xn--corvle-xxa.cloud";
        break;
      case 11:
        h = "corv\xC3\xA5le.cloud";
        break;
      case 12:
        h = "";
        break;
      default:
        h = "127.0.0.1";
        break;
    }
    return h;
  }

  std::string address() {
    const Service& s = service();
    std::string scheme = any(std::array<std::string_view, 14>{
        "", "", "", "https", "http", "HTTPS", "Http", "app", "blob:https", "blob:http", "blob:app",
        "wss", "file", "corvale"});
    // 3 of the 14 options stand for the service's own scheme.
    if (scheme.empty()) scheme = s.scheme;
    // About 1 in 30 addresses is a fixed address with no authority part at all.
    if (chance(30)) {
      return any(std::array<std::string_view, 6>{"about:blank", "data:text/html,x", "javascript:1",
                                                 "app:offline.html", "app:/offline.html",
                                                 "app:///offline.html"});
    }
    // About 1 in 15 uses ":" without the slashes.
    std::string out = scheme + (chance(15) ? ":" : "://");
    // Kinds 0 and 1 force the service scheme and kind 2 the local one; kinds 3 to 5 keep the
    // random scheme.
    const unsigned kind = rng_() % 6;
    if (kind < 2) out = s.scheme + "://";  // near the service
    if (kind == 2) out = "app://";         // near the local pages
    // User names and passwords must not change the page's kind, as the model ignores them.
    if (chance(5)) {
      out += any(std::array<std::string_view, 6>{"user@", "user:secret@", ":@", "@",
                                                 "corvale.cloud@", "127.0.0.1:47380@"});
    }
    // Only kind 0 is sure to carry the exact service host; the others get "localhost" one time in
    // three and a mutated host otherwise.
    if (kind == 0) {
      out += s.host;
    } else {
      out += chance(3) ? std::string("localhost") : host();
    }
    // One time in three a port from the fixed list; otherwise, if the service has a port, half the
    // time that port.
    if (chance(3)) {
      out += any(std::array<std::string_view, 10>{":", ":443", ":80", ":47380", ":047380", ":8443",
                                                  ":47381", ":0", ":65535", ":65536"});
    } else if (s.port && chance(2)) {
      out += ":" + std::to_string(*s.port);
    }
    out += any(std::array<std::string_view, 10>{"", "/", "/app/x", "/offline.html", "/..%2f..",
                                                "/%0a", "\\app", "//corvale.cloud/", "/#",
                                                "/?https://corvale.cloud"});
    // Query and fragment hold host-like text, which the model must ignore.
    if (chance(4)) out += "?q=" + host();
    if (chance(4)) out += "#" + host();
    return out;
  }

 private:
  std::string percent_encode_one(const std::string& h) {
    // Example: encoding 'a' (0x61) at position 0 of "ab" gives "%61b".
    if (h.empty()) return h;
    const std::size_t at = rng_() % h.size();
    static const char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(h[at]);
    return h.substr(0, at) + "%" + kHex[c >> 4] + kHex[c & 15] + h.substr(at + 1);
  }

  std::mt19937 rng_;
  std::vector<std::string> names_;
};

TEST(RandomPolicy, AgreesWithTheModelOnRandomCalls) {
  const auto policy = corvale::build_app_context(corvale::embedded_asset_table()).access_policy;
  // The model's lists must cover exactly the table's names, or agreement on random calls would
  // prove little.
  ASSERT_EQ(policy->allowed.size(), own_commands().size() + component_commands().size());
  Generator gen(102);
  std::size_t calls = 0;
  std::size_t admitted = 0;
  std::array<std::size_t, 3> pages{};
  while (calls < 100'000) {
    const std::string address = gen.address();
    const auto url = webshell::url::parse(address);
    // Unparsable addresses are skipped and count toward neither calls nor pages.
    if (!url) continue;
    const PageOrigin origin = webshell::bridge::classify_page(*url);
    const Page page = model_page(*url);
    ++pages[static_cast<std::size_t>(page)];
    // The bridge's classification is compared with the model only on "local or not".
    ASSERT_EQ(origin.kind == PageOrigin::Kind::kLocal, page == Page::kLocal)
        << address << " (" << url->href() << ")";
    // Four calls per address, each with its own name and labels.
    for (int i = 0; i < 4; ++i, ++calls) {
      const std::string name = gen.name();
      const std::string window = gen.label();
      const std::string webview = gen.label();
      const std::size_t expected = model_grants(name, window, page);
      const auto result =
          webshell::acl::check_command_access(*policy, name, window, webview, origin);
      // The count is compared, not just admit or refuse: a service page must yield 2 grants, a
      // local page 1.
      ASSERT_EQ(result ? result->size() : 0, expected)
          << "\"" << name << "\" from " << url->href() << " in window \"" << window
          << "\", web view \"" << webview << "\"";
      if (!result) continue;
      ++admitted;
      for (const auto& grant : *result) {
        // A grant for a local origin admits only local pages, and a remote grant only the service.
        EXPECT_EQ(grant.origin.kind == CallerOrigin::Kind::kLocal, page == Page::kLocal);
        // Only "plugin:opener|open_url" has scoped grants.
        EXPECT_EQ(grant.scope_id.has_value(), name == "plugin:opener|open_url");
      }
    }
  }
  // The mix stays useful: each kind of page and a fair share of admitted calls.
  EXPECT_GT(pages[0], 2'000u);
  EXPECT_GT(pages[1], 1'000u);
  EXPECT_GT(pages[2], 10'000u);
  EXPECT_GT(admitted, 5'000u);
}

}  // namespace
