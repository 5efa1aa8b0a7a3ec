/*
 * Inside a TempHome, writes a shell script, a desktop entry that runs it for http, https, mailto
 * and tel, and a mimeapps.list that makes that entry the default for those four schemes. On each
 * run, the script appends the WEBKIT_DISABLE_COMPOSITING_MODE value, or "unset", to one log and
 * then the address to another. opened() and compositing_variables() re-read their log on every
 * call, and wait_for polls opened() every 20 ms until the count or the deadline is reached.
 */
#include "tests/components/scheme_recorder.h"

#include <fstream>
#include <thread>

namespace corvale::testing {

SchemeRecorder::SchemeRecorder(const TempHome& home) : home_(home) {
  log_ = home_.path() / "opened.log";
  environment_log_ = home_.path() / "opened-environment.log";
  const auto script = home_.path() / "record-address.sh";
  // The environment first: once the address is in its log, both are complete.
  std::ofstream(script)
      << "#!/bin/sh\nprintf '%s\\n' \"${WEBKIT_DISABLE_COMPOSITING_MODE-unset}\" >> '"
      << environment_log_.string() << "'\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
  // owner_all gives the owner execute permission, which the desktop entry's Exec line needs.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  const auto applications = home_.data_home() / "applications";
  std::filesystem::create_directories(applications);
  // "%u" in Exec hands the address to the script as $1, which printf '%s\n' writes verbatim, one
  // per line.
  std::ofstream(applications / "corvale-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
         "x-scheme-handler/tel;\nNoDisplay=true\n";
  std::ofstream(home_.config_home() / "mimeapps.list")
      << "[Default Applications]\n"
         "x-scheme-handler/http=corvale-test-recorder.desktop\n"
         "x-scheme-handler/https=corvale-test-recorder.desktop\n"
         "x-scheme-handler/mailto=corvale-test-recorder.desktop\n"
         "x-scheme-handler/tel=corvale-test-recorder.desktop\n";
}

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  // A missing file reads as an empty list, so opened() is empty until the first launch.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> SchemeRecorder::opened() const {
  return lines_of(log_);
}

std::vector<std::string> SchemeRecorder::compositing_variables() const {
  return lines_of(environment_log_);
}

bool SchemeRecorder::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each pass re-reads the whole log, so a count of, say, 4 is reached as soon as four lines
  // exist.
  while (opened().size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvale::testing
