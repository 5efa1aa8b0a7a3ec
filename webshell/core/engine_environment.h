// Environment variables that the shell sets in its own process for the web engine, which reads
// them in this process and passes them on to the helper processes it starts. They are the
// shell's business only: what the program launches (another program for a link, itself again
// after an update) gets the environment the program was started with.
#pragma once

#include <string>
#include <vector>

namespace webshell {

// Sets name=value unless the variable is already set (then the user's value stays and is passed
// on as before). Call on the main thread before any other thread reads the environment.
void set_engine_environment(const char* name, const char* value);

// The names set by set_engine_environment, in the order set.
std::vector<std::string> engine_environment_names();

// This process's environment ("NAME=value" entries) without those variables: the environment
// for a child process.
std::vector<std::string> environment_for_children();

}  // namespace webshell
