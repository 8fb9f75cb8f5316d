// The option table and the parser over it. Every option is one row: its long name, an
// optional short letter, the name of its value (empty: it takes none), the group --help
// lists it under, its help text, and the function that stores it. The parser knows no
// option by name; --help is printed from the same rows.
#include "program/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>

namespace korveld {

namespace {

// Stores a value (or, for an option without one, the option itself) in `options`; returns
// the line to refuse it with, or an empty string.
using Store = std::string (*)(Options& options, std::string_view value);

// The groups of --help, in the order it shows them, each under its heading.
enum class Group { Program, Door, Web, Info };
// Indexed by the numeric value of a Group, so the entries must keep the order and number of the
// enumerators. Program's is empty because UsageText starts in that group and prints a heading only
// when a row's group differs from that of the listed row before it.
constexpr std::string_view GroupHeading[] = {
    "", "\nAs a BBS door or telnet server (see README.md):\n",
    "\nIn a browser (see README.md), with the door's --outdir, --log, --idle and\n"
    "--max-minutes:\n",
    "\n"};

// Plain aggregate filled in by position in Table, so a new or moved field shifts the initialisers
// of the rows there. The views point at string literals, which live as long as the program.
struct Option {
    std::string_view name; // without the leading "--"
    char letter;           // the short form "-x", or 0
    // Emptiness decides the parsing, not only the help: ParseOne refuses a value for a row that
    // leaves this empty and insists on one for the others.
    std::string_view value;
    Group group;
    std::string_view help; // lines of help text; empty: an alias that --help does not list
    // Called with an empty view when the option takes no value; otherwise ParseOne has already
    // made sure that the value is not empty.
    Store store;
};

// Joins up to three pieces between the program's name and a newline. The result can't be empty,
// which matters because the callers read an empty string as success.
std::string Refusal(std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    std::string line = "korveld: ";
    line.append(a).append(b).append(c) += '\n';
    return line;
}

// A whole decimal number within [low, high], or nullopt.
std::optional<int> NumberIn(std::string_view text, int low, int high)
{
    int n = 0;
    // from_chars skips no blanks and takes no plus sign, and it reports overflow in `error`. It
    // does stop quietly at the first character that is no digit, so `end` has to be compared as
    // well: "12x" yields 12 with `end` at the x and is refused. "-5" parses and then fails on
    // `low`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || n < low ||
        n > high) {
        return std::nullopt;
    }
    return n;
}

std::string StoreColour(Options& o, std::string_view v)
{
    if (const auto choice = ColourChoiceNamed(v)) {
        o.terminal.colour = *choice;
        return {};
    }
    return Refusal("unknown colour mode '", v, "' (auto, palette, truecolor, 256, ansi16)");
}

std::string StoreBlink(Options& o, std::string_view v)
{
    // Checked before anything is stored, so past this point a value other than "bright" can only
    // be "blink" and the comparison below is enough.
    if (v != "bright" && v != "blink") {
        return Refusal("unknown blink mode '", v, "' (bright, blink)");
    }
    o.terminal.blink_as_bright = v == "bright";
    return {};
}

std::string StoreEscDelay(Options& o, std::string_view v)
{
    const auto ms = NumberIn(v, 1, 5000);
    if (!ms) {
        return Refusal("--esc-delay wants milliseconds from 1 to 5000");
    }
    o.terminal.esc_timeout_ms = *ms;
    return {};
}

std::string StoreCharset(Options& o, std::string_view v)
{
    if (v == "auto") {
        // Also undoes an earlier --charset on the same command line. Settle treats the empty
        // optional as the sign to use the defaults and to turn on the door's detection.
        o.charset.reset(); // as if not given: the terminal or the caller tells
        return {};
    }
    // An unknown name leaves the optional empty, the same state as "auto"; only the refusal
    // returned below tells the two apart.
    o.charset = CharsetNamed(v);
    return o.charset ? std::string()
                     : Refusal("unknown character set '", v, "' (auto, utf-8, cp437)");
}

std::string StoreIdle(Options& o, std::string_view v)
{
    // Zero is within the range because it switches the limit off; the upper end is one day, 24 *
    // 60 = 1440.
    const auto minutes = NumberIn(v, 0, 24 * 60);
    if (!minutes) {
        return Refusal("--idle wants minutes from 0 to 1440");
    }
    o.door_line.idle_minutes = *minutes;
    return {};
}

std::string StoreMaxMinutes(Options& o, std::string_view v)
{
    const auto minutes = NumberIn(v, 0, 24 * 60);
    if (!minutes) {
        return Refusal("--max-minutes wants minutes from 0 to 1440");
    }
    o.door_line.max_minutes = *minutes;
    return {};
}

std::string StoreProxyFrom(Options& o, std::string_view v)
{
    const auto source = ParseProxySource(v);
    if (!source) {
        return Refusal("--proxy-from wants ADDR/PREFIX or ADDR, IPv4 or IPv6, not '", v, "'");
    }
    // Appends, so repeated options add up instead of replacing one another. Settle later tests
    // whether the list is empty.
    o.door_line.proxy_from.push_back(*source);
    return {};
}

// The order of rows is the order of --help and also breaks ties in Closest, where the earlier row
// wins. The lambdas capture nothing, which is what lets them convert to the plain function pointer
// Store. "color" shares its store function with "colour" and has no help text: FindLong finds it,
// while UsageText and Closest pass over it.
constexpr std::array Table{
    Option{"colour", 0, "MODE", Group::Program,
           "how colours reach the terminal: auto (default), palette\n"
           "(recolour the terminal's 16 palette slots), truecolor, 256,\n"
           "ansi16",
           StoreColour},
    Option{"color", 0, "MODE", Group::Program, "", StoreColour},
    Option{"blink", 0, "MODE", Group::Program,
           "blinking cells: bright (bright background, default) or blink", StoreBlink},
    Option{"esc-delay", 0, "MS", Group::Program,
           "how long a lone Esc waits for the rest of a key sequence\n"
           "(default 30; raise it on slow links)",
           StoreEscDelay},
    Option{"charset", 0, "SET", Group::Program,
           "the character set of the terminal or a door's caller: auto\n"
           "(the default: the locale, else what the terminal shows; for a\n"
           "door's caller what their terminal shows, code page 437 when it\n"
           "shows nothing), utf-8, or cp437 (code page 437 bytes, for DOS\n"
           "and BBS terminals)",
           StoreCharset},
    Option{"reduced-motion", 0, "", Group::Program,
           "no fades, blinking or flashes: every fade shows its end state\n"
           "at once (its time still passes), blinking cells and the cursor\n"
           "stay steady, the bell only beeps",
           [](Options& o, std::string_view) {
               o.reduced_motion = true;
               return std::string();
           }},
    Option{"silent", 0, "", Group::Program, "no music",
           [](Options& o, std::string_view) {
               o.silent = true;
               return std::string();
           }},
    Option{"window", 0, "", Group::Program,
           "show the program in a window of its own, as a VGA screen (the\n"
           "default when started without a terminal but with a display)",
           [](Options& o, std::string_view) {
               // --window and --terminal write the same field, so the later one on the command
               // line wins.
               o.front_end = Options::FrontEnd::Window;
               return std::string();
           }},
    Option{"terminal", 0, "", Group::Program,
           "show it in the terminal even without one on stdin/stdout",
           [](Options& o, std::string_view) {
               o.front_end = Options::FrontEnd::Terminal;
               return std::string();
           }},
    Option{"font", 0, "FILE", Group::Program,
           "the window's font: an 8x16 PSF1, PSF2 or PCF font file",
           [](Options& o, std::string_view v) {
               o.window.font_file = v;
               return std::string();
           }},
    Option{"aspect", 0, "", Group::Program,
           "the window shows the 4:3 picture of a monitor (taller dots)",
           [](Options& o, std::string_view) {
               o.window.aspect = true;
               return std::string();
           }},
    Option{"output", 'o', "PATH", Group::Program,
           "the application file to write (default: KORVELD.APP in the\n"
           "current directory)",
           [](Options& o, std::string_view v) {
               o.output = v;
               return std::string();
           }},
    Option{"documents", 0, "", Group::Program,
           "write KORVELD.APP into your documents folder (XDG_DOCUMENTS_DIR,\n"
           "else ~/Documents; made if missing), as the desktop entry does",
           [](Options& o, std::string_view) {
               // May stand together with --output, whose path then takes precedence when the
               // program picks the file. Settle refuses either one for a door or the web listener.
               o.documents = true;
               return std::string();
           }},
    Option{"print", 0, "FILE", Group::Program,
           "show an application file (KORVELD.APP or a door's spooled copy)\n"
           "as readable text on standard output and exit",
           [](Options& o, std::string_view v) {
               // Unlike --help and --version, this doesn't end the parsing: later arguments are
               // still read and can still be refused, or change the action again.
               o.action = Options::Action::Print;
               o.print_file = v;
               return std::string();
           }},
    Option{"door", 0, "PATH", Group::Door,
           "run as a door: PATH is the board's DOOR32.SYS, DOOR.SYS or\n"
           "DORINFO1.DEF; the caller's line is stdin/stdout or its socket",
           [](Options& o, std::string_view v) {
               o.door = true;
               o.door_line.drop_file = v;
               return std::string();
           }},
    Option{"telnet", 0, "", Group::Door, "serve one telnet caller on stdin/stdout (inetd, systemd)",
           [](Options& o, std::string_view) {
               // Telnet is a kind of door here: setting both flags makes Settle's door rules and
               // the program's door branch apply to it too.
               o.door = o.door_line.telnet = true;
               return std::string();
           }},
    Option{"outdir", 0, "DIR", Group::Door,
           "where applications are spooled (default: the drop file's\n"
           "directory; with --telnet, systemd's STATE_DIRECTORY)",
           [](Options& o, std::string_view v) {
               o.door_line.outdir = v;
               return std::string();
           }},
    Option{"log", 0, "FILE", Group::Door, "the door's log (default: korveld.log beside the spool)",
           [](Options& o, std::string_view v) {
               o.door_line.log = v;
               return std::string();
           }},
    Option{"idle", 0, "MINUTES", Group::Door,
           "end after so long without a key (default 5, 0: never)", StoreIdle},
    Option{"max-minutes", 0, "MINUTES", Group::Door,
           "end a call after so long, warned a minute before (default\n"
           "240, 0: never)",
           StoreMaxMinutes},
    Option{"web", 0, "[ADDR:]PORT", Group::Web,
           "serve the page and its WebSocket on PORT, one process per\n"
           "caller; 'systemd' takes the socket systemd hands over",
           [](Options& o, std::string_view v) {
               // A non-empty string is itself the mark of web mode, in Settle and in main. That
               // works because ParseOne refuses an empty value before it gets here.
               o.web = v;
               return std::string();
           }},
    Option{"max-callers", 0, "N", Group::Web,
           "callers at once (default 64); the next one sees a busy screen",
           [](Options& o, std::string_view v) {
               const auto n = NumberIn(v, 1, 10000);
               if (!n) {
                   return Refusal("--max-callers wants a number from 1 to 10000");
               }
               o.max_callers = *n;
               return std::string();
           }},
    Option{"origin", 0, "ORIGIN", Group::Web,
           "a web page allowed to connect, again for more (default: the\n"
           "page's own host)",
           [](Options& o, std::string_view v) {
               o.origins.emplace_back(v);
               return std::string();
           }},
    Option{"proxy-protocol", 0, "", Group::Door,
           "a balancer in front sends the PROXY protocol (v1 or v2) first;\n"
           "the caller's address is taken from it",
           [](Options& o, std::string_view) {
               o.door_line.proxy_protocol = true;
               return std::string();
           }},
    Option{"proxy-from", 0, "ADDR/PREFIX", Group::Door,
           "a balancer trusted to send the PROXY protocol (repeatable);\n"
           "any other peer is refused; with --web also trusted for\n"
           "X-Forwarded-For",
           StoreProxyFrom},
    Option{"help", 'h', "", Group::Info, "show this help and exit",
           [](Options& o, std::string_view) {
               o.action = Options::Action::Help;
               return std::string();
           }},
    Option{"version", 0, "", Group::Info, "show the version and exit",
           [](Options& o, std::string_view) {
               o.action = Options::Action::Version;
               return std::string();
           }},
};

// Levenshtein distance of two short names.
size_t EditDistance(std::string_view a, std::string_view b)
{
    // One row of the distance table is enough: before step i, row[j] is the distance from the
    // first i - 1 letters of `a` to the first j letters of `b`. The array has 64 places, one of
    // them for the empty prefix, so `b` is cut to 63 letters; without the cut a longer name would
    // write past the end.
    std::array<size_t, 64> row{};
    b = b.substr(0, row.size() - 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        // From an empty `a`, reaching j letters takes j insertions.
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the value up and to the left, which the next assignment to the row would otherwise
        // destroy.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are dropping a letter of `a`, inserting one of `b`, and replacing
            // one, which costs nothing when the letters agree. row[j] is still the old row's value
            // here, while row[j - 1] already belongs to the new one. "colur" against "colour"
            // comes to 1, the missing o.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The listed option `typed` was most likely meant to be, or nullptr when none is near: a
// name it begins, else one within a third of its letters (at least two edits).
const Option* Closest(std::string_view typed)
{
    const Option* best = nullptr;
    // One more than the edits allowed, since the test below is a strict less-than. Five typed
    // letters give max(2, 1) + 1 = 3, so up to 2 edits pass; twelve give 5, so up to 4 pass.
    size_t best_distance = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const Option& option : Table) {
        if (option.help.empty()) {
            continue;
        }
        // A prefix counts as distance 0 and beats any spelling match; of several such names the
        // first row stays, so "proxy" suggests proxy-protocol. Every name starts with the empty
        // string, hence the extra test: for "--=x" the distance is the name's full length, at
        // least 3, and nothing is suggested.
        const size_t d =
            option.name.starts_with(typed) && !typed.empty() ? 0 : EditDistance(typed, option.name);
        if (d < best_distance) {
            best = &option;
            best_distance = d;
        }
    }
    return best;
}

// `arg` is the whole argument, quoted back as typed, and `name` the part before any '=', used for
// the comparison. "--colur=256" is quoted in full while "colur" leads to the suggestion
// `--colour`.
std::string Unknown(std::string_view arg, std::string_view name)
{
    if (const Option* meant = Closest(name)) {
        return Refusal("unknown option '", arg,
                       "'; did you mean `--" + std::string(meant->name) + "`?");
    }
    return Refusal("unknown option '", arg, "'; try 'korveld --help'");
}

// Exact, case-sensitive match only: a shortened name is not accepted, it merely earns a suggestion
// from Unknown. The pointer stays valid because Table is static.
const Option* FindLong(std::string_view name)
{
    const auto it = std::ranges::find(Table, name, &Option::name);
    return it == Table.end() ? nullptr : &*it;
}

const Option* FindShort(char letter)
{
    const auto it = std::ranges::find(Table, letter, &Option::letter);
    // Rows without a short form carry letter 0, so a search for 0 would hit the first of them; the
    // test turns that into "not found".
    return it == Table.end() || letter == 0 ? nullptr : &*it;
}

// The settings that follow from several options at once; the refusal line, or empty.
std::string Settle(Options& o)
{
    // Runs once all arguments are stored, so these conflicts are found whatever order the options
    // came in. The refusals come before the assignments at the end, which therefore work on a
    // consistent set.
    if (!o.web.empty() && o.door) {
        return Refusal("--web serves browser callers; --door and --telnet serve one caller");
    }
    if (!o.web.empty() && o.reduced_motion) {
        return Refusal("--reduced-motion is each browser page's own setting (it follows the "
                       "browser's reduced-motion preference)");
    }
    if ((o.door || !o.web.empty()) && (!o.output.empty() || o.documents)) {
        // When both options were given, the message names --documents.
        return Refusal(o.documents ? "--documents" : "--output",
                       " is for the terminal and the window; a door writes into --outdir");
    }
    if (o.door_line.proxy_protocol && !o.door && o.web.empty()) {
        return Refusal("--proxy-protocol is for --telnet, --door and --web");
    }
    if (o.door_line.proxy_protocol && o.door_line.proxy_from.empty()) {
        return Refusal("--proxy-protocol needs --proxy-from, the balancers it trusts");
    }
    // With --web the list is useful without --proxy-protocol, since it also governs
    // X-Forwarded-For; for the other ways of running it would have no effect and is refused.
    if (!o.door_line.proxy_protocol && !o.door_line.proxy_from.empty() && o.web.empty()) {
        return Refusal("--proxy-from is for --proxy-protocol and --web");
    }
    // Without --charset the defaults differ: the terminal gets UTF-8, the door starts from code
    // page 437 with detection on. An explicit choice sets both and turns detection off, so
    // --charset=utf-8 gives cp437 = false and detect_charset = false.
    o.terminal.charset = o.charset.value_or(Charset::Utf8);
    o.door_line.cp437 = o.charset.value_or(Charset::Cp437) == Charset::Cp437;
    o.door_line.detect_charset = !o.charset.has_value();
    // The colour and blink options store only into the terminal's settings; the door gets its copy
    // here, after the last of them has been read.
    o.door_line.colour = o.terminal.colour;
    o.door_line.blink_as_bright = o.terminal.blink_as_bright;
    o.terminal.reduced_motion = o.reduced_motion;
    o.window.reduced_motion = o.reduced_motion;
    o.door_line.reduced_motion = o.reduced_motion;
    return {};
}

// One argument, args[0], and what follows it: finds its option, takes its value (from the
// argument or the next one) and stores it. `used` is set to the number of arguments taken.
std::string ParseOne(std::span<const char* const> args, Options& options, size_t& used)
{
    const std::string_view arg = args[0];
    used = 1;
    const Option* option = nullptr;
    // Keeps "no value" apart from "empty value": "--silent=" has a value, though an empty one, and
    // is refused just like "--silent=1".
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
        const std::string_view body = arg.substr(2);
        const size_t eq = body.find('=');
        // Only the first '=' separates, so "--output=a=b" has the value "a=b". Without one, `eq`
        // is npos and substr takes the whole body.
        option = FindLong(body.substr(0, eq));
        if (!option) {
            return Unknown(arg, body.substr(0, eq));
        }
        if (eq != std::string_view::npos) {
            value = body.substr(eq + 1);
        }
    } else if (arg.size() >= 2 && arg[0] == '-') {
        option = FindShort(arg[1]);
        if (!option) {
            return Refusal("unknown option '", arg.substr(0, 2), "'; try 'korveld --help'");
        }
        if (arg.size() > 2) {
            // The rest of the argument is the value, so "-oMY.APP" means MY.APP. Short letters
            // can't be bundled: "-hx" is --help with the value "x" and is refused.
            value = arg.substr(2);
        }
    } else {
        return Refusal("unexpected argument '", arg, "'; korveld takes options only");
    }
    // Later refusals use the long name even when the short letter was typed.
    const std::string shown = "--" + std::string(option->name);
    if (option->value.empty()) {
        return value ? Refusal(shown, " takes no value") : option->store(options, {});
    }
    if (!value && args.size() > 1) {
        // The next argument is taken as it stands, even if it begins with a dash: "--output
        // --silent" writes to a file named --silent. Setting `used` to 2 keeps the caller from
        // parsing it again as an option.
        value = args[1];
        used = 2;
    }
    // Covers both an option at the end of the line with nothing after it and an explicit empty
    // value such as "--output=".
    if (!value || value->empty()) {
        return Refusal(shown, " wants ", option->value);
    }
    return option->store(options, *value);
}

} // namespace

