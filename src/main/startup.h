// Pieces of start-up that main uses: the start address rule, the run-loop callback and the
// big-stack context thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "webshell/core/app.h"

namespace corvale {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "corvale-context";
inline constexpr std::string_view kNotInBundleNotice =
    "not running from a .app bundle; click-to-navigate notifications (tier 1) disabled, using "
    "legacy notifications";

// The value of CORVALE_DESKTOP_URL when it is set and valid UTF-8 (unchanged, not trimmed),
// otherwise the built-in default address.
std::string start_address_text(const char* environment_value, std::string_view default_url);

// The run-loop callback: an exit request saves the main window's last address.
void handle_run_event(const webshell::ApplicationHandle& app, const webshell::RunLoopEvent& event);

enum class ContextThreadOutcome { kFinished, kFailed };

// Runs work on a named thread with an 8 MiB stack and joins it. An error when the thread
// cannot be started; kFailed when the work ended with an exception (reported on stderr).
webshell::Result<ContextThreadOutcome> run_on_context_thread(const std::function<void()>& work);

}  // namespace corvale
