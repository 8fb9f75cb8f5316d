// The image packer: what it emits for each kind of cell run, that whatever it packs unpacks
// to exactly the cells of the source, and that a malformed source is refused with the line
// of the fault, both by the parser and by the built tool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "stage/unpack_screen.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"
#include "tools/pack_image_core.h"

namespace korveld {
namespace {

// A source whose rows are all empty except those given; row numbers count from 1.
struct Row {
    // Has to lie in 1 to ScreenRows. SourceText never meets any other number, so such a row would
    // vanish without an error.
    int row;
    // One character per cell: fg and bg hold hex digits for the colours. The length of fg sets how
    // many cells the row writes; glyphs and bg may be shorter, and the gap reads as blanks and
    // colour 0.
    std::string glyphs, fg, bg;
};

std::string SourceText(const std::vector<Row>& rows)
{
    std::array<std::string, 3> sections;
    for (int r = 1; r <= ScreenRows; ++r) {
        const Row* given = nullptr;
        for (const Row& row : rows) {
            // If two entries name the same row, the later one wins.
            given = row.row == r ? &row : given;
        }
        sections[0] += (given ? given->glyphs : "") + "\n";
        sections[1] += (given ? given->fg : "") + "\n";
        sections[2] += (given ? given->bg : "") + "\n";
    }
    return "# test image\n[glyphs]\n" + sections[0] + "[fg]\n" + sections[1] + "[bg]\n" +
           sections[2];
}

// Parses and packs in one step. A source that fails to parse is reported as a test failure with
// its line, and the empty result then fails the caller's comparison too.
std::vector<uint8_t> Pack(const std::vector<Row>& rows)
{
    const auto parsed = ParseScreenSource(SourceText(rows));
    if (const auto* error = std::get_if<SourceError>(&parsed)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->message;
        return {};
    }
    return PackScreen(std::get<ScreenSource>(parsed));
}

// Packed bytes of row 1 alone (the 24 empty rows after it are 24 bytes 0x18).
std::vector<uint8_t> FirstRow(const std::vector<uint8_t>& packed)
{
    // A failed Pack returns nothing; stepping back 24 bytes from its end would leave the vector.
    if (packed.size() < 24) {
        return packed;
    }
    return {packed.begin(), packed.end() - 24};
}

TEST(PackImage, ChoosesCodesForRunsAndAttributeChanges)
{
    struct Case {
        const char* what;
        Row row;
        std::vector<uint8_t> bytes;
    };
    // How to read the bytes: 0x00-0x0F set the foreground and 0x10-0x17 the background, starting
    // from black on black. 0x18 ends the row, 0x19 n writes n + 1 blanks, and 0x1A n ch writes ch
    // n + 1 times, so four blocks become 0x1A, 3, 0xDB. Three blocks take three bytes either way
    // and stay plain. A glyph such as 0x1E would be taken for a code if written plainly, hence the
    // run with count 0.
    const Case cases[] = {
        {"nothing written", {1, "", "", ""}, {0x18}},
        {"black on black needs no colour code", {1, "ab", "00", ""}, {'a', 'b', 0x18}},
        {"one blank is a plain byte", {1, "a b", "777", ""}, {0x07, 'a', ' ', 'b', 0x18}},
        {"two blanks are a run", {1, "a  b", "7777", ""}, {0x07, 'a', 0x19, 1, 'b', 0x18}},
        {"three of a character stay plain", {1, "███", "111", ""}, {0x01, 0xDB, 0xDB, 0xDB, 0x18}},
        {"four of a character are a run", {1, "████", "1111", ""}, {0x01, 0x1A, 3, 0xDB, 0x18}},
        {"a glyph below 0x20 is always a run",
         {1, "▲▼▼", "FFF", ""},
         {0x0F, 0x1A, 0, 0x1E, 0x1A, 1, 0x1F, 0x18}},
        {"a run breaks where the colour changes",
         {1, "░░░░░░", "111999", "000111"},
         {0x01, 0xB0, 0xB0, 0xB0, 0x09, 0x11, 0xB0, 0xB0, 0xB0, 0x18}},
        {"background alone changes", {1, "xx", "11", "02"}, {0x01, 'x', 0x12, 'x', 0x18}},
        {"unwritten tail of the glyph line", {1, "ab   ", "11", ""}, {0x01, 'a', 'b', 0x18}},
        {"a blank after the glyphs end", {1, "a", "11", ""}, {0x01, 'a', ' ', 0x18}},
        {"a full row still ends with 0x18",
         {1, std::string(80, ' '), std::string(80, 'F'), ""},
         {0x0F, 0x19, 79, 0x18}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstRow(Pack({c.row})), c.bytes) << c.what;
    }
}

TEST(PackImage, KeepsTheAttributeAcrossRows)
{
    // The attribute is set once for the image, not once per row.
    std::vector<uint8_t> want = {0x09, 0x11, 'a', 'b', 0x18, 0x18, 'c', 0x18};
    // Rows 1-3 above already supply three 0x18 bytes; the 22 empty rows left make 25.
    want.insert(want.end(), 22, 0x18);
    EXPECT_EQ(Pack({{1, "ab", "99", "11"}, {3, "c", "9", "1"}}), want);
}

TEST(PackImage, UnpacksToTheSourceCells)
{
    // Every glyph class, every colour digit, rows of 0, 1, 79 and 80 cells, runs across
    // colour changes: the unpacked screen holds the source's cells and nothing else.
    std::string full_glyphs, full_fg, full_bg;
    // In each seven columns come four half blocks, a blank and two glyphs below 0x20. The
    // foreground changes at every column and the background every five, so equal neighbours never
    // share an attribute and no run may join them.
    for (int c = 0; c < ScreenCols; ++c) {
        full_glyphs += c % 7 < 4 ? "▄" : (c % 7 == 4 ? " " : "☺");
        full_fg += "0123456789ABCDEF"[c % 16];
        full_bg += "01234567"[(c / 5) % 8];
    }
    // Row 3 is left out to give a row of no cells, and row 5 has one glyph but 79 colour digits,
    // so its other 78 cells are written blanks.
    const std::vector<Row> rows = {
        {1, "korveld ≡ ▓▒░ │┌┐└┘─", "FFFFFFF77788891111111", "0000000000001110"},
        {2, "·", "F", "7"},
        {4, full_glyphs, full_fg, full_bg},
        {5, "x", std::string(79, '4'), ""},
        {25, "▄▄▄▄ ▄▄ ▄", "111111111", ""},
    };
    const auto packed = Pack(rows);
    // The length is cast to uint16_t below; a larger one would be cut off silently.
    ASSERT_LE(packed.size(), size_t{UINT16_MAX});

    // No source row contains a '.', so a cell that still holds this value was not written.
    constexpr Cell Sentinel{'.', 0x5A};
    std::vector<Cell> screen(ScreenCells, Sentinel);
    UnpackScreen(packed, screen, 0, static_cast<uint16_t>(packed.size()));

    const auto parsed = std::get<ScreenSource>(ParseScreenSource(SourceText(rows)));
    for (int r = 0; r < ScreenRows; ++r) {
        const auto& written = parsed.rows[static_cast<size_t>(r)];
        for (int c = 0; c < ScreenCols; ++c) {
            // Past the written end of a row the sentinel has to survive, which catches a packer
            // that pads rows with blanks.
            const Cell want = c < std::ssize(written) ? written[static_cast<size_t>(c)] : Sentinel;
            const Cell got = CellAt(screen, c + 1, r + 1);
            ASSERT_EQ(got, want) << "column " << c + 1 << ", row " << r + 1 << ": (" << int{got.ch}
                                 << ", " << int{got.attr} << ")";
        }
    }
    // Spot checks that the parser read the glyphs and colours as meant.
    EXPECT_EQ(CellAt(screen, 9, 1), (Cell{0xF0, 0x07}));
    // The attribute is background times 16 plus foreground: digits 1 and 8 in column 13 give 0x18.
    EXPECT_EQ(CellAt(screen, 13, 1), (Cell{0xB0, 0x18}));
    EXPECT_EQ(CellAt(screen, 1, 2), (Cell{0xFA, 0x7F}));
    // Column 2 lies past the only glyph of row 5 but within its 79 digits, so it is a blank in
    // colour 4.
    EXPECT_EQ(CellAt(screen, 2, 5), (Cell{' ', 0x04}));
}

TEST(PackImage, RefusesMalformedSources)
{
    const std::string good = SourceText({{1, "ab", "12", "3"}});
    const auto replace = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string rows25 = std::string(25, '\n');
    struct Case {
        const char* what;
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"empty file", "", 1},
        {"text before the first section", "hello\n" + good, 1},
        {"missing [fg]", "[glyphs]\n" + rows25 + "[bg]\n" + rows25, 27},
        {"24 glyph lines",
         "[glyphs]\n" + std::string(24, '\n') + "[fg]\n" + rows25 + "[bg]\n" + rows25, 1},
        {"26 glyph lines",
         "[glyphs]\n" + std::string(26, '\n') + "[fg]\n" + rows25 + "[bg]\n" + rows25, 27},
        {"24 bg lines",
         "[glyphs]\n" + rows25 + "[fg]\n" + rows25 + "[bg]\n" + std::string(24, '\n'), 53},
        {"text after [bg]", good + "more\n", 80},
        {"comment after the first section", good + "# late\n", 80},
        {"glyph without a code page 437 byte", replace("ab\n", "a€\n"), 3},
        {"tab in a glyph line", replace("ab\n", "a\tb\n"), 3},
        {"malformed UTF-8", replace("ab\n", "a\xC3\n"), 3},
        {"overlong UTF-8", replace("ab\n", "a\xC0\xA0\n"), 3},
        {"glyph line of 81 cells", replace("ab\n", std::string(81, ' ') + "\n"), 3},
        {"fg line of 81 digits", replace("12\n", std::string(81, '1') + "\n"), 29},
        {"lower-case fg digit", replace("12\n", "1a\n"), 29},
        {"blank in an fg line", replace("12\n", "1 \n"), 29},
        {"bg digit 8", replace("\n3\n", "\n8\n"), 55},
        {"bg line longer than the fg line", replace("\n3\n", "\n333\n"), 55},
        {"glyph outside the written cells", replace("ab\n", "abc\n"), 3},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseScreenSource(c.text);
        const auto* error = std::get_if<SourceError>(&parsed);
        // Stops the test here, because the checks below read through the pointer.
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->line, c.line) << c.what << ": " << error->message;
        EXPECT_FALSE(error->message.empty()) << c.what;
    }
    // The unedited source must parse; otherwise the edited cases above could fail for a reason
    // other than their edit.
    EXPECT_TRUE(std::holds_alternative<ScreenSource>(ParseScreenSource(good)));
    // CR LF line ends are read like LF.
    std::string crlf;
    for (const char ch : good) {
        crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
    }
    EXPECT_TRUE(std::holds_alternative<ScreenSource>(ParseScreenSource(crlf)));
}