std::string ParseArgs(int argc, const char* const* argv, Options& options)
{
    // Skips the program's name. The max guards against argc being 0, where argc - 1 would turn
    // into a huge unsigned size.
    std::span<const char* const> args(argv + 1, static_cast<size_t>(std::max(argc - 1, 0)));
    while (!args.empty()) {
        // The customary end-of-options mark is accepted, but as there are no operands to follow
        // it, anything after it is refused.
        if (std::string_view(args[0]) == "--") {
            if (args.size() > 1) {
                return Refusal("unexpected argument '", args[1], "'; korveld takes options only");
            }
            break;
        }
        size_t used = 0;
        if (std::string refusal = ParseOne(args, options, used); !refusal.empty()) {
            return refusal;
        }
        // Stops at once and skips Settle, so help is available despite conflicting options. Order
        // counts: "--help --bogus" shows the help, "--bogus --help" is refused.
        if (options.action == Options::Action::Help || options.action == Options::Action::Version) {
            return {};
        }
        // ParseOne reports 1 or 2, and 2 only when a second argument exists, so the loop advances
        // each time and can't run past the end.
        args = args.subspan(used);
    }
    return Settle(options);
}

std::string UsageText()
{
    constexpr size_t HelpColumn = 20;
    std::string text = "Usage: korveld [OPTION]...\n"
                       "The application generator of Korveld: pick what you apply as, fill in "
                       "the forms,\n"
                       "and upload the KORVELD.APP it writes in the current directory.\n"
                       "\n"
                       "Keys: arrows and Enter in the menus, Esc to go back; type into the "
                       "fields and end\n"
                       "each with Enter, Backspace corrects.\n"
                       "\n"
                       "Options (a value follows as --name=VALUE or --name VALUE):\n";
    Group group = Group::Program;
    for (const Option& option : Table) {
        if (option.help.empty()) {
            continue;
        }
        if (option.group != group) {
            group = option.group;
            text += GroupHeading[static_cast<int>(group)];
        }
        std::string entry = "  ";
        if (option.letter != 0) {
            entry.append({'-', option.letter, ',', ' '});
        }
        entry.append("--").append(option.name);
        if (!option.value.empty()) {
            entry.append("=").append(option.value);
        }
        std::string_view help = option.help;
        while (!help.empty()) {
            // The help text shares the line only if two blanks fit before the column. "
            // --blink=MODE" is 14 long and 16 fits within 20; "  -o, --output=PATH" is 19, so it
            // goes out on a line of its own and the help begins on the next.
            if (entry.size() + 2 > HelpColumn) {
                text += entry + '\n';
                entry.clear();
            }
            // Pads to the column. On later lines `entry` has been cleared, so this makes the plain
            // indent of 20 blanks.
            entry.resize(HelpColumn, ' ');
            // The last line of a help text has no newline; find then gives npos, and the min
            // brings it back to the text's end.
            const size_t end = std::min(help.find('\n'), help.size());
            text.append(entry).append(help.substr(0, end)) += '\n';
            entry.clear();
            // Drops the line together with its newline. On the last line end + 1 would be one past
            // the size, which remove_prefix doesn't allow; the min prevents that and leaves the
            // view empty, ending the loop.
            help.remove_prefix(std::min(end + 1, help.size()));
        }
    }
    text += "\n"
            "The terminal must be at least 80 columns by 24 rows (row 25 holds border art only).\n"
            "Under tmux, set 'set -sg escape-time 10' so that Esc answers at once.\n";
    return text;
}

} // namespace korveld
