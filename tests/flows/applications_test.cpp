// The application flows typed as an applicant would, and the file they leave, compared
// byte for byte with the record expected from the form images and the answers.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "apply/kinds.h"
#include "assets/images.h"
#include "harness.h"

namespace korveld {
namespace {

using testing_support::Harness;
using testing_support::MarkersInColumn;
using testing_support::MenuKeysCase;
using testing_support::Typist;

// Main menu: Enter on "Apply for Korveld"; then `downs` Down keys and Enter in the
// apply-as menu.
void OpenApplyItem(Harness& h, int downs)
{
    h.Key(KeyEnter);
    for (int i = 0; i < downs; ++i) {
        h.Key(KeyDown);
    }
    h.Key(KeyEnter);
}

// Fills in the general form; `kind_name` empty means the function is typed ("Other").
void FillGeneralForm(Typist& t, std::string_view kind_name, std::string_view typed_kind,
                     std::string_view sysop)
{
    if (kind_name.empty()) {
        t.Field(21, 5, typed_kind);
    } else {
        t.Expect(21, 5, kind_name);
    }
    t.Field(21, 6, "Zyx/Korveld");
    t.Field(21, 7, "Jan Modaal/19");
    t.Field(21, 8, "+31-555-0199");
    t.Field(21, 9, "Utrecht/NL");
    t.Field(21, 10, "USR Courier/14400");
    t.Field(21, 11, "486DX2-66");
    t.Field(69, 5, "4");
    t.Field(75, 7, sysop);
    if (sysop == "y" || sysop == "Y") {
        t.Field(50, 9, "The Pit/+31-555-0100/PIT");
        t.Field(50, 10, "");
        t.Field(50, 11, "Node 2 soon");
    }
    for (const int first : {14, 20}) {
        for (const int col : {2, 43}) {
            for (int row = first; row < first + 4; ++row) {
                t.Field(col, row,
                        row % 2 ? "" : "answer " + std::to_string(col) + "/" + std::to_string(row));
            }
        }
    }
}

// The second forms with every board or site field left empty.
void FillEmptyDistForm(Typist& t)
{
    for (int row = 8; row <= 20; ++row) {
        t.Field(34, row, "");
    }
}
void FillEmptyCourierForm(Typist& t, std::string_view ld_answer)
{
    for (int row = 9; row <= 18; ++row) {
        t.Field(15, row, "");
    }
    t.Field(46, 20, ld_answer);
}

TEST(Applications, MemberWithANamedFunctionWritesTheGeneralPart)
{
    Harness h;
    OpenApplyItem(h, 2);                           // Member
    h.Keys({KeyDown, KeyDown, KeyDown, KeyEnter}); // Musician
    Typist general(h, GeneralFormImage);
    FillGeneralForm(general, "Musician", "", "n");
    h.Key(KeyOfChar('q'));            // leaves the upload notice
    ASSERT_EQ(h.Run(), std::nullopt); // back at the apply-as menu

    EXPECT_EQ(h.FileBytes(), general.Rows(3, 25, true));
    EXPECT_EQ(h.FileBytes().size(), 1886u);
    EXPECT_EQ(h.program.apply.ApplyItem, 3); // "Member" marked again
    EXPECT_EQ(h.Char(33, 22), MarkerChar);
}

TEST(Applications, MemberOtherTypesTheFunction)
{
    Harness h;
    OpenApplyItem(h, 2);
    for (int i = 0; i < 6; ++i) {
        h.Key(KeyDown);
    }
    h.Key(KeyEnter); // "Other"
    Typist general(h, GeneralFormImage);
    FillGeneralForm(general, "", "Tracker Pimp", "Y");
    h.Key(KeyEsc); // leaves the notice; the apply-as menu shows again
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FileBytes(), general.Rows(3, 25, true));
}

TEST(Applications, DistHqAndCourierAddTheirSecondForm)
{
    struct Case {
        const char* what;
        int downs;
        const char* kind;
        const char* sysop;
    };
    for (const Case c : {Case{"Dist/HQ, sysop Y", 0, "DIST/HQ", "Y"},
                         Case{"Courier, sysop N", 1, "COURIER", "N"}}) {
        Harness h;
        OpenApplyItem(h, c.downs);
        Typist general(h, GeneralFormImage);
        FillGeneralForm(general, c.kind, "", c.sysop);
        const bool dist = c.downs == 0;
        Typist form(h, dist ? DistFormImage : CourierFormImage);
        if (dist) {
            for (int row = 8; row <= 20; ++row) {
                form.Field(34, row, row == 12 ? "" : "site answer " + std::to_string(row));
            }
        } else {
            for (int row = 9; row <= 18; ++row) {
                form.Field(15, row,
                           row == 11 ? ""
                                     : "Board " + std::to_string(row) + "/+1-555-01" +
                                           std::to_string(row));
            }
            form.Field(46, 20, "y");
        }
        h.Key(KeyEnter); // leaves the notice
        ASSERT_EQ(h.Run(), std::nullopt) << c.what;

        const std::string expected =
            general.Rows(3, 25, true) + form.Rows(7, 21, true) + form.Rows(25, 25, false);
        EXPECT_EQ(h.FileBytes().size(), 3196u) << c.what;
        EXPECT_EQ(h.FileBytes(), expected) << c.what;
        EXPECT_EQ(h.program.apply.ApplyItem, c.downs + 1) << c.what;
        EXPECT_EQ(h.Text(35, 20 + c.downs, 7), dist ? "Dist/HQ" : "Courier") << c.what;
    }
}

TEST(Applications, YesNoQuestionsInsistOnYOrN)
{
    Harness h;
    OpenApplyItem(h, 1); // Courier
    Typist general(h, GeneralFormImage);
    general.Expect(21, 5, "COURIER");
    h.Type(""); // empty handle: asked again
    general.Field(21, 6, "Handle");
    for (int row = 7; row <= 11; ++row) {
        general.Field(21, row, "");
    }
    general.Field(69, 5, "");
    h.Type("x"); // refused
    h.Type("");  // refused
    general.Field(75, 7, "n");
    ASSERT_EQ(h.Run(), std::nullopt);
    // "n" accepted, stays small; the next field asked is row 14, column 2.
    EXPECT_EQ(h.Char(75, 7), 'n');
    EXPECT_EQ(h.con.CursorCol(), 2);
    EXPECT_EQ(h.con.CursorRow(), 14);
    EXPECT_EQ(h.Text(50, 9, 30), std::string(30, static_cast<char>(FieldDot)));
}

TEST(Applications, MemberChooserEscShowsTheNoticeThenTheMainMenu)
{
    Harness h;
    OpenApplyItem(h, 2);
    h.Key(KeyEsc);                    // in the member chooser
    ASSERT_EQ(h.Run(), std::nullopt); // waiting on the upload notice
    EXPECT_FALSE(h.FileExists());
    EXPECT_EQ(h.Text(26, 23, 41), "And don't forget a sample of Yar 'Art'...");

    Harness after;
    OpenApplyItem(after, 2);
    after.Keys({KeyEsc, KeyOfChar('k')});
    ASSERT_EQ(after.Run(), std::nullopt);
    EXPECT_EQ(after.Text(31, 20, 17), "Apply for Korveld"); // the main menu
    EXPECT_FALSE(after.FileExists());
}

TEST(Applications, NoticeLinesByKind)
{
    // Dist/HQ and Courier: three lines, row 23 empty.
    Harness h;
    OpenApplyItem(h, 0);
    Typist general(h, GeneralFormImage);
    FillGeneralForm(general, "DIST/HQ", "", "n");
    Typist form(h, DistFormImage);
    FillEmptyDistForm(form);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.Text(26, 22, 37), "(KORVELD.APP) to a Korveld Dist/HQ...");
    EXPECT_EQ(h.Text(26, 23, 41), std::string(41, ' '));
}

