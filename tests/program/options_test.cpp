// The command line read from its table: both spellings of a value, `--`, refusals with the
// option meant, and the settings that follow from several options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program/options.h"

namespace korveld {
namespace {

// An empty refusal means the command line was accepted. The accepting test reads both members, the
// refusing test only the text.
struct Parsed {
    Options options;
    std::string refusal;
};

// The list is taken by value, so putting the program name in front leaves the case as it was for
// Shown to print later. {"--idle", "3"} reaches ParseArgs as three entries with a count of 3, and
// an empty list as the name alone with a count of 1.
Parsed Parse(std::vector<const char*> args)
{
    // The name has to stand first, as in a real argv. A bare word is refused as an unexpected
    // argument, so the empty case could not pass if ParseArgs read this entry as one.
    args.insert(args.begin(), "korveld");
    Parsed p;
    p.refusal = ParseArgs(static_cast<int>(args.size()), args.data(), p.options);
    return p;
}

// Labels a failing case with its command line: {"--idle", "3"} becomes "--idle 3" and an empty
// list becomes "". Nothing is quoted, so an argument with a space in it would look like two.
std::string Shown(const std::vector<const char*>& args)
{
    std::string s;
    for (const char* a : args) {
        // An empty s marks the first argument, which gets no space before it. The explicit
        // std::string is needed because two C strings cannot be added.
        s += std::string(s.empty() ? "" : " ") + a;
    }
    return s;
}

// A case passes when ParseArgs returns no refusal and the predicate accepts the options. A
// predicate looks only at the settings its case is about, so a default that matters needs a check
// of its own, as in the case without arguments.
TEST(ParseArgs, ValuesFollowAnEqualsSignOrComeAsTheNextArgument)
{
    using Check = std::function<bool(const Options&)>;
    struct Case {
        std::vector<const char*> args;
        Check check;
    };
    // Shared by three spellings of one option, so that they must all end in the same setting.
    const auto colour256 = [](const Options& o) {
        return o.terminal.colour == ColourChoice::Colour256;
    };
    // Naming a drop file also turns door on, and the two limits must arrive as numbers whichever
    // way they were spelled.
    const auto door = [](const Options& o) {
        return o.door && o.door_line.drop_file == "/bbs/DOOR32.SYS" &&
               o.door_line.idle_minutes == 3 && o.door_line.max_minutes == 90;
    };
    const auto output = [](const Options& o) { return o.output == "out/ann.app"; };
    const Case cases[] = {
        {{"--colour=256"}, colour256},
        {{"--colour", "256"}, colour256},
        {{"--color", "256"}, colour256},
        {{"--door=/bbs/DOOR32.SYS", "--idle=3", "--max-minutes=90"}, door},
        {{"--door", "/bbs/DOOR32.SYS", "--idle", "3", "--max-minutes", "90"}, door},
        {{"--output=out/ann.app"}, output},
        {{"--output", "out/ann.app"}, output},
        {{"-o", "out/ann.app"}, output},
        {{"-oout/ann.app"}, output},
        {{"--esc-delay", "50", "--blink", "blink"},
         [](const Options& o) {
             // The word `blink` clears blink_as_bright; the flag is the opposite of the value's
             // name.
             return o.terminal.esc_timeout_ms == 50 && !o.terminal.blink_as_bright;
         }},
        // One setting reaches every front end that draws, and the program's run.
        {{"--reduced-motion", "--blink=blink"},
         [](const Options& o) {
             return o.reduced_motion && o.terminal.reduced_motion && o.window.reduced_motion &&
                    o.door_line.reduced_motion;
         }},
        {{"--font", "/f.psf", "--aspect", "--window"},
         [](const Options& o) {
             // --aspect takes no value. If it swallowed the next argument, --window would be lost
             // and the front end would not be Window.
             return o.window.font_file == "/f.psf" && o.window.aspect &&
                    o.front_end == Options::FrontEnd::Window;
         }},
        // The value of an option is taken as it is, even when it looks like an option.
        {{"--log", "--silent"}, [](const Options& o) { return o.door_line.log == "--silent"; }},
        // `--` ends the options.
        {{"--silent", "--"}, [](const Options& o) { return o.silent; }},
        // --print is recorded, not run; the options after it are still read.
        {{"--print", "KORVELD.APP", "--silent"},
         [](const Options& o) {
             return o.action == Options::Action::Print && o.print_file == "KORVELD.APP" && o.silent;
         }},
        // --help ends the reading: what follows it is not looked at.
        {{"--help", "--bogus"}, [](const Options& o) { return o.action == Options::Action::Help; }},
        {{"-h"}, [](const Options& o) { return o.action == Options::Action::Help; }},
        // The character set: a terminal speaks UTF-8 and a door's caller code page 437 unless
        // --charset names one for both.
        {{},
         [](const Options& o) {
             return o.terminal.charset == Charset::Utf8 && o.door_line.cp437 &&
                    o.action == Options::Action::Run && !o.silent;
         }},
        {{"--charset", "cp437"},
         [](const Options& o) {
             return o.terminal.charset == Charset::Cp437 && o.door_line.cp437;
         }},
        // The browser listener: its own options, origins gathered, the door's for the rest.
        {{"--web", "127.0.0.1:8023", "--origin=https://a.example", "--origin", "https://b.example",
          "--max-callers", "3", "--idle", "2"},
         [](const Options& o) {
             // The idle limit lands in door_line although door stays false, so code that serves
             // browser callers finds it there. Repeating --origin appends in the order given, and
             // the vector comparison checks that order too.
             return o.web == "127.0.0.1:8023" && !o.door && o.max_callers == 3 &&
                    o.origins ==
                        std::vector<std::string>{"https://a.example", "https://b.example"} &&
                    o.door_line.idle_minutes == 2 && o.door_line.cp437;
         }},
        {{"--telnet", "--proxy-protocol", "--proxy-from=10.0.0.0/8", "--proxy-from", "::1"},
         [](const Options& o) {
             return o.door_line.proxy_protocol && o.door_line.proxy_from.size() == 2 &&
                    o.door_line.proxy_from[0].prefix == 8 &&
                    o.door_line.proxy_from[1].prefix == 128;
         }},
        {{"--charset=utf-8", "--telnet", "--colour=ansi16", "--blink=blink"},
         [](const Options& o) {
             // --telnet sets door as well as door_line.telnet. --charset comes before --telnet in
             // this case, so the result must not depend on the door being chosen first.
             return o.door && o.door_line.telnet && !o.door_line.cp437 &&
                    o.door_line.colour == ColourChoice::Ansi16 && !o.door_line.blink_as_bright;
         }},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.refusal, "") << Shown(c.args);
        EXPECT_TRUE(c.check(p.options)) << Shown(c.args);
    }
}

// The refusal is compared whole, with its closing newline, so a change of wording in ParseArgs has
// to be made here as well.
TEST(ParseArgs, RefusesInOneLineNamingTheOptionMeant)
{
    struct Case {
        std::vector<const char*> args;
        const char* refusal;
    };
    // A value after `=` is quoted with the unknown option but left out of the suggestion, and -o
    // is reported under its long name. The -1 after --idle is taken as its value, so it fails the
    // range and not the option lookup. 12x fails on its trailing letter, and 99999999999, too
    // large for 32 bits, must be refused and not wrapped into the range. The later cases are made
    // of options that are valid alone but clash or lack a partner.
    const Case cases[] = {
        {{"--colr=256"}, "korveld: unknown option '--colr=256'; did you mean `--colour`?\n"},
        {{"--widnow"}, "korveld: unknown option '--widnow'; did you mean `--window`?\n"},
        {{"--out", "x"}, "korveld: unknown option '--out'; did you mean `--output`?\n"},
        {{"--max-minute=5"},
         "korveld: unknown option '--max-minute=5'; did you mean `--max-minutes`?\n"},
        {{"--bogus"}, "korveld: unknown option '--bogus'; try 'korveld --help'\n"},
        {{"-x"}, "korveld: unknown option '-x'; try 'korveld --help'\n"},
        {{"KORVELD.APP"},
         "korveld: unexpected argument 'KORVELD.APP'; korveld takes options only\n"},
        {{"--", "--silent"},
         "korveld: unexpected argument '--silent'; korveld takes options only\n"},
        {{"--output"}, "korveld: --output wants PATH\n"},
        {{"-o"}, "korveld: --output wants PATH\n"},
        {{"--font="}, "korveld: --font wants FILE\n"},
        {{"--silent=yes"}, "korveld: --silent takes no value\n"},
        {{"--colour", "sepia"},
         "korveld: unknown colour mode 'sepia' (auto, palette, truecolor, 256, ansi16)\n"},
        {{"--blink=fast"}, "korveld: unknown blink mode 'fast' (bright, blink)\n"},
        {{"--charset", "latin1"}, "korveld: unknown character set 'latin1' (auto, utf-8, cp437)\n"},
        {{"--esc-delay=0"}, "korveld: --esc-delay wants milliseconds from 1 to 5000\n"},
        {{"--esc-delay", "12x"}, "korveld: --esc-delay wants milliseconds from 1 to 5000\n"},
        {{"--idle", "-1"}, "korveld: --idle wants minutes from 0 to 1440\n"},
        {{"--max-minutes=1441"}, "korveld: --max-minutes wants minutes from 0 to 1440\n"},
        {{"--max-minutes", "99999999999"}, "korveld: --max-minutes wants minutes from 0 to 1440\n"},
        {{"--max-callers", "0"}, "korveld: --max-callers wants a number from 1 to 10000\n"},
        {{"--web", "8023", "--telnet"},
         "korveld: --web serves browser callers; --door and --telnet serve one caller\n"},
        {{"--telnet", "--proxy-from=10.0.0.0/33", "--proxy-protocol"},
         "korveld: --proxy-from wants ADDR/PREFIX or ADDR, IPv4 or IPv6, not '10.0.0.0/33'\n"},
        {{"--telnet", "--proxy-protocol"},
         "korveld: --proxy-protocol needs --proxy-from, the balancers it trusts\n"},
        {{"--telnet", "--proxy-from=::1"},
         "korveld: --proxy-from is for --proxy-protocol and --web\n"},
        {{"--proxy-protocol", "--proxy-from=::1"},
         "korveld: --proxy-protocol is for --telnet, --door and --web\n"},
        {{"--web", "8023", "--proxy-protocol"},
         "korveld: --proxy-protocol needs --proxy-from, the balancers it trusts\n"},
        {{"--web", "8023", "--reduced-motion"},
         "korveld: --reduced-motion is each browser page's own setting (it follows the "
         "browser's reduced-motion preference)\n"},
        {{"--telnet", "-o", "a.app"},
         "korveld: --output is for the terminal and the window; a door writes into --outdir\n"},
    };
    for (const Case& c : cases) {
        // Only the text is compared; what a refused command line leaves in the options is not
        // specified here.
        EXPECT_EQ(Parse(c.args).refusal, c.refusal) << Shown(c.args);
    }
}

} // namespace
} // namespace korveld