// Runs the built tool; returns its exit status and what it wrote to stderr.
struct ToolRun {
    // Exit code of the command, or -1 if it did not end by a normal exit.
    int status;
    std::string stderr_text;
};

// The shell splits args into words, so paths in it must not contain blanks or shell characters.
// dir must exist, as stderr goes to a file there that each run overwrites.
ToolRun RunTool(const std::string& args, const std::filesystem::path& dir)
{
    const auto err = dir / "stderr.txt";
    const std::string command =
        std::string(KORVELD_BINARY_DIR "/tools/pack_image ") + args + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    // The raw value is a wait status, and its exit code is only meaningful when WIFEXITED holds.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

TEST(PackImage, ToolWritesImagesOrRefusesWithFileAndLine)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("pack_image_test_" + std::to_string(::getpid()));
    // Clears what a run that stopped at a failed ASSERT may have left under the same id.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the tool reads it.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const auto good = write("good.screen", SourceText({{1, "ab", "12", ""}}));
    const auto bad = write("bad.screen", SourceText({{1, "ab", "1G", ""}}));
    const auto cpp = (dir / "images.cpp").string();

    const ToolRun ok =
        RunTool("--cpp " + cpp + " --bin-dir " + dir.string() + " OneImage=" + good, dir);
    ASSERT_EQ(ok.status, 0) << ok.stderr_text;
    std::ifstream bin(dir / "OneImage.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(bin)), {});
    // The tool has to write the same bytes as the library call for the same source.
    EXPECT_EQ(bytes, Pack({{1, "ab", "12", ""}}));
    std::ifstream source(cpp);
    std::stringstream cpp_text;
    cpp_text << source.rdbuf();
    EXPECT_NE(cpp_text.str().find("const PackedImage OneImage{OneImageBytes, " +
                                  std::to_string(bytes.size()) + "};"),
              std::string::npos)
        << cpp_text.str();

    // Removed so that its absence after the refused run shows that this run wrote none.
    std::filesystem::remove(cpp);
    const ToolRun refused = RunTool("--cpp " + cpp + " --bin-dir " + dir.string() +
                                        " OneImage=" + good + " TwoImage=" + bad,
                                    dir);
    EXPECT_EQ(refused.status, 1);
    // rfind with position 0 matches only at the start, so the message must begin with the file and
    // line.
    EXPECT_EQ(refused.stderr_text.rfind(bad + ":29: ", 0), 0u) << refused.stderr_text;
    EXPECT_EQ(std::count(refused.stderr_text.begin(), refused.stderr_text.end(), '\n'), 1)
        << refused.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(cpp));
    // OneImage.bin is still there from the first run, so only the second image can be checked for
    // absence.
    EXPECT_FALSE(std::filesystem::exists(dir / "TwoImage.bin"));

    std::filesystem::remove_all(dir);
}

// --help on stdout with status 0; a bad command line gets the usage of every mode on stderr
// with status 64.
TEST(PackImage, HelpAndUsageNameEveryMode)
{
    const test::TempDir temp;
    const std::string tool = KORVELD_BINARY_DIR "/tools/pack_image ";
    // Dropping stderr makes sure the text checked below came from stdout.
    const test::ShellRun help = test::RunShell(tool + "--help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    // In turn: no arguments, an unknown option, --convert with one operand, --convert with two
    // operands that is still refused, and --bin-dir without its value.
    for (const char* args :
         {"", "--bogus", "--convert a.screen", "--convert a.ans b.bin", "--cpp x.cpp --bin-dir"}) {
        const ToolRun run = RunTool(args, temp.path);
        EXPECT_EQ(run.status, 64) << args;
        for (const std::string* text : {&help.output, &run.stderr_text}) {
            for (const char* mode : {"pack_image --cpp OUT.cpp --bin-dir DIR Symbol=image.screen",
                                     "pack_image --convert IN OUT", "pack_image --help"}) {
                EXPECT_NE(text->find(mode), std::string::npos) << args << ": " << *text;
            }
        }
    }
}

} // namespace
} // namespace korveld