TEST(Applications, ApplyAsMenuKeys)
{
    const MenuKeysCase cases[] = {
        {"first visit marks Dist/HQ", {}, 1},
        {"Down from Drop To Main wraps", {KeyDown, KeyDown, KeyDown, KeyDown}, 1},
        {"Up from Dist/HQ wraps", {KeyUp}, 4},
        {"keypad arrows do nothing", {{0x00, 0x50}, {'8', 0x48}, {0x00, 0x48}}, 1},
        {"keypad Enter does nothing", {KeyDown, {0x0D, 0xE0}}, 2},
    };
    for (const MenuKeysCase& c : cases) {
        Harness h;
        h.Key(KeyEnter);
        h.Keys(c.keys);
        ASSERT_EQ(h.Run(), std::nullopt) << c.what;
        EXPECT_EQ(h.program.apply.ApplyItem, c.item) << c.what;
        EXPECT_EQ(h.program.apply.ApplyRow, c.item + 19) << c.what;
        EXPECT_EQ(MarkersInColumn(h, 33, 20, 23), 1) << c.what;
        EXPECT_EQ(h.Char(33, c.item + 19), MarkerChar) << c.what;
    }
}

TEST(Applications, LeavingTheApplyAsMenuKeepsItsItem)
{
    for (const KeyEvent leave : {KeyEsc, KeyEnter}) {
        Harness h;
        h.Key(KeyEnter);
        if (leave == KeyEsc) {
            h.Keys({KeyDown, KeyEsc}); // Courier marked, then Esc
        } else {
            h.Keys({KeyUp, KeyEnter}); // Drop To Main
        }
        h.Key(KeyEnter); // the main menu's item 1 again
        ASSERT_EQ(h.Run(), std::nullopt);
        const int item = leave == KeyEsc ? 2 : 4;
        EXPECT_EQ(h.program.apply.ApplyItem, item);
        EXPECT_EQ(h.Char(33, item + 19), MarkerChar);
        EXPECT_FALSE(h.FileExists());
    }
}

