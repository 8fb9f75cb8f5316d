// The environment of the process, read once at start-up (main) for the terminal host.
#pragma once

#include "vt/colour_decision.h"

namespace korveld {

TerminalEnvironment ReadTerminalEnvironment();

} // namespace korveld
