// Reads what the process environment tells about the terminal.
#include "terminal/terminal_environment.h"

#include <cstdlib>

namespace korveld {

TerminalEnvironment ReadTerminalEnvironment()
{
    TerminalEnvironment env;
    env.tmux = std::getenv("TMUX") != nullptr;
    return env;
}

} // namespace korveld
