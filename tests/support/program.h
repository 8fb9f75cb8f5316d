// The real program on a pseudo-terminal that answers its start-up probes like a terminal:
// keys go in as bytes, everything it draws comes out.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty.h"

namespace korveld::test {

struct ProgramOptions {
    std::string program = KORVELD_PROGRAM; // the binary to run
    std::vector<std::string> args;         // after the program's path
    std::string cwd = ".";
    std::vector<std::string> env;   // extra NAME=value entries
    std::function<void()> in_child; // runs in the child before exec (e.g. limits)
};

// The child's body for PtyChild: the built program with `options`.
inline std::function<int(int)> RunProgram(ProgramOptions options)
{
    return [options](int) {
        if (::chdir(options.cwd.c_str()) != 0) {
            return 126;
        }
        // A UTF-8 locale, as in the terminal a user has, whatever the tests run under.
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        // A copy kept after a failed save stays in the test's own directory (.state/korveld).
        if (char cwd[4096]; ::getcwd(cwd, sizeof cwd) != nullptr) {
            ::setenv("XDG_STATE_HOME", (std::string(cwd) + "/.state").c_str(), 1);
        }
        for (const std::string& e : options.env) {
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        ::setenv("TERM", "xterm-256color", 1);
        ::unsetenv("TMUX");
        if (options.in_child) {
            options.in_child();
        }
        std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
        for (const std::string& a : options.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(options.program.c_str(), argv.data());
        return 127;
    };
}

// The pseudo-terminal a user's shell would give the program: 80x25, its controlling terminal.
inline PtyOptions ProgramTerminal()
{
    PtyOptions o;
    o.controlling = true;
    return o;
}

// Types `text` then Enter the way a person does: one key after another, each after the
// program has answered the one before.
inline void TypeLine(PtyChild& pty, std::string_view text)
{
    for (const char c : text) {
        pty.Type(std::string_view(&c, 1));
        pty.Settle(15, 500);
    }
    pty.Type("\r");
    pty.Settle(30, 2000);
}

// From the main menu, once it waits for keys, to the general form of a Courier application:
// "Apply for Korveld", then "Courier" (item 2 of the apply-as menu).
inline void OpenCourierForm(PtyChild& pty)
{
    pty.Type("\r"); // "Apply for Korveld"
    pty.Settle();
    pty.Type("\x1b[B"); // Down: "Courier"
    pty.Settle();
    pty.Type("\r");
    pty.Settle();
}

} // namespace korveld::test
