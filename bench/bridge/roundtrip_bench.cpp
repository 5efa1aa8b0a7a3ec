// Round trip of the page-to-host command bridge against the bare transport underneath it.
//   bare:  a plain WebKitWebView whose page awaits
//          window.webkit.messageHandlers.bench.postMessage(...) (a handler registered with
//          reply in the default world; the host answers "pong" at once);
//   shell: a window of the webshell WebKitGTK backend whose page awaits
//          window.__WEBSHELL__.invoke("bench_ping") (admitted by the access policy for the
//          loopback page, answered "pong" by the application's command handler).
// Both views show the same loopback page and run in one process on the shell's own run loop.
// Each round awaits `warmup` calls, then times `calls` sequential calls with the page's
// performance.now(); rounds alternate bare/shell, shell/bare, ... so that drift hits both.
//   bench_bridge_roundtrip [--calls N] [--warmup N] [--rounds N] [--timeout SECONDS]
// Run it under Xvfb with a temporary home: see run.sh.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_server.h"
#include "webshell/core/app.h"
#include "webshell/gtk/gobject_ref.h"
#include "webshell/gtk/make_backend.h"
#include "webshell/gtk/native.h"

namespace {

using webshell::gtk::GObjectRef;
using webshell::gtk::SignalConnection;

// benchRun is called from run_step. Bare mode posts straight to the "bench" handler; shell mode
// goes through invoke. Both modes await each reply before issuing the next call, so calls are
// strictly sequential. The result holds the time of the timed calls only, plus the last answer,
// which on_round_done requires to be "pong".
constexpr const char* kPage = R"HTML(<!doctype html>
<meta charset="utf-8"><title>bridge round trip</title><p>bridge round trip</p>
<script>
window.benchRun = async function (mode, calls, warmup) {
  var call;
  if (mode === 'bare') {
    var channel = window.webkit.messageHandlers.bench;
    var id = 0;
    // The same shape the shell's bridge posts, less its key.
    call = function () { return channel.postMessage({ id: ++id, cmd: 'bench_ping', args: {} }); };
  } else {
    var api = window.__WEBSHELL__;
    call = function () { return api.invoke('bench_ping'); };
  }
  var answer;
  for (var i = 0; i < warmup; i++) answer = await call();
  var start = performance.now();
  for (var j = 0; j < calls; j++) answer = await call();
  return { total_ms: performance.now() - start, answer: answer };
};
</script>
)HTML";

// Defaults. parse_options accepts only values from 1 to 1,000,000, so calls is never zero in the
// per-call divisions.
struct Options {
  int calls = 2000;
  int warmup = 200;
  int rounds = 15;
  int timeout_s = 600;
};

struct Round {
  // The page's time over the round's calls. performance.now() is coarsened to a millisecond in
  // WebKit, so only a whole round is timed, never a single call.
  double us_per_call = 0;
  // The host's share: CPU time of the UI main thread (where both hosts answer) over the calls
  // and the warm-up; far less disturbed by other load on the machine than wall time.
  double host_cpu_us_per_call = 0;
};

// A toplevel GTK window the bench owns; GTK keeps toplevels alive until destroyed.
struct Toplevel {
  GtkWidget* widget = nullptr;
  Toplevel() = default;
  Toplevel(const Toplevel&) = delete;
  Toplevel& operator=(const Toplevel&) = delete;
  ~Toplevel() { reset(); }
  // widget is cleared before it is destroyed and stays null afterwards, so a second reset (from
  // finish and then the destructor) does nothing.
  void reset() {
    if (widget != nullptr) gtk_widget_destroy(std::exchange(widget, nullptr));
  }
};

// All run state shared by the callbacks through a raw pointer. It lives in main's frame for the
// whole run loop, which is what keeps those pointers valid.
struct Bench {
  Options options;
  std::string page_url;
  webshell::ApplicationHandle app;
  webshell::WebWindow shell_window;
  Toplevel bare_window;
  WebKitWebView* bare_view = nullptr;
  std::vector<SignalConnection> connections;
  bool shell_loaded = false;
  bool bare_loaded = false;
  bool started = false;
  // Two entries per round; step indexes the entry now running and equals plan.size() once all
  // rounds are done.
  std::vector<bool> plan;  // true: a bare round
  std::size_t step = 0;
  // This thread's CPU time when the current step was started; on_round_done subtracts it.
  double step_cpu_start_us = 0;
  std::vector<Round> bare;
  std::vector<Round> shell;
  // The first failure reported; empty means success.
  std::string failure;
  // GLib source id of the timeout, or zero when none is pending.
  guint watchdog = 0;
};

