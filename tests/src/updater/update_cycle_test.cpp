/*
 * Runs update cycles directly against a fake's operations and checks the status events, the stored
 * status, the standard-error lines and what the fake recorded. A cycle sends Checking first. It
 * then sends Idle when nothing is newer or the check fails, or Downloading followed by Ready or
 * Error when a version is offered. A guard lets a cycle start only from Idle or Error. The loop
 * test injects a sleeper that throws, which ends the loop. A death test shows that an install
 * thread which cannot be created ends the process.
 */
#include "src/updater/update_cycle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "src/updater/update_status.h"
#include "tests/src/main/shell_fixture.h"
#include "tests/src/updater/fake_updates.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;

class CycleTest : public ::testing::Test {
 protected:
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : dbl::emitted_events(app.handle())) out.push_back(e.payload_json);
    return out;
  }
  UpdateStatus status() {
    return get_update_status(webshell::lookup_state<UpdateState>(app.handle()));
  }
  void set_stored(UpdateStatus s) {
    auto& state = webshell::lookup_state<UpdateState>(app.handle());
    std::lock_guard lock(state.mutex);
    state.status = std::move(s);
  }
  testing::ShellApp app;
  testing::FakeUpdates fake;
};

TEST_F(CycleTest, NothingNewer) {
  testing::StderrCapture err;
  run_update_check(app.handle(), fake.operations());
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"({"status":"checking"})", R"({"status":"idle"})"}));
  // The check gets 30 seconds; the download below gets 600.
  EXPECT_EQ(fake.check_timeout, std::chrono::seconds(30));
  EXPECT_EQ(err.take(), "");
}

TEST_F(CycleTest, FailedCheckGoesBackToIdleWithALine) {
  fake.check_error = "Could not fetch a valid release JSON from the remote";
  testing::StderrCapture err;
  run_update_check(app.handle(), fake.operations());
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"({"status":"checking"})", R"({"status":"idle"})"}));
  EXPECT_EQ(
      err.take(),
      "[corvale] update check failed: Could not fetch a valid release JSON from the remote\n");
}

TEST_F(CycleTest, SuccessfulUpdateEndsReadyAndInstallsOffTheCallingThread) {
  fake.offered_version = "0.6.0";
  run_update_check(app.handle(), fake.operations());
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"status":"checking"})",
                                                R"({"status":"downloading","version":"0.6.0"})",
                                                R"({"status":"ready","version":"0.6.0"})"}));
  EXPECT_EQ(fake.download_timeout, std::chrono::seconds(600));
  // One install took place, recorded by the fake with size 3, and it ran on a thread other than
  // the test's.
  EXPECT_EQ(fake.installed_sizes, std::vector<std::size_t>{3});
  EXPECT_NE(fake.install_thread, std::this_thread::get_id());
}

TEST_F(CycleTest, FailuresAfterTheCheckEndInError) {
  struct Case {
    const char* name;
    std::optional<std::string> download_error;
    std::optional<std::string> install_error;
    bool install_throws;
    std::string line;
  };
  const Case cases[] = {
      {"signature", "The signature verification failed", std::nullopt, false,
       "[corvale] update 0.6.0 failed: The signature verification failed\n"},
      {"install", std::nullopt, "Failed to move the new app into place", false,
       "[corvale] update 0.6.0 failed: Failed to move the new app into place\n"},
      {"abnormal", std::nullopt, std::nullopt, true,
       "[corvale] update 0.6.0 failed: the install task ended abnormally: archive reader "
       "crashed\n"},
  };
  // Each case gets a fresh app and fake, so events and stored status from one case cannot leak
  // into the next.
  for (const auto& c : cases) {
    testing::ShellApp fresh;
    testing::FakeUpdates f;
    f.offered_version = "0.6.0";
    f.download_error = c.download_error;
    f.install_error = c.install_error;
    f.install_throws = c.install_throws;
    testing::StderrCapture err;
    run_update_check(fresh.handle(), f.operations());
    EXPECT_EQ(err.take(), c.line) << c.name;
    auto sent = dbl::emitted_events(fresh.handle());
    // The events are Checking, Downloading, then Error carrying the offered version. In the
    // download-failure case, install is never reached.
    ASSERT_EQ(sent.size(), 3u) << c.name;
    EXPECT_EQ(sent[2].payload_json, R"({"status":"error","version":"0.6.0"})") << c.name;
    if (c.download_error) {
      EXPECT_TRUE(f.installed_sizes.empty()) << "nothing installed";
    }
  }
}

TEST_F(CycleTest, GuardLetsCyclesStartOnlyFromIdleOrError) {
  const UpdateStatus busy[] = {UpdateChecking{}, UpdateDownloading{"1.0.0"}, UpdateReady{"1.0.0"}};
  for (const auto& s : busy) {
    set_stored(s);
    run_update_check(app.handle(), fake.operations());
    // A busy state is left untouched and no check runs.
    EXPECT_EQ(status(), s);
  }
  EXPECT_EQ(fake.checks.load(), 0);
  EXPECT_TRUE(events().empty());

  set_stored(UpdateError{"0.9.0"});
  run_update_check(app.handle(), fake.operations());
  EXPECT_EQ(fake.checks.load(), 1);
  // A cycle from Error that finds nothing offered ends in Idle and drops the earlier version.
  EXPECT_EQ(status(), UpdateStatus(UpdateIdle{}));
}

