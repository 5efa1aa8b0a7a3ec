// Running a program without a shell and waiting for it.
#pragma once

#include <string>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::components {

// The program's exit status; an error when it could not run or did not exit normally.
Result<int> run_command(const std::vector<std::string>& argv);

}  // namespace webshell::components
