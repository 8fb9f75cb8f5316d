// korveld: the program. Wires a front end (the terminal, or the pixel window), the audio
// player and the application file to the program's screens, and turns every way the
// program ends into the right terminal state, output and exit status (--door and
// --telnet hand over to door/door_run.cpp):
//   0    the orderly end through the exit screen, or Esc on the notice of a terminal too
//        small
//   NNN  the DOS error number after a failed file operation ("Runtime error NNN at ..." on
//        stdout, then the path and the reason on stderr)
//   64   bad command line; 69 no usable terminal or display, or a locale that is not UTF-8
//        without --charset=cp437; 129 the terminal went away;
//   65, 66, 74  --print: not an application file, cannot read it, cannot write stdout;
//   130  the break key before the program took it over; 143 the window was closed
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "apply/application_file.h"
#include "apply/application_print.h"
#include "console/charset.h"
#include "console/unique_fd.h"
#include "door/door_run.h"
#include "music/adplug_player.h"
#include "program/program.h"
#include "program/run.h"
#include "terminal/terminal_environment.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_leave_screen.h"
#include "window/window_host.h"

namespace {

constexpr const char* Usage =
    "Usage: korveld [OPTION]...\n"
    "The application generator of Korveld: pick what you apply as, fill in the forms,\n"
    "and upload the KORVELD.APP it writes in the current directory.\n"
    "\n"
    "Keys: arrows and Enter in the menus, Esc to go back; type into the fields and end\n"
    "each with Enter, Backspace corrects.\n"
    "\n"
    "Options:\n"
    "  --colour=MODE     how colours reach the terminal: auto (default), palette\n"
    "                    (recolour the terminal's 16 palette slots), truecolor, 256,\n"
    "                    ansi16\n"
    "  --blink=MODE      blinking cells: bright (bright background, default) or blink\n"
    "  --esc-delay=MS    how long a lone Esc waits for the rest of a key sequence\n"
    "                    (default 30; raise it on slow links)\n"
    "  --charset=SET     the character set of the terminal or a door's caller:\n"
    "                    utf-8 (the default on a terminal, in a UTF-8 locale) or cp437\n"
    "                    (code page 437 bytes, for DOS and BBS terminals; the default\n"
    "                    for a door and --telnet)\n"
    "  --silent          no music\n"
    "  --window          show the program in a window of its own, as a VGA screen (the\n"
    "                    default when started without a terminal but with a display)\n"
    "  --terminal        show it in the terminal even without one on stdin/stdout\n"
    "  --font=FILE       the window's font: an 8x16 PSF1, PSF2 or PCF font file\n"
    "  --aspect          the window shows the 4:3 picture of a monitor (taller dots)\n"
    "  --print FILE      show an application file (KORVELD.APP or a door's spooled copy)\n"
    "                    as readable text on standard output and exit\n"
    "\n"
    "As a BBS door or telnet server (see README.md):\n"
    "  --door PATH       run as a door: PATH is the board's DOOR32.SYS, DOOR.SYS or\n"
    "                    DORINFO1.DEF; the caller's line is stdin/stdout or its socket\n"
    "  --telnet          serve one telnet caller on stdin/stdout (inetd, systemd)\n"
    "  --outdir DIR      where applications are spooled (default: the drop file's\n"
    "                    directory; with --telnet, systemd's STATE_DIRECTORY)\n"
    "  --log FILE        the door's log (default: korveld.log beside the spool)\n"
    "  --idle MINUTES    end after so long without a key (default 5, 0: never)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "The terminal must be at least 80 columns by 24 rows (row 25 holds border art only).\n"
    "Under tmux, set 'set -sg escape-time 10' so that Esc answers at once.\n";

struct Options {
    enum class FrontEnd { Auto, Terminal, Window };
    korveld::TerminalOptions terminal;
    korveld::WindowOptions window;
    FrontEnd front_end = FrontEnd::Auto;
    bool silent = false;
    bool door = false; // --door or --telnet
    korveld::DoorCommandLine door_line;
};

// Parses the command line into `options`; returns an exit status to end with, or -1.
int ParseArgs(int argc, char** argv, Options& options)
{
    // A terminal speaks UTF-8 unless told otherwise, a door's caller code page 437.
    std::optional<korveld::Charset> charset;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
            if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
                return arg.substr(name.size() + 1);
            }
            return std::nullopt;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("korveld %s\n", KORVELD_VERSION);
            return 0;
        }
        if (arg == "--silent") {
            options.silent = true;
            continue;
        }
        if (arg == "--window" || arg == "--terminal") {
            options.front_end =
                arg == "--window" ? Options::FrontEnd::Window : Options::FrontEnd::Terminal;
            continue;
        }
        if (arg == "--aspect") {
            options.window.aspect = true;
            continue;
        }
        if (const auto v = value_of("--font"); v && !v->empty()) {
            options.window.font_file = std::string(*v);
            continue;
        }
        if (arg == "--print" || arg.starts_with("--print=")) {
            if (arg == "--print" && i + 1 >= argc) {
                std::fprintf(stderr, "korveld: --print wants the application file to show\n");
                return 64;
            }
            return korveld::PrintApplicationFile(arg == "--print" ? argv[i + 1]
                                                                  : std::string(arg.substr(8)));
        }
        // Door options take their value as --name=VALUE or as the next argument.
        const auto door_value = [&](std::string_view name) -> std::optional<std::string> {
            if (arg == name && i + 1 < argc) {
                return std::string(argv[++i]);
            }
            if (const auto v = value_of(name)) {
                return std::string(*v);
            }
            return std::nullopt;
        };
        if (arg == "--telnet") {
            options.door = options.door_line.telnet = true;
            continue;
        }
        if (auto v = door_value("--door")) {
            options.door = true;
            options.door_line.drop_file = std::move(*v);
            continue;
        }
        if (auto v = door_value("--outdir")) {
            options.door_line.outdir = std::move(*v);
            continue;
        }
        if (auto v = door_value("--log")) {
            options.door_line.log = std::move(*v);
            continue;
        }
        if (const auto v = door_value("--idle")) {
            char* end = nullptr;
            const long minutes = std::strtol(v->c_str(), &end, 10);
            if (!v->empty() && *end == '\0' && minutes >= 0 && minutes <= 24 * 60) {
                options.door_line.idle_minutes = static_cast<int>(minutes);
                continue;
            }
            std::fprintf(stderr, "korveld: --idle wants minutes from 0 to 1440\n");
            return 64;
        }
        if (const auto v = door_value("--charset")) {
            if (const auto set = korveld::CharsetNamed(*v)) {
                charset = *set;
                continue;
            }
            std::fprintf(stderr, "korveld: unknown character set '%s' (utf-8, cp437)\n",
                         v->c_str());
            return 64;
        }
        auto colour = value_of("--colour");
        if (!colour) {
            colour = value_of("--color");
        }
        if (const auto v = colour) {
            using Colour = korveld::TerminalOptions::Colour;
            if (*v == "auto") {
                options.terminal.colour = Colour::Auto;
            } else if (*v == "palette") {
                options.terminal.colour = Colour::Palette;
            } else if (*v == "truecolor" || *v == "truecolour" || *v == "24bit") {
                options.terminal.colour = Colour::TrueColour;
            } else if (*v == "256") {
                options.terminal.colour = Colour::Colour256;
            } else if (*v == "ansi16") {
                options.terminal.colour = Colour::Ansi16;
            } else {
                std::fprintf(
                    stderr,
                    "korveld: unknown colour mode '%.*s' (auto, palette, truecolor, 256, ansi16)\n",
                    static_cast<int>(v->size()), v->data());
                return 64;
            }
            continue;
        }
        if (const auto v = value_of("--blink")) {
            if (*v == "bright" || *v == "blink") {
                options.terminal.blink_as_bright = *v == "bright";
                continue;
            }
            std::fprintf(stderr, "korveld: unknown blink mode '%.*s' (bright, blink)\n",
                         static_cast<int>(v->size()), v->data());
            return 64;
        }
        if (const auto v = value_of("--esc-delay")) {
            char* end = nullptr;
            const std::string text(*v);
            const long ms = std::strtol(text.c_str(), &end, 10);
            if (!text.empty() && *end == '\0' && ms >= 1 && ms <= 5000) {
                options.terminal.esc_timeout_ms = static_cast<int>(ms);
                continue;
            }
            std::fprintf(stderr, "korveld: --esc-delay wants milliseconds from 1 to 5000\n");
            return 64;
        }
        std::fprintf(stderr, "korveld: unknown option '%s'; try 'korveld --help'\n", argv[i]);
        return 64;
    }
    options.terminal.charset = charset.value_or(korveld::Charset::Utf8);
    options.door_line.cp437 = charset.value_or(korveld::Charset::Cp437) == korveld::Charset::Cp437;
    return -1;
}

