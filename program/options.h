// The command line of korveld, read from one table of options: each option once, with its
// value, its help text and what it sets. `--name=VALUE` and `--name VALUE` are the same, a
// short option takes its value as `-o VALUE` or `-oVALUE`, and `--` ends the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/charset.h"
#include "door/door_run.h"
#include "terminal/terminal_host.h"
#include "window/window_host.h"

namespace korveld {

struct Options {
    enum class FrontEnd { Auto, Terminal, Window };
    // What the command line asks for besides the run itself; main does it.
    enum class Action { Run, Help, Version, Print };

    Action action = Action::Run;
    std::string print_file; // --print FILE
    TerminalOptions terminal;
    WindowOptions window;
    FrontEnd front_end = FrontEnd::Auto;
    bool silent = false;
    bool reduced_motion = false; // --reduced-motion
    bool door = false;           // --door or --telnet
    DoorCommandLine door_line;
    // --web [ADDR:]PORT: the browser listener, with the door's --outdir, --log, --idle,
    // --max-minutes and --charset; empty: none.
    std::string web;
    int max_callers = 64;             // --max-callers N
    std::vector<std::string> origins; // --origin ORIGIN, again for more
    std::string output;               // --output PATH; empty: KORVELD.APP in the current directory
    bool documents = false;           // --documents: KORVELD.APP in the user's documents folder
    // --charset as given: a terminal speaks UTF-8 unless told otherwise, a door's caller
    // code page 437. ParseArgs settles both from it.
    std::optional<Charset> charset;
};

// Reads argv[1..argc-1] into `options`. Returns the one line (ending in LF) to refuse the
// command line with, exit status 64, or an empty string when it is good. Prints nothing and
// runs nothing: --help, --version and --print are recorded in `options.action`.
std::string ParseArgs(int argc, const char* const* argv, Options& options);

// The text of --help, with one entry per option of the table.
std::string UsageText();

} // namespace korveld
