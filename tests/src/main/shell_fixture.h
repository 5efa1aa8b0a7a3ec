// An application on the shell's test double with the program's state registered, a
// temporary data directory and Downloads folder, and captured standard error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/main/shell.h"
#include "src/updater/update_status.h"
#include "tests/support/temp_home.h"
#include "webshell/testing/double.h"

namespace corvale::testing {

// A parse failure is recorded as a non-fatal test failure, and an empty Url is returned so the
// test can continue.
inline webshell::url::Url parse_url(std::string_view text) {
  auto parsed = webshell::url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(webshell::url::Url());
}

// Registers a Shell made from the start address and an UpdateState on the builder, then builds.
// The data and Downloads directories are pointed into the temp home, which needs the built handle.
struct ShellApp {
  explicit ShellApp(std::string_view start = "https://corvale.cloud",
                    webshell::ApplicationBuilder builder = webshell::ApplicationBuilder()) {
    builder.register_state(Shell(parse_url(start)));
    builder.register_state(UpdateState{});
    auto built = webshell::testing::build_test_application(std::move(builder));
    EXPECT_TRUE(built.has_value());
    app.emplace(std::move(*built));
    webshell::testing::set_data_directory(handle(), data_dir());
    webshell::testing::set_downloads_directory(handle(), home.downloads());
  }

  const webshell::ApplicationHandle& handle() const { return app->handle(); }
  // The data directory sits under the temp home, so every test gets its own last-URL file.
  std::filesystem::path data_dir() const { return home.data_home() / "com.corvale.client"; }
  std::filesystem::path last_url_file() const { return data_dir() / "last-url.txt"; }
  Shell& shell() const { return webshell::lookup_state<Shell>(handle()); }

  // Declared before app, so it is destroyed after the application.
  TempHome home;
  std::optional<webshell::Application> app;
};

// Captures what the code under test writes to standard error.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  // Ends a capture that take() never collected, so standard error is not left redirected.
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  // Ends the capture and returns everything written since construction.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace corvale::testing
