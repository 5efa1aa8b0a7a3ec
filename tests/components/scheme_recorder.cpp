#include "tests/components/scheme_recorder.h"

#include <fstream>
#include <thread>

namespace corvale::testing {

SchemeRecorder::SchemeRecorder(const TempHome& home) : home_(home) {
  log_ = home_.path() / "opened.log";
  const auto script = home_.path() / "record-address.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  const auto applications = home_.data_home() / "applications";
  std::filesystem::create_directories(applications);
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

std::vector<std::string> SchemeRecorder::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SchemeRecorder::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (opened().size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvale::testing