// Only the first non-empty failure is kept. The exit code comes from this call's own argument,
// though. Signal connections are cleared before the bare view pointer is dropped and the window
// destroyed. The watchdog is removed only if it has not already fired, since its own callback
// zeroes the id.
void finish(Bench& bench, const std::string& failure) {
  if (bench.watchdog != 0) g_source_remove(std::exchange(bench.watchdog, 0));
  if (bench.failure.empty()) bench.failure = failure;
  bench.connections.clear();
  bench.bare_view = nullptr;
  bench.bare_window.reset();
  webshell::request_exit(bench.app, failure.empty() ? 0 : 1);
}

// Declared ahead because run_step and on_round_done call each other.
void run_step(Bench& bench);

double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Seconds and nanoseconds become microseconds. For example, 2 s and 500000 ns gives 2000500.
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void on_round_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  GError* error = nullptr;
  // adopt takes ownership of the returned value. The value is null when the script failed, and
  // error may then be set.
  auto value = GObjectRef<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error));
  if (!value) {
    std::string text = error != nullptr ? error->message : "no value";
    if (error != nullptr) g_error_free(error);
    finish(bench, "round failed in the page: " + text);
    return;
  }
  char* raw = jsc_value_to_json(value.get(), 0);
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing. A
  // null conversion is parsed as empty text.
  webshell::Json answer =
      webshell::Json::parse(raw != nullptr ? raw : "", nullptr, /*allow_exceptions=*/false);
  g_free(raw);
  // Returns -1 for a missing or non-numeric key. A real total is never negative, so -1 marks
  // absence.
  auto number = [&](const char* key) {
    auto it = answer.is_object() ? answer.find(key) : answer.end();
    return it != answer.end() && it->is_number() ? it->get<double>() : -1.0;
  };
  const double total_ms = number("total_ms");
  auto pong = answer.is_object() ? answer.find("answer") : answer.end();
  // Also rejects answers that are not objects, since find is then skipped.
  if (total_ms < 0 || pong == answer.end() || *pong != "pong") {
    finish(bench, "unexpected round answer: " + answer.dump());
    return;
  }
  // Wall time covers only the timed calls, e.g. 500 ms over 2000 calls gives 250 us. CPU time was
  // read before the warm-up began, so it is divided by calls plus warmup, e.g. 440000 us over 2200
  // gives 200 us.
  Round round{
      total_ms * 1000.0 / bench.options.calls,
      (thread_cpu_us() - bench.step_cpu_start_us) / (bench.options.calls + bench.options.warmup)};
  (bench.plan[bench.step] ? bench.bare : bench.shell).push_back(round);
  ++bench.step;
  // The next round starts from this completion callback, so rounds never overlap on the main loop.
  run_step(bench);
}

void run_step(Bench& bench) {
  // Every planned step has finished: end with success.
  if (bench.step == bench.plan.size()) {
    finish(bench, "");
    return;
  }
  const bool bare = bench.plan[bench.step];
  // The shell's view is looked up afresh for each step; null means that window has gone.
  WebKitWebView* view =
      bare ? bench.bare_view : webshell::gtk::native_web_view(bench.shell_window.webview());
  if (view == nullptr) {
    finish(bench, "a window went away");
    return;
  }
  // The dictionary's entries become the function's parameters mode, calls and warmup.
  // g_variant_dict_end hands the finished dictionary to the call.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "mode", "s", bare ? "bare" : "shell");
  g_variant_dict_insert(&args, "calls", "i", bench.options.calls);
  g_variant_dict_insert(&args, "warmup", "i", bench.options.warmup);
  // Read just before the call, so the CPU share also covers the page's warm-up calls.
  bench.step_cpu_start_us = thread_cpu_us();
  webkit_web_view_call_async_javascript_function(
      view, "return await window.benchRun(mode, calls, warmup);", -1, g_variant_dict_end(&args),
      nullptr, nullptr, nullptr, on_round_done, &bench);
}

