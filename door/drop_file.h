// The drop file a bulletin board writes before it runs a door: who the caller is, on which
// node, how long they may stay and how the board hands over the line. Three formats are read,
// told apart by the file's name and checked against its content:
//   DOOR32.SYS     11 lines: comm type, comm handle, baud, board name, user number, real
//                  name, alias, security, minutes left, emulation, node
//   DOOR.SYS       52 lines (31 in the oldest boards): line 1 "COM0:" for a local call,
//                  4 node, 10 name, 18 seconds left, 19 minutes left, 20 "GR"/"NG"/"RIP",
//                  21 screen rows, 26 user number, 36 alias
//   DORINFOn.DEF   13 lines: 4 "COM0" local, 7 first name, 8 last name, 10 graphics
//                  (0 ASCII, 1 ANSI, 2 Avatar), 12 minutes left; n is the node (1-9, A-Z)
// Lines end in CR LF or LF; a trailing Ctrl-Z and trailing blanks are ignored.
// Pure: the caller reads the file, this only looks at its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korveld {

enum class DropFormat { Door32Sys, DoorSys, DorInfo };

enum class Emulation { Ascii, Ansi, Avatar, Rip, Unknown };

struct DropFile {
    DropFormat format = DropFormat::Door32Sys;
    int comm_type = 0;    // 0 local or stdio, 1 serial, 2 telnet socket
    int comm_handle = -1; // the inherited descriptor the board names (DOOR32.SYS), else -1
    std::string handle;   // the caller's alias; the real name where no alias is given
    std::string real_name;
    int user_number = 0; // 0 when the format does not carry one
    int node = 1;
    int time_left_s = -1; // -1: no limit given
    Emulation emulation = Emulation::Unknown;
    int screen_rows = 0; // 0: not given
};

struct DropFileResult {
    std::optional<DropFile> file;
    std::string error; // one line saying what is wrong, when `file` is empty
};

// Parses the drop file named `file_name` (its last path component decides the format; an
// unknown name is told by its content) with bytes `content`. Never throws.
//
// Quirks handled:
//   - a "minutes left" value over 1440 is seconds (some boards write seconds there);
//   - DOOR.SYS: the seconds line is used when it agrees with the minutes line within a
//     minute, for precision;
//   - a negative time left means no limit;
//   - an alias of "", "-1" or "NONE" falls back to the real name.
DropFileResult ParseDropFile(std::string_view file_name, std::string_view content);

// Whether the door talks to the caller over the inherited socket: only when the board says
// comm type 2, names a descriptor, and that descriptor really is a socket. Boards that
// write comm type 0 beside a real socket, or type 2 with handle -1, mean stdin and stdout.
inline bool UseInheritedSocket(const DropFile& drop, bool handle_is_socket)
{
    return drop.comm_type == 2 && drop.comm_handle >= 0 && handle_is_socket;
}

} // namespace korveld
