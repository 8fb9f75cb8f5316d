// Reads what the process environment and the terminal database say about the terminal.
#include "terminal/terminal_environment.h"

#include <cstdlib>

// The terminal database's header defines many short macros: it comes last.
#include <term.h>

namespace korveld {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// A capability that some entries declare as a flag and others as a number or string.
bool HasCapability(const char* name)
{
    if (tigetflag(name) > 0 || tigetnum(name) > 0) {
        return true;
    }
    const char* s = tigetstr(name);
    return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

TerminfoFacts ReadTerminfo(const std::string& term)
{
    TerminfoFacts facts;
    if (term.empty()) {
        return facts;
    }
    int error = 0;
    // With an error pointer nothing is printed; descriptor -1: the size is not asked.
    if (setupterm(term.c_str(), -1, &error) != 0) {
        return facts;
    }
    facts.found = true;
    facts.colours = tigetnum("colors");
    facts.direct_colour = HasCapability("RGB") || HasCapability("Tc");
    const char* cup = tigetstr("cup");
    facts.positions_cursor = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    facts.back_colour_erase = tigetflag("bce") > 0;
    del_curterm(cur_term);
    return facts;
}

} // namespace

TerminalEnvironment ReadTerminalEnvironment()
{
    TerminalEnvironment env;
    env.term = Env("TERM");
    env.colorterm = Env("COLORTERM");
    env.tmux = std::getenv("TMUX") != nullptr;
    env.screen = std::getenv("STY") != nullptr;
    env.remote = std::getenv("SSH_CONNECTION") != nullptr;
    env.terminfo = ReadTerminfo(env.term);
    return env;
}

} // namespace korveld