// The codeset of the user's locale (LC_ALL, LC_CTYPE, LANG): "UTF-8", "ISO-8859-1", or
// "ANSI_X3.4-1968" for the C locale. A locale that is not installed is taken by its name.
// The program itself keeps to the C locale.
std::string LocaleCodeset()
{
    std::string codeset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        codeset = ::nl_langinfo(CODESET);
    } else {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
                codeset = korveld::CodesetOfLocaleName(v);
                break;
            }
        }
    }
    std::setlocale(LC_CTYPE, "C");
    return codeset;
}

bool HaveDisplay()
{
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

// After the window has gone, its last screen stays on the terminal it was started from, as
// it does at the end in a terminal: when stdout is that terminal, in the foreground, and it
// shows the character set. The exit screen leaves the cursor where its prompt goes; the
// screen of a file error leaves it on the line below, for the error line.
void LeaveScreenOnStartingTerminal(const korveld::TextScreen& screen, const Options& options,
                                   korveld::LeftCursor cursor)
{
    const korveld::TerminalOptions& t = options.terminal;
    if (::isatty(STDOUT_FILENO) != 1 ||
        (t.charset == korveld::Charset::Utf8 && !korveld::IsUtf8Codeset(LocaleCodeset()))) {
        return;
    }
    korveld::LeaveScreenOnTerminal(STDOUT_FILENO, screen, t.colour, t.blink_as_bright, t.charset,
                                   korveld::ReadTerminalEnvironment(), cursor);
}

// The music, or none with --silent. `beep` is told how the player sounds the PC speaker's
// beep (the window's bell; a terminal rings its own).
std::unique_ptr<korveld::Player> MakePlayer(const Options& options,
                                            const std::function<void(korveld::AdplugPlayer&)>& beep)
{
    if (options.silent) {
        return std::make_unique<korveld::SilentPlayer>();
    }
    // The audio thread never takes the signals meant for the terminal's owner.
    const korveld::SignalsKeptFromNewThreads main_thread_only;
    auto adplug = std::make_unique<korveld::AdplugPlayer>();
    if (beep) {
        beep(*adplug);
    }
    return adplug;
}

// Runs the program on `front_end` to its end and turns the end into the exit status.
int RunToExitStatus(korveld::FrontEnd& front_end, std::unique_ptr<korveld::Player>& player)
{
    const korveld::ApplicationFile file(".");
    const korveld::RunOutcome outcome =
        korveld::RunProgramOn(front_end, player, file, {.break_ends = true});
    switch (outcome.way) {
    case korveld::RunOutcome::Way::Orderly: return outcome.status;
    case korveld::RunOutcome::Way::FileError: {
        char cwd[4096];
        korveld::WriteAll(STDERR_FILENO, korveld::FileErrorExplanation(
                                             *outcome.error, ::getcwd(cwd, sizeof cwd) ? cwd : ""));
        return outcome.status;
    }
    case korveld::RunOutcome::Way::Ended: break;
    }
    switch (outcome.reason) {
    case korveld::EndReason::UserQuit: return 0; // Esc on the notice of a terminal too small
    case korveld::EndReason::Break: return 130;
    case korveld::EndReason::WindowClosed:
        player.reset();
        if (outcome.signal != 0) {
            // Ended by the signal, as it does in the terminal.
            std::signal(outcome.signal, SIG_DFL);
            std::raise(outcome.signal);
        }
        return 143;
    default: return 129; // the terminal went away
    }
}

// The window: closing it, or SIGTERM, SIGINT or SIGHUP, ends the program at once with the
// music stopped and the application file as it stands; after a signal the process ends by
// that signal, as it does in the terminal.
int RunInWindow(Options& options)
{
    if (!HaveDisplay()) {
        std::fprintf(stderr, "korveld: no display for the window (DISPLAY and WAYLAND_DISPLAY "
                             "are not set)\n");
        return 69;
    }
    options.window.leave_screen = [&options](const korveld::TextScreen& screen, bool below) {
        LeaveScreenOnStartingTerminal(screen, options,
                                      below ? korveld::LeftCursor::BelowScreen
                                            : korveld::LeftCursor::AtScreenCursor);
    };
    std::unique_ptr<korveld::WindowHost> host;
    try {
        host = std::make_unique<korveld::WindowHost>(options.window);
    } catch (const korveld::WindowUnavailable& e) {
        std::fprintf(stderr, "korveld: %s\n", e.what());
        return 69;
    }
    // The window's bell is the speaker's beep in the sound output.
    std::unique_ptr<korveld::Player> player = MakePlayer(options, [&](korveld::AdplugPlayer& p) {
        host->SetBeep([real = &p] { return real->Beep(); });
    });
    return RunToExitStatus(*host, player);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int status = ParseArgs(argc, argv, options); status >= 0) {
        return status;
    }
    // A file-size limit makes a write fail with EFBIG, and a FIFO or socket without a
    // reader with EPIPE, instead of killing the program: both take the file-error path.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (options.door) {
        options.door_line.colour = options.terminal.colour;
        options.door_line.blink_as_bright = options.terminal.blink_as_bright;
        return korveld::DoorMain(options.door_line);
    }

    using FrontEnd = Options::FrontEnd;
    const bool on_terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    if (options.front_end == FrontEnd::Window ||
        (options.front_end == FrontEnd::Auto && !on_terminal && HaveDisplay())) {
        return RunInWindow(options);
    }

    // A terminal that is not set up for UTF-8 would show the screen as mojibake.
    if (on_terminal && options.terminal.charset == korveld::Charset::Utf8) {
        if (const std::string codeset = LocaleCodeset(); !korveld::IsUtf8Codeset(codeset)) {
            std::fprintf(stderr,
                         "korveld: the locale's character set is %s, not UTF-8; use a UTF-8 "
                         "locale (e.g. LANG=C.UTF-8), or --charset=cp437 on a code page 437 "
                         "terminal\n",
                         codeset.empty() ? "unknown" : codeset.c_str());
            return 69;
        }
    }

    std::unique_ptr<korveld::TerminalHost> host;
    try {
        options.terminal.env = korveld::ReadTerminalEnvironment();
        host = std::make_unique<korveld::TerminalHost>(options.terminal);
    } catch (const korveld::TerminalUnavailable& e) {
        std::fprintf(stderr, "korveld: %s\n", e.what());
        return 69;
    } catch (const korveld::RunEnded&) {
        return 129; // the terminal went away during start-up
    }
    std::unique_ptr<korveld::Player> player = MakePlayer(options, {});
    return RunToExitStatus(*host, player);
}
