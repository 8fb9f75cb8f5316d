/*
 * Reads the running program's own path from /proc, exports it in the variable the listener
 * consults, then tries execv on each of two places derived from that path's directory, so control
 * passes below the loop only when both failed.
 */
#include "web/web_exec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#ifndef KORVELD_LISTENER_DIR_FROM_BIN
#define KORVELD_LISTENER_DIR_FROM_BIN "../libexec/korveld"
#endif

namespace korveld {

int ExecWebListener(int argc, char** argv)
{
    (void)argc;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    // From "/usr/bin/korveld" this keeps "/usr/bin"; a path without a slash becomes empty.
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    // The listener starts the door for web terminals: this program itself.
    if (n > 0) {
        ::setenv(ProgramFileVariable, std::string(exe, static_cast<size_t>(n)).c_str(), 1);
    }
    for (const std::string& path :
         {dir + "/korveld-web", dir + "/" KORVELD_LISTENER_DIR_FROM_BIN "/korveld-web"}) {
        ::execv(path.c_str(), argv);
    }
    std::fprintf(stderr, "korveld: the listener korveld-web is not installed beside korveld: %s\n",
                 std::strerror(errno));
    return 69;
}

} // namespace korveld
