// The raw mode of a terminal line, as every front end on a terminal or pty sets it.
#pragma once

#include <termios.h>

namespace korveld {

// `saved` changed to a raw line: no echo, no line editing, no signals from keys (Ctrl-C is a
// byte), no CR/LF or flow-control translation either way, 8-bit bytes; a read returns as soon
// as one byte has come. Everything else (speed, the control characters) stays as it was.
termios RawMode(termios saved) noexcept;

} // namespace korveld
