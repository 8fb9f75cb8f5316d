// korveld as a BBS door (--door DROPFILE) or a telnet server for one caller (--telnet):
// reads the drop file, picks the caller's line, runs the program through the door host and
// turns every way it ends into the spool, the log and the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vt/colour_decision.h"
#include "vt/proxy_protocol.h"

namespace korveld {

class LineClock;
class DoorHost;
class Host;

struct DoorCommandLine {
    std::string drop_file; // --door PATH; empty with --telnet
    bool telnet = false;   // --telnet: a telnet caller on stdin/stdout, no drop file
    std::string outdir;    // --outdir DIR: the spool; else the drop file's directory
    std::string log;       // --log FILE; else korveld.log in the drop file's directory
    int idle_minutes = 5;  // --idle MINUTES; 0: no idle limit
    int max_minutes = 240; // --max-minutes MINUTES: the longest call; 0: no longest call
    bool cp437 = true;     // --charset=cp437 (default) or utf8
    // --charset=auto (the default): the caller's terminal shows which; `cp437` where it
    // does not answer.
    bool detect_charset = true;
    ColourChoice colour = ColourChoice::Auto;
    bool blink_as_bright = true;
    // --proxy-protocol: a socket line begins with a PROXY protocol header (v1 or v2) naming
    // the caller's real address, from a balancer within `proxy_from` (--proxy-from
    // ADDR/PREFIX, repeatable); any other peer is refused.
    bool proxy_protocol = false;
    std::vector<ProxySource> proxy_from;
    bool reduced_motion = false; // --reduced-motion
};

// Runs the door; returns the exit status: 0 after the orderly end or a time limit, 129
// after a hang-up, 64 for a missing, malformed or not regular drop file or no spool given,
// and with --proxy-protocol for a peer outside --proxy-from and a PROXY header missing
// (none within 5 seconds, or the connection closed first) or malformed,
// 73 or 74 for a spool directory that cannot take files, the DOS error number after a failed
// file operation. After another signal whose default
// action ends the process it ends by that signal, once the line is restored, the
// application kept and the end logged. Writes nothing to stdout, and to stderr only the one
// line of a refusal when stderr is not the caller's line (it points stderr at /dev/null
// first).
int DoorMain(const DoorCommandLine& command_line);

// What a run of the door is made of besides its command line, for a test that runs the door
// in its own process.
struct DoorParts {
    // The host the program talks to, given the door's own: the door's host itself, or one
    // that stands between them (a caller played by the test). Empty: the door's host.
    std::function<Host&(DoorHost&)> layer;
    // The door host's clock; nullptr: the system's.
    LineClock* clock = nullptr;
    // Where a refusal to start is also told in one line, unless it is the caller's line;
    // -1: nowhere.
    int report_fd = -1;
    // The --telnet caller's socket; -1: stdin and stdout.
    int telnet_fd = -1;
};

// DoorMain without touching stderr, made of `parts`; after a killing signal other than a
// hang-up it returns 128 plus the signal's number instead of ending by it.
int RunDoor(const DoorCommandLine& command_line, const DoorParts& parts);

} // namespace korveld