TEST_F(CycleTest, TwoCyclesNeverOverlap) {
  fake.hold_check = true;
  // The first cycle blocks inside the fake's check. The test waits until it is there, so the
  // second call surely finds Checking.
  std::thread first([&] { run_update_check(app.handle(), fake.operations()); });
  ASSERT_TRUE(fake.wait_until_check_entered(std::chrono::seconds(5)));
  run_update_check(app.handle(), fake.operations());  // finds Checking: ends at once
  EXPECT_EQ(fake.checks.load(), 1);
  fake.release();
  first.join();
  // Only the first cycle's Checking and Idle were sent.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(CycleTest, LoopWaitsFirstDelayThenIntervalAfterEachCycle) {
  std::vector<std::string> trace;
  fake.offered_version = "";
  UpdateOperations ops = fake.operations();
  UpdateOperations traced;
  // Wraps the fake's check so each cycle is recorded in order with the sleeps and the cleanup.
  traced.check = [&](const webshell::ApplicationHandle& a, std::chrono::seconds t) {
    trace.push_back("cycle");
    return ops.check(a, t);
  };
  traced.remove_leftovers = [&](const webshell::ApplicationHandle&) { trace.push_back("clean"); };
  struct Stop {};
  Sleeper sleeper = [&](std::chrono::seconds s) {
    trace.push_back("sleep " + std::to_string(s.count()));
    // The sixth trace entry ends the loop: clean, first sleep, cycle, interval, cycle, interval.
    if (trace.size() >= 6) throw Stop{};
  };
  EXPECT_THROW(update_check_loop(app.handle(), traced, sleeper), Stop);
  // Leftovers of installs killed in an earlier run go once, before anything else.
  EXPECT_EQ(trace, (std::vector<std::string>{"clean", "sleep 15", "cycle", "sleep 14400", "cycle",
                                             "sleep 14400"}));
}

TEST_F(CycleTest, ReadyStaysForLaterCycles) {
  fake.offered_version = "0.6.0";
  run_update_check(app.handle(), fake.operations());
  // A retry from Ready, like a run, finds a busy state and starts nothing.
  retry_update_check(app.handle(), fake.operations());
  run_update_check(app.handle(), fake.operations());
  EXPECT_EQ(fake.checks.load(), 1);
  EXPECT_EQ(status(), UpdateStatus(UpdateReady{"0.6.0"}));
}

// Address space too small for another thread's stack: the install worker cannot start.
void run_install_without_room_for_a_thread(testing::FakeUpdates& fake) {
  // Check and download run on this thread first, so only the install's worker needs new address
  // space. Exit codes 3, 4 and 5 differ from the expected one, so a failed setup cannot pass.
  auto offered = fake.operations().check({}, UPDATE_CHECK_TIMEOUT);
  if (!offered || !offered->has_value()) std::_Exit(3);
  auto package = (*offered)->download(UPDATE_DOWNLOAD_TIMEOUT);
  if (!package) std::_Exit(4);
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t vm_kib = 0;
  while (std::getline(status, line)) {
    // "VmSize:" is seven characters long; stoull skips the spaces after it and stops at " kB".
    if (line.starts_with("VmSize:")) vm_kib = std::stoull(line.substr(7));
  }
  // The limit is the current size plus 1 MiB, in bytes. For example, a VmSize of 200000 kB gives
  // (200000 + 1024) * 1024 = 205848576 bytes, used as both the soft and the hard limit.
  rlimit limit{(vm_kib + 1024) * 1024, (vm_kib + 1024) * 1024};
  if (vm_kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
  (void)install_downloaded_update(std::move(**offered), std::move(*package));
  std::_Exit(0);
}

TEST(InstallWorker, ThreadThatCannotStartStopsTheProgram) {
  // The threadsafe style re-executes the test binary for the dying child instead of only forking
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakeUpdates fake;
  fake.offered_version = "0.6.0";
  EXPECT_EXIT(run_install_without_room_for_a_thread(fake), ::testing::ExitedWithCode(101),
              "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_TRUE(fake.installed_sizes.empty());
}

TEST_F(CycleTest, TheUpdateComponentWithoutSettingsFailsTheCheck) {
  testing::StderrCapture err;
  // The one-argument form uses the update component instead of a fake. Here the check fails, and
  // like any failed check it writes one line and ends in Idle.
  run_update_check(app.handle());
  std::string line = err.take();
  EXPECT_TRUE(line.starts_with("[corvale] update check failed: ")) << line;
  EXPECT_EQ(status(), UpdateStatus(UpdateIdle{}));
}

}  // namespace
}  // namespace corvale
