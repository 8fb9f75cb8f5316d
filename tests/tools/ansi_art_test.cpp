// The screen images in the ANSI editors' formats: .screen -> .BIN/.ANS -> .screen gives the
// same text for every image, SAUCE names what an editor needs, files as editors write them
// read back into cells, and ansilove (where installed) draws the exported files in the
// images' colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/tools/png_reader.h"
#include "tools/ansi_art.h"

namespace korveld {
namespace {

const char* const Images[] = {"title", "info", "general_form", "dist_form", "courier_form"};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SourcePath(const char* name)
{
    return std::string(KORVELD_SOURCE_DIR) + "/assets/images/" + name + ".screen";
}

ArtImage Load(const char* name)
{
    const std::string text = ReadText(SourcePath(name));
    auto parsed = ParseScreenSource(text);
    EXPECT_TRUE(std::holds_alternative<ScreenSource>(parsed)) << name;
    return {std::get<ScreenSource>(parsed), SourceComments(text)};
}

TEST(AnsiArt, RoundTripGivesTheSameSourceText)
{
    for (const char* name : Images) {
        const std::string text = ReadText(SourcePath(name));
        const ArtImage image = Load(name);
        EXPECT_EQ(ScreenSourceText(image), text) << name << ": the source writer itself";
        for (const ArtFormat format : {ArtFormat::Bin, ArtFormat::Ans}) {
            const char* what = format == ArtFormat::Bin ? ".BIN" : ".ANS";
            const auto art = ExportArt(image, format, "Korveld", "Korveld", "20261224");
            ASSERT_TRUE(art.has_value()) << name << what;
            const auto back = ImportArt(*art, format);
            ASSERT_TRUE(std::holds_alternative<ArtImage>(back)) << name << what;
            EXPECT_EQ(ScreenSourceText(std::get<ArtImage>(back)), text) << name << what;
        }
    }
}

TEST(AnsiArt, SauceNamesTitleGroupWidthAndFont)
{
    const ArtImage image = Load("title");
    for (const ArtFormat format : {ArtFormat::Bin, ArtFormat::Ans}) {
        const auto art = ExportArt(image, format, "Korveld title", "Korveld", "20261224");
        ASSERT_TRUE(art.has_value());
        const auto sauce = ReadSauce(*art);
        ASSERT_TRUE(sauce.has_value());
        EXPECT_EQ(sauce->title, "Korveld title");
        EXPECT_EQ(sauce->group, "Korveld");
        EXPECT_EQ(sauce->date, "20261224");
        EXPECT_EQ(sauce->font, "IBM VGA");
        if (format == ArtFormat::Bin) {
            EXPECT_EQ(sauce->data_type, 5);
            EXPECT_EQ(sauce->file_type, 40);  // width / 2
            EXPECT_EQ(art->at(4000), '\x1a'); // 80 x 25 pairs, then the end of the art
        } else {
            EXPECT_EQ(sauce->data_type, 1);
            EXPECT_EQ(sauce->file_type, 1);
            EXPECT_EQ(sauce->width, 80);
        }
        // The comments: the source's, and the written length of its rows.
        ASSERT_FALSE(sauce->comments.empty());
        EXPECT_EQ(sauce->comments[0].substr(0, 14), "# Title image:");
        EXPECT_EQ(sauce->comments.back().substr(0, 11), "rows:787878");
    }
}

TEST(AnsiArt, ReadsAnsiTextAsEditorsWriteIt)
{
    // Bold light red "Hi" at (1,1); three columns skipped with CSI C; "x" in blue on cyan
    // after a line end; a cursor move to row 3, column 79 and "ab" there. Written lengths:
    // row 1 up to column 80, row 2 left out by the comment, so only what was drawn counts.
    std::string ans = "\x1b[0;1;31mHi\x1b[3C\x1b[0;34;46m!\r\nx\x1b[3;79H\x1b[0;37;40mab";
    ans += "\x1a";
    ArtImage none;
    auto sauce = ExportArt(none, ArtFormat::Ans, "t", "g", "20261224");
    ASSERT_TRUE(sauce.has_value());
    std::string rows = "rows:80";
    rows += std::string(48, '0');
    std::string comment = "COMNT" + rows + std::string(64 - rows.size(), ' ');
    std::string record = sauce->substr(sauce->size() - 128);
    record[104] = 1;
    const auto image = ImportArt(ans + comment + record, ArtFormat::Ans);
    ASSERT_TRUE(std::holds_alternative<ArtImage>(image)) << std::get<std::string>(image);
    const ScreenSource& s = std::get<ArtImage>(image).source;
    ASSERT_EQ(s.rows[0].size(), 80u);
    EXPECT_EQ(s.rows[0][0], (Cell{'H', 0x0C}));
    EXPECT_EQ(s.rows[0][1], (Cell{'i', 0x0C}));
    EXPECT_EQ(s.rows[0][2], (Cell{' ', 0x07})); // skipped: as the screen held it
    EXPECT_EQ(s.rows[0][5], (Cell{'!', 0x31}));
    ASSERT_EQ(s.rows[1].size(), 1u); // drawn past its recorded length of 0
    EXPECT_EQ(s.rows[1][0], (Cell{'x', 0x31}));
    ASSERT_EQ(s.rows[2].size(), 80u);
    EXPECT_EQ(s.rows[2][78], (Cell{'a', 0x07}));
    EXPECT_EQ(s.rows[2][79], (Cell{'b', 0x07}));
    EXPECT_TRUE(s.rows[3].empty());

    EXPECT_TRUE(std::holds_alternative<std::string>(
        ImportArt(std::string(26, '\n') + "x", ArtFormat::Ans)));
    EXPECT_TRUE(
        std::holds_alternative<std::string>(ImportArt(std::string(3999, 'x'), ArtFormat::Bin)));
}

// A "rows:" comment an editor mangled is no row lengths: every row is read in full, and the
// file is no fault.
TEST(AnsiArt, AMangledRowsCommentIsIgnored)
{
    ArtImage none;
    const auto sauce = ExportArt(none, ArtFormat::Ans, "t", "g", "20261224");
    ASSERT_TRUE(sauce.has_value());
    for (const std::string& rows :
         {"rows:" + std::string(50, 'x'), "rows:80" + std::string(48, '-')}) {
        const std::string comment = "COMNT" + rows + std::string(64 - rows.size(), ' ');
        std::string record = sauce->substr(sauce->size() - 128);
        record[104] = 1;
        const auto image = ImportArt("ab\x1a" + comment + record, ArtFormat::Ans);
        ASSERT_TRUE(std::holds_alternative<ArtImage>(image)) << rows;
        for (const auto& row : std::get<ArtImage>(image).source.rows) {
            EXPECT_EQ(row.size(), 80u) << rows;
        }
    }
}

// Every full-block cell of each image, drawn by ansilove, shows its foreground colour and
// every blank cell its background, as the VGA palette has them.
TEST(AnsiArt, AnsiloveDrawsTheExportedColours)
{
    if (std::system("command -v ansilove >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ansilove is not installed";
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("korveld-ansilove-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Dac dac = StandardVgaDac();
    const auto rgb = [&](int colour) {
        const size_t at = size_t{AttrToDac[static_cast<size_t>(colour)]} * 3;
        const auto eight = [](uint8_t six) { return uint32_t{six} * 255 / 63; };
        return eight(dac[at]) << 16 | eight(dac[at + 1]) << 8 | eight(dac[at + 2]);
    };
    for (const char* name : Images) {
        const ArtImage image = Load(name);
        for (const ArtFormat format : {ArtFormat::Bin, ArtFormat::Ans}) {
            const std::string what =
                std::string(name) + (format == ArtFormat::Bin ? ".bin" : ".ans");
            const auto art = ExportArt(image, format, "Korveld", "Korveld", "20261224");
            ASSERT_TRUE(art.has_value()) << what;
            const auto in = dir / what;
            const auto png = dir / (what + ".png");
            std::ofstream(in, std::ios::binary) << *art;
            // ansilove takes a .BIN as 160 columns unless told.
            const std::string command = std::string("ansilove -q ") +
                                        (format == ArtFormat::Bin ? "-c 80 " : "") + "-o " +
                                        png.string() + " " + in.string() + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << what;
            const auto picture = test::ReadPng(png.string());
            ASSERT_TRUE(picture.has_value()) << what;
            ASSERT_EQ(picture->width, 640) << what;
            ASSERT_GE(picture->height, 400) << what;
            int checked = 0;
            for (int row = 1; row <= ScreenRows; ++row) {
                const auto& cells = image.source.rows[static_cast<size_t>(row - 1)];
                for (int col = 1; col <= static_cast<int>(cells.size()); ++col) {
                    const Cell c = cells[static_cast<size_t>(col - 1)];
                    if (c.ch != 0xDB && c.ch != ' ') {
                        continue;
                    }
                    const uint32_t want = rgb(c.ch == 0xDB ? c.attr & 0x0F : (c.attr >> 4) & 7);
                    const uint32_t got = picture->At((col - 1) * 8 + 4, (row - 1) * 16 + 8);
                    EXPECT_EQ(got, want) << what << " column " << col << ", row " << row;
                    ++checked;
                }
            }
            EXPECT_GT(checked, 500) << what;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace korveld
