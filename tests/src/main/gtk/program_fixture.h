// The program's main window as main assembles it (the Shell state, the setup hook with its
// download, new-window and page-load hooks) on the real backend, against a loopback service
// whose pages open windows from their own scripts when the test tells them to.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/components/scheme_recorder.h"
#include "tests/webshell/gtk/fixture.h"

namespace corvale::testing {

class ProgramTest : public ShellTest {
 protected:
  ProgramTest();

  // Builds the application with the service's "/" as start address and runs the program's
  // setup hook; waits until the main window's page is polling for orders.
  void start(webshell::ApplicationBuilder builder = {});
  // As start(), but inside the application's own run loop, so that the shell also does what it
  // does when it runs (it builds the menu): `body` runs in the setup hook once the main page
  // polls, and the application exits after it.
  void run_program(webshell::ApplicationBuilder builder, const std::function<void()>& body);

  // The service answers this path (whatever the query) with this page instead of the polling
  // one.
  void serve(const std::string& path, std::string html);

  // The page at this path calls window.open(target) on its next poll, outside any user gesture
  // ("go:" and "link:" before the target: a location change, a plain link).
  void open_from(const std::string& page_path, const std::string& target);
  // How often the page at this path has polled so far: it runs once it has polled.
  std::size_t polls_from(const std::string& page_path) const;
  // The service answers this path with this response from now on.
  void serve(const std::string& path, LoopbackHttpServer::Response response);

  std::optional<webshell::WebWindow> wait_for_window(const std::string& label,
                                                     std::chrono::milliseconds timeout = 15s);
  // Waits until the view shows the address.
  bool wait_for_address(const webshell::WebView& view, const std::string& address,
                        std::chrono::milliseconds timeout = 15s);
  std::string title_of(const webshell::WebWindow& window);

  std::optional<webshell::Application> app_;
  SchemeRecorder recorder_{home_};

 private:
  // Shared with the server's thread, which may still answer a poll while the test ends.
  struct Orders {
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> by_page;
    std::map<std::string, LoopbackHttpServer::Response> fixed;
  };
  std::shared_ptr<Orders> orders_ = std::make_shared<Orders>();
};

}  // namespace corvale::testing
