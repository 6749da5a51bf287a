// Child processes of the setup host, always from an argument vector (never a shell).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs the program with this process's standard output and error and waits without a limit.
// *exit_code is its exit code (1 when it did not exit normally). 0 when it could not start.
int run_cmdline_wait(const std::vector<std::string>& argv, int* exit_code);
// Runs the program with its output thrown away; true only when it started and exited with 0.
bool run_quiet_ok(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

// The first line the program prints on standard output (carriage returns dropped, at most
// 1,099 characters); the program gets 8 seconds in all. 1 when the line is not empty.
int capture_cmd_first_line(const std::vector<std::string>& argv, char (&out)[1100]);

// The length of the argument vector written as one command line, each argument in double quotes
// and separated by a blank: the measure of the setup host's command-line budgets.
size_t command_line_length(const std::vector<std::string>& argv);

// The full path of an executable file called name in a folder of PATH (empty when none).
std::string find_on_path(const char* name);
