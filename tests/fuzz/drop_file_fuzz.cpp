// Feeds arbitrary bytes to ParseDropFile under each of the names that pick a format and one
// that lets the content decide. Besides memory and undefined-behaviour faults it checks that
// a refusal always says why in one line, and that an accepted file has sane fields.
// Input: one byte choosing the name, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/drop_file.h"
#include "tests/fuzz/fuzz_check.h"

using korveld::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    constexpr std::string_view Names[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "dorinfoZ.def",
                                          "/bbs/node1/drop"};
    const std::string_view name = Names[data[0] % std::size(Names)];
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto r = korveld::ParseDropFile(name, content);
    if (!r.file) {
        Require(!r.error.empty() && r.error.find('\n') == std::string_view::npos);
        return 0;
    }
    const auto& d = *r.file;
    Require(d.comm_type >= 0 && d.comm_type <= 2);
    Require(d.comm_handle >= -1);
    Require(d.time_left_s >= -1);
    Require(d.node >= 0 && d.user_number >= 0 && d.screen_rows >= 0);
    Require(d.handle.find('\n') == std::string::npos);
    return 0;
}
