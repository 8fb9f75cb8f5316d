/*
 * Hands ParseDropFile the name and text of drop files, the small files in which a board tells a
 * door who is calling, how and for how long; nothing is read from disk. One table holds files that
 * must parse and compares each resulting field, another holds broken ones and checks the error
 * text. The helpers build the contents, so a case spells out just the lines it is about. The last
 * test covers the step after parsing, where the comm type and handle decide whether the door talks
 * over the inherited socket or over stdio.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korveld {
namespace {

// Joins lines with `end` after each.
std::string File(const std::vector<std::string>& lines, const std::string& end = "\r\n")
{
    std::string s;
    // The last line gets its ending too, and an empty line becomes a bare ending that still counts
    // as a line.
    for (const auto& l : lines) {
        s += l + end;
    }
    return s;
}

// A 52-line DOOR.SYS as a board writes it, with the lines that matter given.
std::string DoorSys(const std::string& port, const std::string& node, const std::string& name,
                    const std::string& seconds, const std::string& minutes,
                    const std::string& graphics, const std::string& rows, const std::string& user,
                    const std::string& alias, const std::string& end = "\r\n")
{
    std::vector<std::string> l = {port,
                                  "38400",
                                  "8",
                                  node,
                                  "115200",
                                  "Y",
                                  "N",
                                  "Y",
                                  "Y",
                                  name,
                                  "Hamburg, DE",
                                  "040 555-1234",
                                  "040 555-1234",
                                  "",
                                  "50",
                                  "17",
                                  "12/20/26",
                                  seconds,
                                  minutes,
                                  graphics,
                                  rows,
                                  "Y",
                                  "",
                                  "1",
                                  "12/31/99",
                                  user,
                                  "Z",
                                  "0",
                                  "0",
                                  "0",
                                  "99999",
                                  "01/01/80",
                                  "/sbbs/data",
                                  "/sbbs/data",
                                  "Sysop",
                                  alias,
                                  "00:00",
                                  "Y",
                                  "N",
                                  "Y",
                                  "7",
                                  "0",
                                  "12/20/26",
                                  "11:35",
                                  "11:00",
                                  "999",
                                  "0",
                                  "0",
                                  "0",
                                  "",
                                  "3",
                                  "0"};
    return File(l, end);
}

TEST(ParseDropFile, ReadsEveryBoardsFiles)
{
    struct Case {
        const char* what;
        std::string name;
        std::string content;
        DropFormat format;
        // The handle is -1 for DOOR.SYS and DORINFO files, which give just a COM port: COM0
        // becomes type 0 and COM1 type 1.
        int comm_type, comm_handle;
        std::string handle;
        // The user number is 0 for DORINFO files, which do not carry one. Time is in seconds
        // whatever unit the file used, with -1 for no limit.
        int user, node, time_left_s;
        Emulation emulation;
        // 0 where the format has no line for the screen height; in these cases only DOOR.SYS gives
        // one.
        int rows;
    };
    // Boards disagree on the unit of the time line, so its size decides: in DOOR32.SYS 1440 is
    // still minutes and gives 86400 seconds, while 2700 is already seconds. DOOR.SYS has both
    // units: 120 seconds beside 45 minutes gives 2700 seconds, as the minutes win, but 3000 on
    // both lines stays 3000 seconds. The handle is the alias, or the real name where the alias is
    // empty; DORINFO joins first and last name, with no trailing space when the last is missing.
    const Case cases[] = {
        {"Synchronet, socket", "DOOR32.SYS",
         File({"2", "5", "38400", "Synchronet 3.20a", "42", "Jan Hazard", "Hazard", "50", "87", "1",
               "3"}),
         DropFormat::Door32Sys, 2, 5, "Hazard", 42, 3, 87 * 60, Emulation::Ansi, 0},
        {"Synchronet stdio mode, lower-case name, LF ends", "door32.sys",
         File(
             {"0", "-1", "38400", "Synchronet 3.20a", "7", "Eva Lind", "Elk", "50", "30", "1", "1"},
             "\n"),
         DropFormat::Door32Sys, 0, -1, "Elk", 7, 1, 30 * 60, Emulation::Ansi, 0},
        {"ENiGMA: telnet type with handle -1", "DOOR32.SYS",
         File({"2", "-1", "0", "ENiGMA 1/2 v0.0.14", "3", "Ray Mond", "rayman", "10", "60", "1",
               "2"}),
         DropFormat::Door32Sys, 2, -1, "rayman", 3, 2, 3600, Emulation::Ansi, 0},
        {"WWIV-Linux: local type beside a real socket, time in seconds", "door32.sys",
         File({"0", "9", "38400", "WWIV 5.9", "12", "Kim Reed", "Kim", "30", "2700", "1", "4"}),
         DropFormat::Door32Sys, 0, 9, "Kim", 12, 4, 2700, Emulation::Ansi, 0},
        {"Mystic, no alias: the real name", "DOOR32.SYS",
         File({"2", "412", "115200", "Mystic BBS 1.12 A48", "1", "Olga Berg", "", "255", "1440",
               "1", "12"}),
         DropFormat::Door32Sys, 2, 412, "Olga Berg", 1, 12, 1440 * 60, Emulation::Ansi, 0},
        {"DOOR32.SYS: unlimited time written as -1, Ctrl-Z at the end", "DOOR32.SYS",
         File({"1", "1", "9600", "Renegade", "5", "Abe Wolf", "Wolf", "100", "-1", "0", "1"}) +
             "\x1a",
         DropFormat::Door32Sys, 1, 1, "Wolf", 5, 1, -1, Emulation::Ascii, 0},
        {"DOOR.SYS of 52 lines", "DOOR.SYS",
         DoorSys("COM0:", "3", "JAN HAZARD", "5220", "87", "GR", "24", "42", "Hazard"),
         DropFormat::DoorSys, 0, -1, "Hazard", 42, 3, 5220, Emulation::Ansi, 24},
        {"DOOR.SYS: seconds line disagrees, minutes win", "door.sys",
         DoorSys("COM1:", "2", "Eva Lind", "120", "45", "NG", "25", "8", "", "\n"),
         DropFormat::DoorSys, 1, -1, "Eva Lind", 8, 2, 45 * 60, Emulation::Ascii, 25},
        {"DOOR.SYS: seconds written on the minutes line", "DOOR.SYS",
         DoorSys("COM0:", "1", "Kim Reed", "3000", "3000", "GR", "25", "12", "Kim"),
         DropFormat::DoorSys, 0, -1, "Kim", 12, 1, 3000, Emulation::Ansi, 25},
        {"DORINFO1.DEF", "DORINFO1.DEF",
         File({"THE DARK ROOM", "ANNA", "SYSOP", "COM0", "0 BAUD,N,8,1", "0", "JAN", "HAZARD",
               "HAMBURG, DE", "1", "50", "87", "-1"}),
         DropFormat::DorInfo, 0, -1, "JAN HAZARD", 0, 1, 87 * 60, Emulation::Ansi, 0},
        {"DORINFO node from the name, LF ends, one name only", "dorinfo3.def",
         File({"Board", "Anna", "Sysop", "COM1", "9600 BAUD,N,8,1", "0", "ELK", "", "Oslo", "0",
               "10", "20", "0"},
              "\n"),
         DropFormat::DorInfo, 1, -1, "ELK", 0, 3, 20 * 60, Emulation::Ascii, 0},
        {"DORINFOB.DEF is node 11", "DORINFOB.DEF",
         File({"Board", "Anna", "Sysop", "COM0", "0", "0", "Olga", "Berg", "Oslo", "2", "10", "5"}),
         DropFormat::DorInfo, 0, -1, "Olga Berg", 0, 11, 5 * 60, Emulation::Avatar, 0},
        {"a name of the sysop's own: told by content (DOOR32.SYS)", "/bbs/node5/drop.txt",
         File({"2", "6", "38400", "Board", "9", "Ida Holm", "ida", "10", "15", "1", "5"}),
         DropFormat::Door32Sys, 2, 6, "ida", 9, 5, 15 * 60, Emulation::Ansi, 0},
        {"a name of the sysop's own: told by content (DOOR.SYS)", "/bbs/node2/dropfile",
         DoorSys("COM0:", "2", "Ida Holm", "900", "15", "GR", "25", "9", "ida"),
         DropFormat::DoorSys, 0, -1, "ida", 9, 2, 900, Emulation::Ansi, 25},
    };
    for (const auto& c : cases) {
        // The name selects the format whatever its case, and for DORINFO files it also supplies
        // the node: the character before the dot is 3 for node 3 and B for node 11. A name that
        // fits no format leaves the choice to the content.
        const auto r = ParseDropFile(c.name, c.content);
        // The error goes into the message because the next line needs a parsed file; a failure
        // here ends the test, and the later cases do not run.
        ASSERT_TRUE(r.file.has_value()) << c.what << ": " << r.error;
        const DropFile& d = *r.file;
        EXPECT_EQ(d.format, c.format) << c.what;
        EXPECT_EQ(d.comm_type, c.comm_type) << c.what;
        // Type and handle are kept as written even where they seem at odds, such as type 2 with -1
        // or type 0 with 9. Sorting that out is left to UseInheritedSocket.
        EXPECT_EQ(d.comm_handle, c.comm_handle) << c.what;
        EXPECT_EQ(d.handle, c.handle) << c.what;
        EXPECT_EQ(d.user_number, c.user) << c.what;
        EXPECT_EQ(d.node, c.node) << c.what;
        EXPECT_EQ(d.time_left_s, c.time_left_s) << c.what;
        // Each format has its own code: 1 in DOOR32.SYS and GR in DOOR.SYS mean ANSI, 0 and NG
        // plain ASCII, and DORINFO adds 2 for Avatar.
        EXPECT_EQ(d.emulation, c.emulation) << c.what;
        EXPECT_EQ(d.screen_rows, c.rows) << c.what;
    }
}

TEST(ParseDropFile, RefusesMalformedFilesWithOneLine)
{
    struct Case {
        std::string name;
        std::string content;
        // A part of the message: either how many lines a file that is too short has, or the first
        // line that cannot be used, counted from 1.
        std::string error_has;
    };
    // A file of nothing but line ends counts as empty. When neither time line of DOOR.SYS is a
    // number, the minutes line, 19, is the one named. The binary case passes its length because
    // the text holds a zero byte, at which a plain C string would end after two bytes.
    const Case cases[] = {
        {"DOOR32.SYS", "", "empty"},
        {"DOOR32.SYS", "\r\n\r\n", "empty"},
        {"DOOR32.SYS", File({"2", "5", "38400", "Board", "42"}), "5 lines"},
        {"DOOR32.SYS", File({"telnet", "5", "0", "B", "1", "A", "A", "1", "1", "1", "1"}),
         "line 1"},
        {"DOOR32.SYS", File({"2", "five", "0", "B", "1", "A", "A", "1", "1", "1", "1"}), "line 2"},
        {"DOOR32.SYS", File({"2", "5", "0", "B", "1", "A", "A", "1", "lots", "1", "1"}), "line 9"},
        {"DOOR32.SYS", File({"2", "5", "0", "B", "1", "A", "A", "1", "9", "1", "node"}), "line 11"},
        {"DOOR.SYS", File({"COM0:", "0", "8", "1"}), "4 lines"},
        {"DOOR.SYS", DoorSys("LPT1", "1", "A", "60", "1", "GR", "25", "1", ""), "line 1"},
        {"DOOR.SYS", DoorSys("COM0:", "x", "A", "60", "1", "GR", "25", "1", ""), "line 4"},
        {"DOOR.SYS", DoorSys("COM0:", "1", "A", "?", "?", "GR", "25", "1", ""), "line 19"},
        {"DOOR.SYS", DoorSys("COM0:", "1", "A", "60", "1", "GR", "25", "#1", ""), "line 26"},
        {"DORINFO1.DEF", File({"B", "S", "S", "COM0", "0", "0", "", "", "X", "1", "1", "5"}),
         "line 7"},
        {"DORINFO1.DEF", File({"B", "S", "S", "COM0", "0", "0", "A", "B", "X", "1", "1", "n"}),
         "line 12"},
        {"notes.txt", "hello\nworld\n", "not a DOOR32.SYS"},
        {"DOOR32.SYS", std::string("\xff\xfe\x00\x01\x02", 5), "line"},
    };
    for (const auto& c : cases) {
        const auto r = ParseDropFile(c.name, c.content);
        // The content is printed in escaped form, so that control and binary bytes stay readable
        // in the test's output.
        EXPECT_FALSE(r.file.has_value()) << c.name << " " << testing::PrintToString(c.content);
        EXPECT_NE(r.error.find(c.error_has), std::string::npos) << r.error;
        // The message has to stay on one line even when the file's own text is full of line
        // breaks.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

TEST(UseInheritedSocket, OnlyForTelnetTypeWithARealSocket)
{
    struct Case {
        int comm_type, handle;
        // is_socket is what the caller found out about the descriptor. Passing it in keeps the
        // decision free of system calls, so made-up descriptor numbers will do here.
        bool is_socket, use;
    };
    // All three conditions have to hold: type 2, a handle that is not -1, and a descriptor that
    // really is a socket. The first two rows differ only in the last of these, and the fourth
    // shows that a real socket is not enough without type 2.
    const Case cases[] = {
        {2, 5, true, true},    // a board that hands over its telnet socket
        {2, 5, false, false},  // descriptor 5 is something else: stdio
        {2, -1, false, false}, // ENiGMA: type 2, handle -1
        {0, 9, true, false},   // WWIV-Linux, Envy: type 0 beside a socket it still owns
        {0, -1, false, false}, // Synchronet stdio mode
        {1, 1, false, false},  // serial
    };
    for (const auto& c : cases) {
        // The other fields keep their defaults, as these two and the flag are all that the cases
        // vary.
        DropFile d;
        d.comm_type = c.comm_type;
        d.comm_handle = c.handle;
        EXPECT_EQ(UseInheritedSocket(d, c.is_socket), c.use)
            << c.comm_type << " " << c.handle << " " << c.is_socket;
    }
}

} // namespace
} // namespace korveld
