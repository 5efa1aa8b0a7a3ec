// The exit status of a failure the program cannot go on from: a start-up stop or a failed
// set-up hook.
#pragma once

namespace webshell {

inline constexpr int kFatalExitStatus = 101;

}  // namespace webshell
