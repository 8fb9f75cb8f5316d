// Running a command line through the shell for the tests, the way a user types it.
#pragma once

#include <string>

namespace korveld::test {

struct ShellRun {
    int status = -1;    // the exit status; -1 if the command did not exit normally
    std::string output; // standard output, then standard error
};

// Runs `command` with /bin/sh, standard input from /dev/null and standard error into the
// output after standard output.
ShellRun RunShell(const std::string& command);

} // namespace korveld::test
