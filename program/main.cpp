// korveld: the program. Wires a front end (the terminal, or the pixel window), the audio
// player and the application file to the program's screens, and turns every way the
// program ends into the right terminal state, output and exit status (--door and
// --telnet hand over to door/door_run.cpp):
//   0    the orderly end through the exit screen, or Esc on the notice of a terminal too
//        small
//   NNN  the DOS error number after a failed file operation ("Runtime error NNN at ..." on
//        stdout, then the path and the reason on stderr, and where the copy of what was
//        typed is kept)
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
#include "apply/application_places.h"
#include "apply/application_print.h"
#include "console/charset.h"
#include "console/unique_fd.h"
#include "door/door_run.h"
#include "music/adplug_player.h"
#include "program/options.h"
#include "program/program.h"
#include "program/run.h"
#include "terminal/terminal_environment.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_leave_screen.h"
#include "web/web_exec.h"
#include "window/window_host.h"

namespace {

using korveld::Options;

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

// The application file: --output, else KORVELD.APP in the documents folder (--documents,
// made when missing) or in the current directory.
std::string ApplicationPath(const Options& options)
{
    if (!options.output.empty()) {
        return options.output;
    }
    std::string dir = ".";
    if (options.documents) {
        if (std::string docs =
                korveld::MakeDocumentsFolder(korveld::PlaceEnvironment::FromProcess());
            !docs.empty()) {
            dir = std::move(docs);
        }
    }
    return dir + "/" + korveld::ApplicationFileName;
}

// Runs the program on `front_end` to its end and turns the end into the exit status. After
// an orderly end that saved an application, a line on `saved_line_fd` names its file.
int RunToExitStatus(korveld::FrontEnd& front_end, std::unique_ptr<korveld::Player>& player,
                    const Options& options, int saved_line_fd)
{
    bool saved = false;
    const auto file = korveld::ApplicationFile::AtPath(
        ApplicationPath(options), [&saved](korveld::FilePart, bool) { saved = true; });
    const korveld::RunOutcome outcome = korveld::RunProgramOn(
        front_end, player, file, {.break_ends = true, .reduced_motion = options.reduced_motion});
    switch (outcome.way) {
    case korveld::RunOutcome::Way::Orderly:
        if (saved) {
            korveld::WriteAll(saved_line_fd, korveld::SavedApplicationLine(file.Path()));
        }
        return outcome.status;
    case korveld::RunOutcome::Way::FileError: {
        char cwd[4096];
        korveld::WriteAll(STDERR_FILENO, korveld::FileErrorExplanation(
                                             *outcome.error, ::getcwd(cwd, sizeof cwd) ? cwd : ""));
        // Nothing typed is lost: the whole application goes to a file of its own.
        korveld::WriteAll(
            STDERR_FILENO,
            korveld::KeepWhatWasTyped(*outcome.error, korveld::PlaceEnvironment::FromProcess()));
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
    return RunToExitStatus(*host, player, options, STDERR_FILENO);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::string refusal = korveld::ParseArgs(argc, argv, options); !refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return 64;
    }
    switch (options.action) {
    case Options::Action::Help: std::fputs(korveld::UsageText().c_str(), stdout); return 0;
    case Options::Action::Version: std::printf("korveld %s\n", KORVELD_VERSION); return 0;
    case Options::Action::Print: return korveld::PrintApplicationFile(options.print_file);
    case Options::Action::Run: break;
    }
    // The browser listener is a program of its own (web/web_exec.h).
    if (!options.web.empty()) {
        return korveld::ExecWebListener(argc, argv);
    }
    // A file-size limit makes a write fail with EFBIG, and a FIFO or socket without a
    // reader with EPIPE, instead of killing the program: both take the file-error path.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (options.door) {
        return korveld::DoorMain(options.door_line);
    }

    using FrontEnd = Options::FrontEnd;
    const bool on_terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    if (options.front_end == FrontEnd::Window ||
        (options.front_end == FrontEnd::Auto && !on_terminal && HaveDisplay())) {
        return RunInWindow(options);
    }

    // A terminal that is not set up for UTF-8 would show the screen as mojibake. A locale of
    // another character set says so at once; one that names none (C, POSIX, or no locale at
    // all: containers, SSH sessions that pass none on) leaves it to the terminal, which the
    // start-up's width probe shows to be UTF-8 or not.
    bool ask_terminal = false;
    if (on_terminal && !options.charset) {
        if (const std::string codeset = LocaleCodeset(); !korveld::IsUtf8Codeset(codeset)) {
            if (!korveld::NamesNoCharset(codeset)) {
                std::fprintf(stderr,
                             "korveld: the locale's character set is %s, not UTF-8; use a UTF-8 "
                             "locale (e.g. LANG=C.UTF-8), or --charset=cp437 on a code page 437 "
                             "terminal\n",
                             codeset.c_str());
                return 69;
            }
            ask_terminal = true;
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
    if (ask_terminal && host->traits().utf8 == false) {
        host->Abandon(korveld::EndReason::UserQuit);
        std::fprintf(stderr, "korveld: the terminal does not show UTF-8 and the locale names no "
                             "character set; use a UTF-8 terminal, or --charset=cp437 on a code "
                             "page 437 terminal\n");
        return 69;
    }
    std::unique_ptr<korveld::Player> player = MakePlayer(options, {});
    // Below the exit screen, on the terminal.
    return RunToExitStatus(*host, player, options, STDOUT_FILENO);
}
