// The shell's share of the start-up benchmark: one window of the webshell WebKitGTK backend on
// an address, with nothing of the program around it.
//   shell_window URL [--compositing=on|off|auto]
#include <cstdio>
#include <cstring>
#include <string>

#include "webshell/core/app.h"
#include "webshell/gtk/make_backend.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [--compositing=on|off|auto]\n", argv[0]);
    return 2;
  }
  auto address = webshell::url::parse(argv[1]);
  if (!address) {
    std::fprintf(stderr, "not a URL: %s\n", argv[1]);
    return 2;
  }
  // Only "on" and "auto" change the policy. Any other argument, including --compositing=off,
  // leaves kOff, and the last matching flag wins.
  webshell::CompositingPolicy policy = webshell::CompositingPolicy::kOff;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compositing=on") == 0)
      policy = webshell::CompositingPolicy::kAlways;
    if (std::strcmp(argv[i], "--compositing=auto") == 0) {
      policy = webshell::CompositingPolicy::kAutomatic;
    }
  }
  webshell::ApplicationBuilder builder;
  builder.set_compositing_policy(policy);
  // Captures address by reference; it is a local of main that lives through the run loop.
  builder.set_setup_hook([&](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
    webshell::WebWindowOptions options;
    options.label = "main";
    options.url = *address;
    options.title = "Corvale";
    options.inner_size = webshell::LogicalSize{1280, 832};
    auto window = webshell::new_web_window(app, std::move(options));
    if (!window) return std::unexpected(window.error());
    return {};
  });
  webshell::AppContext context;
  context.config.bundle_id = "com.corvale.bench";
  context.package_identity.display_name = "Corvale";
  // An empty access policy, with no command grants.
  context.access_policy = std::make_shared<webshell::acl::CommandAccessPolicy>();
  auto app = webshell::build_application(std::move(builder), std::move(context),
                                         webshell::gtk::make_backend());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text.c_str());
    return 1;
  }
  // main returns the run loop's exit code.
  return webshell::run_application_until_exit(std::move(*app), {});
}