void start_when_loaded(Bench& bench) {
  // Called from both load hooks. Rounds begin only once both pages have finished loading, and
  // started keeps a later load-finished event from building a second plan.
  if (bench.started || !bench.shell_loaded || !bench.bare_loaded) return;
  bench.started = true;
  // The order alternates per round. With 3 rounds the plan is bare, shell, shell, bare, bare,
  // shell.
  for (int r = 0; r < bench.options.rounds; ++r) {
    bench.plan.push_back(r % 2 == 0);
    bench.plan.push_back(r % 2 != 0);
  }
  run_step(bench);
}

// Answers every message on "bench" with the JSON string "pong", without reading it. Returning TRUE
// tells WebKit that this handler has taken the reply.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer) {
  auto value = GObjectRef<JSCValue>::adopt(
      jsc_value_new_from_json(jsc_value_get_context(message), "\"pong\""));
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

void on_bare_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  bench.bare_loaded = true;
  start_when_loaded(bench);
}

// The reference: the smallest view that answers a script message with a reply, on a web
// context of its own and with the shell's rendering setting.
void open_bare_window(Bench& bench) {
  auto content = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // A null world name registers the handler in the default world, where the page script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bench",
                                                                         nullptr);
  // The detailed signal name limits delivery to the "bench" handler.
  bench.connections.emplace_back(content.get(), "script-message-with-reply-received::bench",
                                 G_CALLBACK(on_bare_message), &bench);
  // An ephemeral context keeps no website data on disk.
  auto context = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  // Owned by bare_window, which destroys it in finish or when Bench is destroyed.
  bench.bare_window.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(bench.bare_window.widget), "bare");
  gtk_window_set_default_size(GTK_WINDOW(bench.bare_window.widget), 800, 600);
  gtk_container_add(GTK_CONTAINER(bench.bare_window.widget), GTK_WIDGET(view));
  bench.bare_view = view;
  // Connected before load_uri so that the finished event cannot be missed.
  bench.connections.emplace_back(view, "load-changed", G_CALLBACK(on_bare_load), &bench);
  webkit_web_view_load_uri(view, bench.page_url.c_str());
  gtk_widget_show_all(bench.bare_window.widget);
}

// Runs as the application's setup hook. It stores app for finish, opens the shell window, then the
// bare one, then arms the watchdog.
webshell::Result<void> open_windows(Bench& bench, const webshell::ApplicationHandle& app) {
  bench.app = app;
  auto address = webshell::url::parse(bench.page_url);
  if (!address) return webshell::fail("not a URL: " + bench.page_url);
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = *address;
  options.title = "shell";
  options.inner_size = webshell::LogicalSize{800, 600};
  // Captures bench by reference; bench outlives the run loop in main.
  options.page_load_hook = [&bench](const webshell::WebView&, const webshell::PageLoadEvent& e) {
    if (e.phase != webshell::PageLoadPhase::kFinished) return;
    bench.shell_loaded = true;
    start_when_loaded(bench);
  };
  auto window = webshell::new_web_window(app, std::move(options));
  if (!window) return std::unexpected(window.error());
  bench.shell_window = *window;
  open_bare_window(bench);
  // Fires once after timeout_s seconds. The id is zeroed before finish so that finish does not
  // remove a source that is being dispatched.
  bench.watchdog = g_timeout_add_seconds(
      static_cast<guint>(bench.options.timeout_s),
      [](gpointer data) -> gboolean {
        auto& b = *static_cast<Bench*>(data);
        b.watchdog = 0;
        finish(b, "timed out");
        return G_SOURCE_REMOVE;
      },
      &bench);
  return {};
}

std::shared_ptr<webshell::acl::CommandAccessPolicy> ping_policy(const std::string& origin) {
  auto policy = std::make_shared<webshell::acl::CommandAccessPolicy>();
  // Grants bench_ping to the server's origin in every window ("*"). If the origin cannot be turned
  // into a remote origin, no grant is added.
  if (auto remote = webshell::acl::remote_origin(origin)) {
    webshell::acl::CommandGrant grant;
    grant.origin = *remote;
    grant.window_patterns = {"*"};
    policy->allowed["bench_ping"].push_back(grant);
  }
  policy->app_manifest_present = true;
  return policy;
}

