// korveld-web: the browser listener that `korveld --web` starts, reading the same command
// line with the same option table.
#include <cstdio>

#include "program/options.h"
#include "web/web_run.h"

int main(int argc, char** argv)
{
    korveld::Options options;
    // A non-empty result is the refusal text, printed as it stands. Status 64 is the usage error
    // of sysexits, given here and below before WebMain runs.
    if (const std::string refusal = korveld::ParseArgs(argc, argv, options); !refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return 64;
    }
    if (options.web.empty()) {
        std::fputs("korveld-web: started without --web; korveld --web starts it\n", stderr);
        return 64;
    }
    // WebMain gets only this struct, so an option parsed above reaches it only if copied here,
    // some from door_line and the others from options itself.
    korveld::WebCommandLine web;
    web.listen = options.web;
    web.outdir = options.door_line.outdir;
    web.log = options.door_line.log;
    web.max_callers = options.max_callers;
    web.origins = options.origins;
    web.idle_minutes = options.door_line.idle_minutes;
    web.max_minutes = options.door_line.max_minutes;
    web.cp437 = options.door_line.cp437;
    web.silent = options.silent;
    web.proxy_protocol = options.door_line.proxy_protocol;
    web.proxy_from = options.door_line.proxy_from;
    return korveld::WebMain(web);
}
