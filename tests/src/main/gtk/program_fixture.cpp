/*
 * Serves each test's loopback pages and hands them their orders. The constructor installs a server
 * handler that answers fixed paths first, gives out queued orders on "/next" keyed by the decoded
 * path of the page that polled, and serves a polling page for every other path. open_from and
 * serve fill the shared Orders under its mutex on the test thread, while the handler reads them on
 * the server's thread. start and run_program register the Shell with the service's "/" and run the
 * main window's setup, then wait for the first "/next" poll. The wait helpers retry through
 * spin_until until a window, address or title shows up.
 */
#include "tests/src/main/gtk/program_fixture.h"

#include "src/main/main_window.h"
#include "src/main/popups.h"
#include "src/main/shell.h"

namespace corvale::testing {
namespace {

// Every page asks the service for its next order and opens it after the answer arrived, so the
// request reaches the new-window hook without a user gesture. An order "go:<address>" sets
// location instead, and "link:<address>" follows a plain link (no target) to it.
std::string page_html(const std::string& title) {
  // The fetch sends the pathname through encodeURIComponent, so "/popup/a" arrives as
  // "from=%2Fpopup%2Fa". An empty answer opens nothing. The catch lets a failed fetch fall through
  // to the 50 ms pause and the next poll, so one bad answer never stops the loop.
  return "<!doctype html><title>" + title + R"(</title><body><script>
(async function poll() {
  for (;;) {
    try {
      const answer = await fetch('/next?from=' + encodeURIComponent(location.pathname));
      const target = await answer.text();
      if (target.startsWith('go:')) {
        location.href = target.slice(3);
      } else if (target.startsWith('link:')) {
        const a = document.createElement('a');
        a.href = target.slice(5);
        document.body.appendChild(a);
        a.click();
      } else if (target) {
        window.open(target);
      }
    } catch (e) {}
    await new Promise(function (done) { setTimeout(done, 50); });
  }
})();
</script></body>)";
}

// "/popup/a" is called "Popup a"; everything else "Service".
std::string title_for(const std::string& path) {
  constexpr std::string_view kPopup = "/popup/";
  // "/popup/b" gives "Popup b", and "/popup/" on its own gives "Popup " with nothing after it.
  if (path.starts_with(kPopup)) return "Popup " + path.substr(kPopup.size());
  return "Service";
}

}  // namespace

ProgramTest::ProgramTest() {
  // The lambda keeps its own copy of the shared pointer, so Orders stays valid for as long as the
  // server still holds the handler.
  server().set_handler([orders = orders_](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    {
      std::lock_guard lock(orders->mutex);
      // Fixed responses are looked up before "/next", so serving "/next" itself would replace the
      // whole order queue. The lock is released here, and the "/next" branch takes it again.
      if (auto it = orders->fixed.find(request.path); it != orders->fixed.end()) return it->second;
    }
    if (request.path == "/next") {
      response.content_type = "text/plain";
      // Everything after the first '=' is used. Without an '=', find gives npos and npos + 1 wraps
      // to 0, so the whole query is used. Only "%2F" is decoded: "from=%2Fpopup%2Fa" becomes
      // "/popup/a".
      std::string from = request.query.substr(request.query.find('=') + 1);
      for (std::size_t slash; (slash = from.find("%2F")) != std::string::npos;) {
        from.replace(slash, 3, "/");
      }
      std::lock_guard lock(orders->mutex);
      // operator[] adds an empty queue for a page that was never given an order, and the page then
      // gets an empty body.
      auto& queue = orders->by_page[from];
      if (!queue.empty()) {
        response.body = queue.front();
        queue.pop_front();
      }
      return response;
    }
    // Only request.path decides the title, so "/popup/a?x=1" is served as "Popup a".
    response.body = page_html(title_for(request.path));
    return response;
  });
}

void ProgramTest::start(webshell::ApplicationBuilder builder) {
  builder.register_state(Shell(parse_or_die(service("/"))));
  app_.emplace(build(std::move(builder)));
  auto setup = setup_main_window(app_->handle());
  // A failed ASSERT here only returns from start(), so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_TRUE(setup.has_value()) << setup.error().text;
  // The first "/next" request shows that the main page's script is running.
  ASSERT_TRUE(spin_until([&] { return server().request_count("/next") > 0; }, 15s))
      << "the main page never polled";
}

void ProgramTest::run_program(webshell::ApplicationBuilder builder,
                              const std::function<void()>& body) {
  builder.register_state(Shell(parse_or_die(service("/"))));
  // The hook captures `body` and this frame by reference. run_application_until_exit runs it
  // before run_program returns.
  builder.set_setup_hook([&](const webshell::ApplicationHandle& handle) -> webshell::Result<void> {
    auto setup = setup_main_window(handle);
    // When setup fails, its error goes back to the application and `body` never runs.
    if (!setup) return setup;
    if (spin_until([&] { return server().request_count("/next") > 0; }, 15s)) {
      body();
    } else {
      ADD_FAILURE() << "the main page never polled";
    }
    // Without this exit request, run_application_until_exit would keep running after `body` has
    // finished.
    webshell::request_exit(handle, 0);
    return {};
  });
  app_.emplace(build(std::move(builder)));
  webshell::run_application_until_exit(*app_, {});
}

void ProgramTest::serve(const std::string& path, std::string html) {
  LoopbackHttpServer::Response response;
  response.body = std::move(html);
  serve(path, std::move(response));
}

// Orders queue per page in call order, and the page takes one per poll, so the orders go out one
// poll apart.
void ProgramTest::open_from(const std::string& page_path, const std::string& target) {
  std::lock_guard lock(orders_->mutex);
  orders_->by_page[page_path].push_back(target);
}

void ProgramTest::serve(const std::string& path, LoopbackHttpServer::Response response) {
  std::lock_guard lock(orders_->mutex);
  orders_->fixed[path] = std::move(response);
}

std::size_t ProgramTest::polls_from(const std::string& page_path) const {
  std::string query = "from=";
  // This builds the exact query the page sends, for example "/popup/a" becomes
  // "from=%2Fpopup%2Fa". A different query string is not counted.
  for (char c : page_path) query += c == '/' ? std::string("%2F") : std::string(1, c);
  std::size_t n = 0;
  // Every recorded request is counted, so the result only grows. Tests compare it against an
  // earlier reading to see that a page is still polling.
  for (const auto& request : server_->requests()) {
    if (request.path == "/next" && request.query == query) ++n;
  }
  return n;
}

std::optional<webshell::WebWindow> ProgramTest::wait_for_window(const std::string& label,
                                                                std::chrono::milliseconds timeout) {
  std::optional<webshell::WebWindow> found;
  // The result of spin_until is dropped. On timeout `found` is still empty from its last attempt.
  spin_until(
      [&] {
        found = webshell::find_web_window(app_->handle(), label);
        return found.has_value();
      },
      timeout);
  return found;
}

bool ProgramTest::wait_for_address(const webshell::WebView& view, const std::string& address,
                                   std::chrono::milliseconds timeout) {
  return spin_until(
      [&] {
        auto current = webshell::current_url(view);
        // The whole href must match, query and fragment included. When the view has no current
        // URL, the check counts as not there yet.
        return current && current->href() == address;
      },
      timeout);
}

std::string ProgramTest::title_of(const webshell::WebWindow& window) {
  auto title = webshell::window_title(window.native());
  // A failed lookup becomes text, so the caller's comparison fails and prints the error instead of
  // stopping.
  return title ? *title : "error: " + title.error().text;
}

}  // namespace corvale::testing
