// The offline page in a real WebKitGTK web view: its own web context with the local scheme
// registered by the shell's adapter, and a user script that reports what the page does.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets/asset_table.h"

namespace corvale::testing {

// The local pages' policy with the given connect-src sources.
std::string local_policy(std::string_view connect_src);

// application/x-www-form-urlencoded serialisation of one value.
std::string form_urlencode(std::string_view value);

// "app://localhost/offline.html?target=<value>"
std::string offline_address(std::string_view target);

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
std::uint16_t closed_port();

class OfflinePageView {
 public:
  // dark: the GTK setting that makes pages see a dark preferred colour scheme.
  explicit OfflinePageView(std::string content_policy, bool dark = false);
  ~OfflinePageView();
  OfflinePageView(const OfflinePageView&) = delete;
  OfflinePageView& operator=(const OfflinePageView&) = delete;

  void load(const std::string& address);
  // The script's value as text; "" when it failed (e.g. the page is navigating).
  std::string eval(const std::string& script) { return run_script(script, false); }
  // Runs the body of an async function and answers its settled value as text.
  std::string call_async(const std::string& body) { return run_script(body, true); }
  bool wait_for_js(const std::string& condition, std::chrono::milliseconds timeout);
  bool wait_for_statuses(std::size_t count, std::chrono::milliseconds timeout);

  std::string status_text() { return eval("document.getElementById('status').textContent"); }
  bool button_disabled() { return eval("document.getElementById('retry').disabled") == "true"; }
  // Clicks the page's button the way a user's click reaches it.
  void click_button() { eval("document.getElementById('retry').click(); true"); }
  // Runs the retries the page has scheduled so far (each was asked for 15 s); the retries
  // those schedule wait for the next call.
  void fire_scheduled_retries() { eval("window.__probeLog.fire(); true"); }
  int pending_retries();

  // What the web view shows now; null when no snapshot could be taken. The caller owns it.
  cairo_surface_t* snapshot();
  void resize(int width, int height);

  std::string uri() const;
  WebKitWebView* view() const { return view_; }

  // Everything the page reported, in order: its status texts, the delays it asked timers for,
  // and the addresses it fetched.
  std::vector<std::string> statuses;
  std::vector<long> timer_delays;
  std::vector<std::string> fetches;

 private:
  std::string run_script(const std::string& script, bool async_function);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

  AssetTable table_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace corvale::testing
