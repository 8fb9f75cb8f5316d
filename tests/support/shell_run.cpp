/*
 * Runs a command through popen, reads its output to the end, and only then collects the status.
 */
#include "tests/support/shell_run.h"

#include <stdio.h>
#include <sys/wait.h>

#include <array>

namespace korveld::test {

ShellRun RunShell(const std::string& command)
{
    ShellRun r;
    FILE* pipe = ::popen((command + " </dev/null 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        r.output.append(buf.data(), n);
    }
    const int status = ::pclose(pipe);
    // A shell killed by a signal gives -1, as a failed popen does.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace korveld::test