TEST(MemberChooser, WindowScrollsWithoutWrapping)
{
    struct Case {
        int downs, ups;
        int top, cursor;
        const char* first_row;
        uint8_t hint19, hint23;
    };
    const Case cases[] = {
        {0, 0, 1, 1, "Coder", ' ', 0x1F},
        {0, 1, 1, 1, "Coder", ' ', 0x1F}, // Up on Coder: nothing
        {5, 0, 1, 6, "Coder", ' ', 0x1F},
        {6, 0, 2, 6, "PPe Coder", 0x1E, ' '}, // scrolled, Other marked
        {7, 0, 2, 6, "PPe Coder", 0x1E, ' '}, // Down on Other: nothing
        {6, 5, 2, 1, "PPe Coder", 0x1E, ' '},
        {6, 6, 1, 1, "Coder", ' ', 0x1F}, // scrolled back
    };
    for (const Case& c : cases) {
        Harness h;
        OpenApplyItem(h, 2);
        for (int i = 0; i < c.downs; ++i) {
            h.Key(KeyDown);
        }
        for (int i = 0; i < c.ups; ++i) {
            h.Key(KeyUp);
        }
        h.Keys({{0x00, 0x50}, {'2', 0x50}}); // keypad arrows do nothing
        ASSERT_EQ(h.Run(), std::nullopt);
        const std::string at = std::to_string(c.downs) + " down, " + std::to_string(c.ups) + " up";
        EXPECT_EQ(h.program.apply.MemberTop, c.top) << at;
        EXPECT_EQ(h.program.apply.MemberCursor, c.cursor) << at;
        EXPECT_EQ(h.Text(37, 19, static_cast<int>(std::string_view(c.first_row).size())),
                  c.first_row)
            << at;
        EXPECT_EQ(h.Char(52, 19), c.hint19) << at;
        EXPECT_EQ(h.Char(52, 20), c.hint19) << at;
        EXPECT_EQ(h.Char(52, 23), c.hint23) << at;
        EXPECT_EQ(h.Char(52, 24), c.hint23) << at;
        EXPECT_EQ(h.Char(35, 18 + c.cursor), MarkerChar) << at;
        EXPECT_EQ(h.Text(18, 19, 16), "Member Apply As:") << at;
    }
}

TEST(MemberChooser, ReturnsToTheLastFunctionAfterACourierApplication)
{
    Harness h;
    OpenApplyItem(h, 2);
    h.Keys({KeyDown, KeyDown, KeyDown, KeyEsc}); // Musician marked, left with Esc
    h.Key(KeyEnter);                             // notice, then the main menu
    h.Keys({KeyEnter, KeyUp, KeyEnter});         // apply-as menu on Member: Up to Courier
    Typist general(h, GeneralFormImage);
    FillGeneralForm(general, "COURIER", "", "n");
    Typist form(h, CourierFormImage);
    FillEmptyCourierForm(form, "N");
    h.Key(KeyEnter);             // notice
    h.Keys({KeyDown, KeyEnter}); // apply-as menu: Member
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.program.apply.MemberTop, 1);
    EXPECT_EQ(h.program.apply.MemberCursor, 4);
    EXPECT_EQ(h.Char(35, 22), MarkerChar);
}

// The answers of a whole general form (sysop N) as one text, each line ended by CR.
std::string GeneralFormAnswers(std::string_view handle)
{
    std::string text = std::string(handle) + "\r";
    text += std::string(6, '\r'); // rows 7-11 and the years
    text += "n\r";
    text += std::string(16, '\r');
    return text;
}

