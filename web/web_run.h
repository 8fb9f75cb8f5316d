// korveld --web: the listener for browser callers. It serves the page and WebSocket on one
// port (or on the listening socket systemd hands over), and every connection it accepts is
// served by a process of its own that owns the socket: a fault in one caller never reaches
// another, and each call paces by its own socket's unsent bytes.
#pragma once

#include <string>
#include <vector>

#include "vt/proxy_protocol.h"

namespace korveld {

struct WebCommandLine {
    std::string listen;               // --web [ADDR:]PORT, or "systemd" for LISTEN_FDS
    std::string outdir;               // --outdir DIR: the spool; else STATE_DIRECTORY
    std::string log;                  // --log FILE; else korveld.log in the spool
    int max_callers = 64;             // --max-callers N: callers at once; the next is busy
    std::vector<std::string> origins; // --origin ORIGIN (again for more); none: own host
    int idle_minutes = 5;             // --idle MINUTES; 0: no idle limit
    int max_minutes = 240;            // --max-minutes MINUTES: the longest call; 0: none
    bool cp437 = true;                // --charset: of the `telnet` subprotocol's stream
    bool silent = false;              // --silent: no music goes to the pages
    // --proxy-protocol: every connection begins with a PROXY header from a balancer within
    // `proxy_from`; X-Forwarded-For is taken from a peer within `proxy_from` (--proxy-from).
    bool proxy_protocol = false;
    std::vector<ProxySource> proxy_from;
};

// Runs the listener until SIGTERM or SIGINT, then drains: new connections get the busy screen
// and /healthz 503, and once the calls in flight have ended it returns 0. Before that: 64 for
// a bad address or no spool directory named, 73 or 74 for a spool that cannot be used, 69 when the
// page, the font or the socket cannot be had (a one-line message on stderr says which). Work files
// of killed callers of this host become ".APP.incomplete" first.
int WebMain(const WebCommandLine& command_line);

} // namespace korveld
