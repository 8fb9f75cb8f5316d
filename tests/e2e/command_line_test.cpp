// The command line, as on any Unix tool: help and version on standard output with status 0,
// a bad option refused in one line on standard error with status 64, before any terminal is
// needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

using test::ShellRun;

// Runs the program with `args`, standard input from /dev/null, standard error into the
// output after standard output, and no display (which would make the window the default).
ShellRun RunWith(const std::string& args)
{
    return test::RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                          std::string(KORVELD_PROGRAM) + " " + args);
}

TEST(CommandLine, HelpVersionAndRefusals)
{
    struct Case {
        const char* args;
        int status;
        const char* starts; // what the output begins with
        bool one_line;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: korveld [OPTION]...", false},
        {"--version", 0, "korveld ", true},
        {"--bogus", 64, "korveld: unknown option '--bogus'", true},
        {"--colour=sepia", 64, "korveld: unknown colour mode 'sepia'", true},
        {"--blink=fast", 64, "korveld: unknown blink mode 'fast'", true},
        {"--esc-delay=0", 64, "korveld: --esc-delay wants milliseconds", true},
        {"--esc-delay=12x", 64, "korveld: --esc-delay wants milliseconds", true},
        // Good options get as far as the terminal, which is missing here.
        {"--colr=256", 64, "korveld: unknown option '--colr=256'; did you mean `--colour`?", true},
        {"--colour=256 --blink=blink --esc-delay=50 --silent", 69,
         "korveld: standard input is not a terminal", true},
        {"--colour 256 --blink blink --esc-delay 50 -o x.app --", 69,
         "korveld: standard input is not a terminal", true},
    };
    for (const Case& c : cases) {
        const ShellRun r = RunWith(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << c.args << ": " << r.output;
        if (c.one_line) {
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << c.args << ": " << r.output;
        }
    }
}

// The long name in an entry's tag ("-o, --output=PATH" gives "--output").
std::string LongName(const std::string& tag)
{
    const size_t at = tag.find("--");
    return at == std::string::npos ? tag : tag.substr(at, tag.find_first_of(" =\"", at) - at);
}

// The option names --help gives an entry (lines that start with two blanks and "-"); an
// option with two entries is added to `twice`.
std::set<std::string> HelpOptions(const std::string& help, std::set<std::string>* twice = nullptr)
{
    std::set<std::string> names;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("  -")) {
            const std::string name = LongName(line);
            if (!names.insert(name).second && twice != nullptr) {
                twice->insert(name);
            }
        }
    }
    return names;
}

// The option names the manual page gives an entry: the tag lines after .TP in OPTIONS.
std::set<std::string> ManPageOptions(const std::string& source)
{
    std::set<std::string> names;
    std::istringstream in(source);
    bool options = false, tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH")) {
            options = line == ".SH OPTIONS";
            continue;
        }
        if (!options) {
            continue;
        }
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (tag) {
            tag = false;
            std::string plain; // the tag without its macro and with \- as -
            for (size_t i = line.find(' ') + 1; i < line.size(); ++i) {
                if (line.compare(i, 2, "\\-") == 0) {
                    plain += '-';
                    ++i;
                } else {
                    plain += line[i];
                }
            }
            names.insert(LongName(plain));
        }
    }
    return names;
}

TEST(CommandLine, ManPageAgreesWithHelp)
{
    std::ifstream in(std::string(KORVELD_SOURCE_DIR) + "/man/korveld.1");
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(source.empty());
    std::set<std::string> twice;
    const std::set<std::string> help = HelpOptions(RunWith("--help").output, &twice);
    ASSERT_TRUE(help.contains("--help"));
    EXPECT_TRUE(twice.empty()) << "listed twice by --help: " << *twice.begin();
    EXPECT_EQ(ManPageOptions(source), help);
    // The page's header names the version the program reports.
    std::string version = RunWith("--version").output;
    version.pop_back();
    EXPECT_NE(source.find("\"" + version + "\""), std::string::npos) << version;
}

// --print on files of each kind: an application shown on standard output; anything else
// one line on standard error and a status of its own, without a terminal.
TEST(CommandLine, PrintShowsAnApplicationFile)
{
    const test::TempDir temp;
    const std::string dir = temp.path;
    std::string border, blank;
    for (int i = 0; i < 40; ++i) {
        border += "\x1e\x1f";
    }
    std::string general = border + "\r\n";
    for (int i = 0; i < 21; ++i) {
        general += std::string(80, ' ') + "\r\n";
    }
    general += border.substr(1) + "\x1e\r\n"; // the bottom border starts with the other glyph
    std::ofstream(dir + "/KORVELD.APP", std::ios::binary) << general;
    std::ofstream(dir + "/notes.txt") << "not an application\n";

    struct Case {
        std::string args;
        int status;
        const char* starts;
    };
    const Case cases[] = {
        {"--print " + dir + "/KORVELD.APP", 0, "▲▼▲▼"},
        {"--print=" + dir + "/KORVELD.APP", 0, "▲▼▲▼"},
        {"--print " + dir + "/notes.txt", 65, "korveld: "},
        {"--print " + dir, 65, "korveld: "},
        {"--print " + dir + "/missing.APP", 66, "korveld: cannot open "},
        {"--print", 64, "korveld: --print wants"},
    };
    for (const Case& c : cases) {
        const ShellRun r = RunWith(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << c.args << ": " << r.output;
        if (c.status != 0) {
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << c.args << ": " << r.output;
        } else {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 23) << c.args;
        }
    }
}

} // namespace
} // namespace korveld
