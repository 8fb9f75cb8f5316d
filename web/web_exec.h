// `korveld --web` hands the whole command line to the listener, a program of its own
// (korveld-web, beside korveld in the build tree, in the private program directory when
// installed), so that the other front ends never load libwebsockets and its TLS libraries.
#pragma once

namespace korveld {

// The variable in which the listener learns the program that started it, korveld itself,
// which it starts as the door of a web terminal's call.
inline constexpr const char* ProgramFileVariable = "KORVELD_PROGRAM_FILE";

// Replaces this process by the listener with the same arguments, which it reads with the
// same option table. The process keeps its id, so a socket systemd handed over stays ours.
// Returns only on failure: 69, after a line on stderr.
int ExecWebListener(int argc, char** argv);

} // namespace korveld