// Takes a copy so that sorting leaves the caller's vector alone. An even count averages the middle
// pair, e.g. {1,3,4,8} gives 3.5; an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    int* target = nullptr;
    if (std::strcmp(argv[i], "--calls") == 0) target = &options.calls;
    if (std::strcmp(argv[i], "--warmup") == 0) target = &options.warmup;
    if (std::strcmp(argv[i], "--rounds") == 0) target = &options.rounds;
    if (std::strcmp(argv[i], "--timeout") == 0) target = &options.timeout_s;
    // An unknown argument, or a flag with no value after it, fails the whole parse.
    if (target == nullptr || i + 1 == argc) return false;
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    // The end check rejects trailing text such as "5x" and an empty value.
    if (*end != '\0' || value < 1 || value > 1'000'000) return false;
    *target = static_cast<int>(value);
  }
  return true;
}

void report(const Bench& bench) {
  std::printf("round  bare us/call  shell us/call  host CPU us/call: bare  shell\n");
  std::vector<double> bare_us, shell_us, ratios, bare_cpu, shell_cpu;
  // Pairs the r-th bare round with the r-th shell round. A completed plan gives each list exactly
  // rounds entries.
  for (std::size_t r = 0; r < bench.bare.size() && r < bench.shell.size(); ++r) {
    const Round& b = bench.bare[r];
    const Round& s = bench.shell[r];
    std::printf("%5zu  %12.1f  %13.1f  %22.1f  %5.1f\n", r + 1, b.us_per_call, s.us_per_call,
                b.host_cpu_us_per_call, s.host_cpu_us_per_call);
    bare_us.push_back(b.us_per_call);
    shell_us.push_back(s.us_per_call);
    // For example, shell at 300 us and bare at 250 us gives 1.20.
    ratios.push_back(s.us_per_call / b.us_per_call);
    bare_cpu.push_back(b.host_cpu_us_per_call);
    shell_cpu.push_back(s.host_cpu_us_per_call);
  }
  const double bare_median = median(bare_us);
  const double shell_median = median(shell_us);
  std::printf("calls per round %d after %d warm-up, %zu rounds each\n", bench.options.calls,
              bench.options.warmup, bare_us.size());
  std::printf("median bare:  %8.1f us per round trip, host CPU %5.1f us\n", bare_median,
              median(bare_cpu));
  std::printf("median shell: %8.1f us per round trip, host CPU %5.1f us\n", shell_median,
              median(shell_cpu));
  // Both the ratio of the two medians and the median of the per-round ratios are printed.
  std::printf("ratio shell/bare: %.2f (median of per-round ratios %.2f; goal: at most 1.20)\n",
              shell_median / bare_median, median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (!parse_options(argc, argv, bench.options)) {
    std::fprintf(stderr, "usage: %s [--calls N] [--warmup N] [--rounds N] [--timeout SECONDS]\n",
                 argv[0]);
    return 2;
  }
  // Serves kPage on loopback; both views load this one address. server stays alive until main
  // returns.
  auto server = corvale::testing::LoopbackHttpServer::serving_html(kPage);
  bench.page_url = server->origin() + "/";

  webshell::ApplicationBuilder builder;
  builder.set_command_handler([](webshell::CommandCall& call) {
    // Declines every other command by returning false.
    if (call.command != "bench_ping") return false;
    call.reply.ok("pong");
    return true;
  });
  builder.set_setup_hook(
      [&bench](const webshell::ApplicationHandle& app) { return open_windows(bench, app); });
  webshell::AppContext context;
  context.config.bundle_id = "com.corvale.bench";
  context.package_identity.display_name = "Corvale";
  // Only the loopback server's origin is admitted for bench_ping.
  context.access_policy = ping_policy(server->origin());
  auto app = webshell::build_application(std::move(builder), std::move(context),
                                         webshell::gtk::make_backend());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text.c_str());
    return 1;
  }
  const int code = webshell::run_application_until_exit(std::move(*app), {});
  // Checked before code, because a failing finish also requests exit code 1.
  if (!bench.failure.empty()) {
    std::fprintf(stderr, "%s\n", bench.failure.c_str());
    return 1;
  }
  if (code != 0) return code;
  // Catches a run loop that ended without finishing the plan; an empty plan means the two loads
  // never both completed.
  if (bench.plan.empty() || bench.step != bench.plan.size()) {
    std::fprintf(stderr, "the run loop ended before the rounds did\n");
    return 1;
  }
  report(bench);
  return 0;
}