// A paste fills the form it started in and no more: what is left when that form's last
// field ends is dropped, also when it arrives later as more of the same paste. Typed keys
// are never lost, and a new paste in the next form fills that form.
TEST(Applications, PasteFillsOnlyTheFormItStartedIn)
{
    Harness h;
    OpenApplyItem(h, 0); // Dist/HQ
    Typist general(h, GeneralFormImage);
    general.Expect(21, 5, "DIST/HQ");
    general.Expect(21, 6, "Pasted Handle");
    general.Expect(75, 7, "n");
    const int64_t at = h.NextStep();
    const uint32_t paste =
        h.host.AddPaste(GeneralFormAnswers("Pasted Handle") + "Pasted Board\rPasted No\r", at);
    h.host.AddText("T", at); // typed right after the paste: kept for the next form
    // The rest of the same paste arrives once the form has ended: dropped as well.
    Typist form(h, DistFormImage);
    const int64_t later = h.NextStep();
    h.host.AddPaste("More of it\r", later, paste);
    form.Expect(34, 8, "Typed board");
    h.host.AddText("yped board\r", later);
    h.host.AddPaste("Second paste\r", h.NextStep()); // a new paste: row 9
    form.Expect(34, 9, "Second paste");
    for (int row = 10; row <= 20; ++row) {
        form.Field(34, row, "");
    }
    h.Key(KeyEnter); // leaves the notice
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FileBytes(),
              general.Rows(3, 25, true) + form.Rows(7, 21, true) + form.Rows(25, 25, false));
}

// The upload notice ends only with a key pressed once it is drawn: keys that came with
// the form's last Enter, typed or pasted, are dropped.
TEST(Applications, NoticeIgnoresKeysFromBeforeIt)
{
    for (const bool pasted : {false, true}) {
        Harness h;
        h.Keys({KeyEnter, KeyDown, KeyDown, KeyEnter, KeyEnter}); // Member, Coder
        const std::string answers = GeneralFormAnswers("Zyx") + "x";
        const int64_t at = h.NextStep();
        if (pasted) {
            h.host.AddPaste(answers, at);
        } else {
            h.host.AddText(answers, at);
        }
        ASSERT_EQ(h.Run(), std::nullopt) << pasted;
        EXPECT_EQ(h.FileBytes().size(), 1886u) << pasted;
        // Still waiting on the notice, not back in the apply-as menu.
        EXPECT_EQ(h.Text(26, 20, 31), "Tha Only Thing Ya'll have to do") << pasted;
    }
}

TEST(Applications, EachApplicationReplacesTheFile)
{
    Harness h;
    OpenApplyItem(h, 1);
    Typist courier(h, GeneralFormImage);
    FillGeneralForm(courier, "COURIER", "", "n");
    Typist form(h, CourierFormImage);
    FillEmptyCourierForm(form, "Y");
    h.Key(KeyEnter);                       // notice
    h.Keys({KeyDown, KeyEnter, KeyEnter}); // Member, Coder
    Typist member(h, GeneralFormImage);
    FillGeneralForm(member, "Coder", "", "n");
    h.Key(KeyEnter);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FileBytes(), member.Rows(3, 25, true));
}

// The file failures, on real files. A failure ends the program with FileError carrying
// the DOS number and the place; what reached the file stays. (A read-only file is tried
// end to end, where the program can be kept from overriding permissions as root.)
TEST(ApplicationFile, FailuresCarryTheirDosNumbers)
{
    TextScreen screen;
    struct Case {
        const char* what;
        void (*prepare)(const std::string& dir);
        bool append;
        int number;
        const char* line;
    };
    const Case cases[] = {
        {"a directory of that name",
         [](const std::string& d) { mkdir((d + "/KORVELD.APP").c_str(), 0755); }, false, 5,
         "Runtime error 005 at 0001:0010.\r\n"},
        {"file missing when appending", [](const std::string&) {}, true, 2,
         "Runtime error 002 at 0002:0010.\r\n"},
        {"directory gone", [](const std::string& d) { rmdir(d.c_str()); }, false, 2,
         "Runtime error 002 at 0001:0010.\r\n"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        c.prepare(dir.path.string());
        const ApplicationFile file(dir.path.string());
        try {
            c.append ? file.AppendFormPart(screen) : file.WriteGeneralPart(screen);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.number, c.number) << c.what;
            EXPECT_EQ(RuntimeErrorLine(e), c.line) << c.what;
        }
    }
}

