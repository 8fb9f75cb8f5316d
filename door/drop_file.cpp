// Reading the three drop-file formats. Every field is checked before it is used; a file that
// is too short or carries a non-number where a number belongs is refused with one line.
#include "door/drop_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace korveld {

namespace {

constexpr int MinutesPerDay = 1440;

// Changes ASCII letters only, whatever the locale; code page 437 or UTF-8 bytes in a name pass
// through untouched.
std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// A carriage return goes only from the end, which is what turns CRLF lines into plain ones.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The file's lines without their ends; a Ctrl-Z ends the text.
std::vector<std::string_view> Lines(std::string_view content)
{
    if (const size_t eof = content.find('\x1a'); eof != std::string_view::npos) {
        content = content.substr(0, eof);
    }
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        // Without a further newline `end` is npos and substr takes the whole rest, so an
        // unterminated last line still counts. The views point into `content`, which must outlive
        // them.
        lines.push_back(Trim(content.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        content.remove_prefix(end + 1);
    }
    // Blank lines at the end would distort the line counts the formats are checked and told apart
    // by. Blank lines further up stay, since a field is found by its position.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::optional<long> Number(std::string_view s)
{
    s = Trim(s);
    // from_chars takes a minus sign but no plus, so a leading plus is removed first.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must fill the whole field: "12x", an empty field and a value too large for long
    // all give nullopt.
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

int Clamp(long v, long lo, long hi)
{
    return static_cast<int>(std::clamp(v, lo, hi));
}

// Seconds of a "minutes left" field, or -1 for no limit.
int MinutesField(long minutes)
{
    if (minutes < 0) {
        return -1;
    }
    // More minutes than a day has are read as seconds: 45 gives 2700 and 1440 gives 86400, but
    // 3600 stays 3600, one hour. 0 is no time left, not the absence of a limit.
    if (minutes > MinutesPerDay) {
        return Clamp(minutes, 0, 1'000'000'000); // written in seconds
    }
    return static_cast<int>(minutes * 60);
}

bool IsNoAlias(std::string_view alias)
{
    const std::string up = Upper(alias);
    return up.empty() || up == "-1" || up == "NONE";
}

// "COM0:" / "COM0" / "0" is a local call; "COM1:".. a serial line.
std::optional<int> ComPort(std::string_view s)
{
    // "com1:" becomes "COM1:", then "1:", then "1", giving 1. A bare "COM" leaves nothing to parse
    // and is refused.
    std::string up = Upper(Trim(s));
    if (up.starts_with("COM")) {
        up.erase(0, 3);
    }
    if (up.ends_with(":")) {
        up.pop_back();
    }
    const auto n = Number(up);
    if (!n || *n < 0) {
        return std::nullopt;
    }
    return static_cast<int>(*n);
}

DropFileResult Refuse(std::string error)
{
    return DropFileResult{std::nullopt, std::move(error)};
}

std::string LineError(std::string_view format, size_t line, std::string_view what)
{
    return std::string(format) + " line " + std::to_string(line) + ": " + std::string(what);
}

DropFileResult Door32(const std::vector<std::string_view>& l)
{
    constexpr std::string_view Name = "DOOR32.SYS";
    // This check makes every index up to l[10] below valid.
    if (l.size() < 11) {
        return Refuse(std::string(Name) + ": " + std::to_string(l.size()) + " lines, 11 expected");
    }
    DropFile d;
    d.format = DropFormat::Door32Sys;
    const auto comm = Number(l[0]);
    if (!comm || *comm < 0 || *comm > 2) {
        return Refuse(LineError(Name, 1, "comm type is not 0, 1 or 2"));
    }
    d.comm_type = static_cast<int>(*comm);
    const auto handle = Number(l[1]);
    if (!handle) {
        return Refuse(LineError(Name, 2, "comm handle is not a number"));
    }
    // Any negative handle becomes -1, the one value for no handle; the upper bound keeps the cast
    // to int in range.
    d.comm_handle = *handle < 0 ? -1 : Clamp(*handle, 0, 1 << 20);
    const auto user = Number(l[4]);
    if (!user) {
        return Refuse(LineError(Name, 5, "user number is not a number"));
    }
    d.user_number = Clamp(*user, 0, 1'000'000'000);
    d.real_name = std::string(l[5]);
    // Boards without aliases leave the field empty or write -1 or NONE; the caller then goes by
    // the real name.
    d.handle = IsNoAlias(l[6]) ? d.real_name : std::string(l[6]);
    const auto minutes = Number(l[8]);
    if (!minutes) {
        return Refuse(LineError(Name, 9, "time left is not a number"));
    }
    d.time_left_s = MinutesField(*minutes);
    const auto emulation = Number(l[9]);
    if (!emulation) {
        return Refuse(LineError(Name, 10, "emulation is not a number"));
    }
    switch (*emulation) {
    case 0: d.emulation = Emulation::Ascii; break;
    case 1: d.emulation = Emulation::Ansi; break;
    case 2: d.emulation = Emulation::Avatar; break;
    case 3: d.emulation = Emulation::Rip; break;
    // An unlisted emulation number is no reason to refuse the caller; only a field that is not a
    // number is.
    default: d.emulation = Emulation::Unknown; break;
    }
    const auto node = Number(l[10]);
    if (!node || *node < 0) {
        return Refuse(LineError(Name, 11, "node is not a number"));
    }
    d.node = Clamp(*node, 0, 1'000'000);
    return DropFileResult{d, {}};
}

// DOOR.SYS gives the time left twice, in seconds and in minutes. The minutes count; the
// seconds refine them when both agree to within a minute. Seconds of no limit are -1;
// nullopt when neither field is a number.
std::optional<int> DoorSysTimeLeft(std::string_view seconds_field, std::string_view minutes_field)
{
    const auto seconds = Number(seconds_field);
    const auto minutes = Number(minutes_field);
    // Without usable minutes the seconds stand alone, with any negative value meaning no limit.
    if (!minutes) {
        if (!seconds) {
            return std::nullopt;
        }
        return *seconds < 0 ? -1 : Clamp(*seconds, 0, 1'000'000'000);
    }
    const int time_left_s = MinutesField(*minutes);
    // With 45 minutes, 2730 seconds is 30 away from 2700 and is returned as the finer value; 600
    // seconds is too far off, so 2700 stands. Negative minutes mean no limit whatever the seconds
    // say.
    if (seconds && *seconds >= 0 && time_left_s >= 0 && std::abs(*seconds - time_left_s) <= 60) {
        return static_cast<int>(*seconds);
    }
    return time_left_s;
}

// DOOR.SYS's graphics field: "GR" ANSI, "RIP", "NG" or "7E" plain text.
Emulation DoorSysEmulation(std::string_view field)
{
    const std::string graphics = Upper(field);
    if (graphics == "GR") {
        return Emulation::Ansi;
    }
    if (graphics == "RIP") {
        return Emulation::Rip;
    }
    if (graphics == "NG" || graphics == "7E") {
        return Emulation::Ascii;
    }
    return Emulation::Unknown;
}

DropFileResult DoorSys(const std::vector<std::string_view>& l)
{
    constexpr std::string_view Name = "DOOR.SYS";
    // 31 lines cover every field read unconditionally, the last being l[25]. The alias at l[35]
    // exists only in the longer form and has its own length check.
    if (l.size() < 31) {
        return Refuse(std::string(Name) + ": " + std::to_string(l.size()) +
                      " lines, 52 (or 31) expected");
    }
    DropFile d;
    d.format = DropFormat::DoorSys;
    const auto port = ComPort(l[0]);
    if (!port) {
        return Refuse(LineError(Name, 1, "comm port is not COMn:"));
    }
    d.comm_type = *port == 0 ? 0 : 1;
    const auto node = Number(l[3]);
    if (!node || *node < 0) {
        return Refuse(LineError(Name, 4, "node is not a number"));
    }
    d.node = Clamp(*node, 0, 1'000'000);
    d.real_name = std::string(l[9]);
    d.handle = d.real_name;
    if (l.size() >= 36 && !IsNoAlias(l[35])) {
        d.handle = std::string(l[35]);
    }
    const auto time_left_s = DoorSysTimeLeft(l[17], l[18]);
    if (!time_left_s) {
        return Refuse(LineError(Name, 19, "time left is not a number"));
    }
    d.time_left_s = *time_left_s;
    d.emulation = DoorSysEmulation(l[19]);
    // The row count is optional: anything but 1 to 999 leaves the default in place instead of
    // refusing the file.
    if (const auto rows = Number(l[20]); rows && *rows > 0 && *rows < 1000) {
        d.screen_rows = static_cast<int>(*rows);
    }
    const auto user = Number(l[25]);
    if (!user) {
        return Refuse(LineError(Name, 26, "user number is not a number"));
    }
    d.user_number = Clamp(*user, 0, 1'000'000'000);
    return DropFileResult{d, {}};
}

DropFileResult DorInfo(std::string_view file_name, const std::vector<std::string_view>& l)
{
    constexpr std::string_view Name = "DORINFO.DEF";
    if (l.size() < 12) {
        return Refuse(std::string(Name) + ": " + std::to_string(l.size()) + " lines, 13 expected");
    }
    DropFile d;
    d.format = DropFormat::DorInfo;
    // DORINFOn.DEF: n is the node, 1-9 then A-Z.
    const std::string up = Upper(file_name);
    // Node 1 stands whenever the name carries no usable digit or letter, as with DORINFO.DEF or
    // DORINFO0.DEF.
    d.node = 1;
    if (up.size() == 12 && up.starts_with("DORINFO") && up.ends_with(".DEF")) {
        const char n = up[7];
        if (n >= '1' && n <= '9') {
            d.node = n - '0';
        } else if (n >= 'A' && n <= 'Z') {
            // Letters carry on after 9: A is node 10, B is 11 and Z is 35.
            d.node = 10 + (n - 'A');
        }
    }
    const auto port = ComPort(l[3]);
    if (!port) {
        return Refuse(LineError(Name, 4, "comm port is not COMn"));
    }
    d.comm_type = *port == 0 ? 0 : 1;
    const std::string_view first = l[6];
    const std::string_view last = l[7];
    d.real_name = std::string(first);
    // A caller with a single name has an empty last name or NONE there, which must not become part
    // of the name.
    if (!last.empty() && Upper(last) != "NONE") {
        d.real_name += " " + std::string(last);
    }
    d.handle = d.real_name;
    // This format has no alias to fall back on, so a file without a name is refused.
    if (d.handle.empty()) {
        return Refuse(LineError(Name, 7, "no caller name"));
    }
    const auto graphics = Number(l[9]);
    if (!graphics) {
        return Refuse(LineError(Name, 10, "graphics is not a number"));
    }
    d.emulation = *graphics == 0   ? Emulation::Ascii
                  : *graphics == 1 ? Emulation::Ansi
                  : *graphics == 2 ? Emulation::Avatar
                  : *graphics == 3 ? Emulation::Rip
                                   : Emulation::Unknown;
    const auto minutes = Number(l[11]);
    if (!minutes) {
        return Refuse(LineError(Name, 12, "time left is not a number"));
    }
    d.time_left_s = MinutesField(*minutes);
    return DropFileResult{d, {}};
}

std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Gives either a filled drop file or a one-line error. The name is tried before the content,
// ignoring case and directory, and a known name settles the format: if its parser refuses the
// file, no other is tried.
DropFileResult ParseDropFile(std::string_view file_name, std::string_view content)
{
    const std::string_view base = BaseName(file_name);
    const std::string name = Upper(base);
    const auto lines = Lines(content);
    // Also true for a file of blank lines only, or one that opens with Ctrl-Z. The checks below
    // may therefore rely on lines[0].
    if (lines.empty()) {
        return Refuse(std::string(base) + ": empty drop file");
    }
    if (name == "DOOR32.SYS") {
        return Door32(lines);
    }
    if (name == "DOOR.SYS") {
        return DoorSys(lines);
    }
    if (name.starts_with("DORINFO") && name.ends_with(".DEF")) {
        return DorInfo(base, lines);
    }
    // A name of the sysop's own: the content decides. DOOR.SYS opens with a COM port and
    // has 31 lines or more; DORINFO has its port on line 4; DOOR32.SYS opens with its
    // comm type.
    if (lines.size() >= 31 && Upper(lines[0]).starts_with("COM")) {
        return DoorSys(lines);
    }
    // The length is tested first so that lines[3] exists. A file taken here has a name that is not
    // DORINFOn.DEF, so its node is 1.
    if (lines.size() >= 12 && lines.size() <= 15 && Upper(lines[3]).starts_with("COM")) {
        return DorInfo(base, lines);
    }
    if (lines.size() >= 11 && lines.size() <= 12 && Number(lines[0])) {
        return Door32(lines);
    }
    return Refuse(std::string(base) + ": not a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF drop file");
}

} // namespace korveld
