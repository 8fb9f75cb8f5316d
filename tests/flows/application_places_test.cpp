// Where an application goes when KORVELD.APP cannot take it, where a desktop launch writes
// it, and the line that names the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apply/application_file.h"
#include "apply/application_places.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;

// A screen whose every row differs, so a row out of place shows.
TextScreen NumberedScreen()
{
    TextScreen screen;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            screen.At(col, row).ch = static_cast<uint8_t>('A' + (row + col) % 26);
        }
    }
    return screen;
}

// The error of either part carries the whole application as it would have been written:
// byte for byte the file a run without the fault leaves.
TEST(ApplicationFile, AFailureCarriesTheWholeApplication)
{
    const TextScreen screen = NumberedScreen();
    const test::TempDir good_dir;
    const ApplicationFile good(good_dir.path.string());
    good.WriteGeneralPart(screen);
    const std::string general = ReadAll(good.Path());
    good.AppendFormPart(screen);
    const std::string whole = ReadAll(good.Path());
    ASSERT_EQ(whole.size(), 3196u);

    const test::TempDir dir;
    const ApplicationFile file(dir.path.string());
    fs::create_directory(file.Path());
    try {
        file.WriteGeneralPart(screen);
        ADD_FAILURE() << "no error for a directory";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.application == general) << e.application.size() << " bytes";
    }
    fs::remove(file.Path());
    file.WriteGeneralPart(screen);
    fs::remove(file.Path());
    try {
        file.AppendFormPart(screen);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.number, 2);
        EXPECT_TRUE(e.application == whole) << e.application.size() << " bytes";
    }
}

TEST(FallbackDirectories, StateHomeThenHomeThenTheTemporaryDirectory)
{
    struct Case {
        PlaceEnvironment env;
        std::vector<std::string> dirs;
    };
    const Case cases[] = {
        {{"/st", nullptr, "/home/ann", "/var/tmp"},
         {"/st/korveld", "/home/ann/.local/state/korveld", "/var/tmp"}},
        {{nullptr, nullptr, "/home/ann", nullptr}, {"/home/ann/.local/state/korveld", "/tmp"}},
        // Relative or empty settings are not places: they would depend on the directory the
        // program runs in.
        {{"state", nullptr, "", "tmp"}, {"/tmp"}},
        {{nullptr, nullptr, nullptr, nullptr}, {"/tmp"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FallbackDirectories(c.env), c.dirs) << c.dirs.front();
    }
}

TEST(KeepCopy, MakesANewPrivateFileInTheFirstDirectoryThatTakesIt)
{
    const test::TempDir temp;
    const std::string blocked = (temp.path / "plain-file").string();
    std::ofstream(blocked) << "x";
    const std::string state = (temp.path / "state/korveld").string();
    const std::string last = (temp.path / "tmp").string();
    fs::create_directory(last);

    // A directory that cannot be made (a file stands in its path) is passed over; the one
    // after it is made with its parents, private to its owner.
    const std::vector<std::string> dirs = {blocked + "/korveld", state, last};
    const KeptCopy kept = KeepCopy("typed\r\n", dirs, "20270104-011500");
    ASSERT_FALSE(kept.path.empty()) << kept.errnum;
    EXPECT_EQ(fs::path(kept.path).parent_path(), state);
    EXPECT_EQ(fs::path(kept.path).filename().string().rfind("KORVELD-20270104-011500-", 0), 0u)
        << kept.path;
    EXPECT_TRUE(kept.path.ends_with(".APP")) << kept.path;
    EXPECT_EQ(ReadAll(kept.path), "typed\r\n");
    struct stat st {};
    ASSERT_EQ(stat(kept.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second copy of the same second is a file of its own.
    const KeptCopy again = KeepCopy("again", dirs, "20270104-011500");
    EXPECT_NE(again.path, kept.path);
    EXPECT_EQ(ReadAll(kept.path), "typed\r\n");

    // The last directory is used as it is, never made; when none takes the copy, the reason
    // is given and nothing is left behind.
    const std::vector<std::string> none = {blocked + "/a", temp.path / "missing"};
    const KeptCopy lost = KeepCopy("lost", none, "20270104-011500");
    EXPECT_TRUE(lost.path.empty());
    EXPECT_EQ(lost.errnum, ENOENT);
    EXPECT_FALSE(fs::exists(temp.path / "missing"));
}

TEST(DocumentsFolder, FromUserDirsElseHomeDocuments)
{
    struct Case {
        const char* user_dirs;
        const char* home;
        const char* folder;
    };
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/home/ann", "/home/ann/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/papers\"", "/home/ann", "/srv/papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/ann", "/home/ann"},
        {"", "/home/ann", "/home/ann/Documents"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "/home/ann", "/home/ann/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentsFolder(c.user_dirs, c.home), c.folder) << c.user_dirs;
    }
}

TEST(SavedApplicationLine, NamesTheFullPath)
{
    const test::TempDir temp;
    const fs::path real = fs::canonical(temp.path);
    std::ofstream(real / "KORVELD.APP") << "x";
    const fs::path old_cwd = fs::current_path();
    fs::current_path(real);
    EXPECT_EQ(SavedApplicationLine("./KORVELD.APP"),
              "korveld: the application is saved in " + (real / "KORVELD.APP").string() + "\n");
    EXPECT_EQ(SavedApplicationLine("gone.app"),
              "korveld: the application is saved in " + (real / "gone.app").string() + "\n");
    fs::current_path(old_cwd);
}

} // namespace
} // namespace korveld