// A FIFO, a socket or a device named KORVELD.APP is refused as access denied before
// anything is written, and at once: an open that waited for a FIFO's reader would hang
// here until the alarm ends the test program.
TEST(ApplicationFile, RefusesWhatIsNotARegularFileAtOnce)
{
    struct Case {
        const char* what;
        int (*make)(const std::string& path); // a descriptor to close afterwards, or -1
    };
    const Case cases[] = {
        {"a FIFO without a reader",
         [](const std::string& p) {
             mkfifo(p.c_str(), 0644);
             return -1;
         }},
        {"a FIFO with a reader",
         [](const std::string& p) {
             mkfifo(p.c_str(), 0644);
             return open(p.c_str(), O_RDONLY | O_NONBLOCK);
         }},
        {"a socket",
         [](const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             p.copy(addr.sun_path, sizeof addr.sun_path - 1);
             bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
             listen(fd, 1);
             return fd;
         }},
        {"a link to a device",
         [](const std::string& p) {
             symlink("/dev/null", p.c_str());
             return -1;
         }},
    };
    TextScreen screen;
    alarm(20);
    for (const Case& c : cases) {
        for (const bool between_parts : {false, true}) {
            const std::string what = std::string(c.what) + (between_parts ? ", second part" : "");
            testing_support::TempDir dir;
            const ApplicationFile file(dir.path.string());
            if (between_parts) {
                file.WriteGeneralPart(screen);
                std::filesystem::remove(file.Path());
            }
            const int keep = c.make(file.Path());
            ASSERT_FALSE(std::filesystem::is_regular_file(file.Path())) << what;
            try {
                between_parts ? file.AppendFormPart(screen) : file.WriteGeneralPart(screen);
                ADD_FAILURE() << what << ": no error";
            } catch (const FileError& e) {
                EXPECT_EQ(RuntimeErrorLine(e), between_parts
                                                   ? "Runtime error 005 at 0002:0010.\r\n"
                                                   : "Runtime error 005 at 0001:0010.\r\n")
                    << what;
            }
            if (keep >= 0) {
                char byte = 0;
                EXPECT_LE(read(keep, &byte, 1), 0) << what << ": bytes reached it";
                close(keep);
            }
        }
    }
    alarm(0);
}

TEST(ApplicationFile, FileSizeLimitStopsTheSecondPartWithDiskFull)
{
    testing_support::TempDir dir;
    const ApplicationFile file(dir.path.string());
    TextScreen screen;
    screen.cells.fill(Cell{'#', 7});
    file.WriteGeneralPart(screen);

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 2000;
    setrlimit(RLIMIT_FSIZE, &limit);
    int number = 0;
    std::string line;
    try {
        file.AppendFormPart(screen);
    } catch (const FileError& e) {
        number = e.number;
        line = RuntimeErrorLine(e);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(number, 101);
    EXPECT_EQ(line, "Runtime error 101 at 0002:0020.\r\n");
    // What was written before the failure stays: the general part and the start of the
    // second part, up to the limit.
    EXPECT_EQ(std::filesystem::file_size(file.Path()), 2000u);
}

TEST(ApplicationFile, ExplanationNamesThePathAndTheReason)
{
    struct Case {
        FileError error;
        const char* cwd;
        const char* line;
    };
    const Case cases[] = {
        {{5, FilePart::General, FileStep::Open, EROFS, "./KORVELD.APP"},
         "/home/ann",
         "korveld: cannot create /home/ann/KORVELD.APP: Read-only file system\n"},
        {{2, FilePart::Form, FileStep::Open, ENOENT, "KORVELD.APP"},
         "/",
         "korveld: cannot open for appending /KORVELD.APP: No such file or directory\n"},
        {{5, FilePart::Form, FileStep::Open, 0, "/srv/apps/KORVELD.APP", FileFault::NotRegular},
         "/home/ann",
         "korveld: cannot open for appending /srv/apps/KORVELD.APP: Not a regular file\n"},
        {{101, FilePart::General, FileStep::Write, ENOSPC, "./KORVELD.APP"},
         "",
         "korveld: cannot write ./KORVELD.APP: No space left on device\n"},
        {{101, FilePart::Form, FileStep::Write, 0, "d/KORVELD.APP", FileFault::NoProgress},
         "/tmp/",
         "korveld: cannot write /tmp/d/KORVELD.APP: No bytes were written (disk full)\n"},
        {{29, FilePart::Form, FileStep::Close, EIO, "./KORVELD.APP"},
         "/mnt",
         "korveld: cannot close /mnt/KORVELD.APP: Input/output error\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileErrorExplanation(c.error, c.cwd), c.line);
    }
}

TEST(ApplicationFile, ErrnoToDosNumbers)
{
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},   {EROFS, 5},   {EISDIR, 5},  {ENOSPC, 101}, {EDQUOT, 101},
        {EFBIG, 101}, {EIO, 29},    {EPROTO, 31},
    };
    for (const auto& [err, dos] : cases) {
        EXPECT_EQ(DosErrorNumber(err), dos) << err;
    }
}

} // namespace
} // namespace korveld
