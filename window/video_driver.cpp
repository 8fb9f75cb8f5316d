// The video driver check: SDL's stand-in drivers only when named.
#include "window/video_driver.h"

#include <algorithm>
#include <cctype>

namespace korveld {

namespace {

// Decides which SDL video driver a window may run on and which ones to offer. A driver outside the
// unseen list passes without a look at the request, while an unseen one must equal a whole entry
// of it, ignoring case.
bool SameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool VideoDriverAccepted(std::string_view driver, std::string_view requested)
{
    constexpr std::string_view Unseen[] = {"offscreen", "dummy", "evdev"};
    if (std::none_of(std::begin(Unseen), std::end(Unseen),
                     [&](std::string_view u) { return SameName(u, driver); })) {
        // An empty name matches no unseen driver, so it ends here and is refused.
        return !driver.empty();
    }
    while (!requested.empty()) {
        const size_t comma = requested.find(',');
        std::string_view name = requested.substr(0, comma);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        if (SameName(name, driver)) {
            return true;
        }
        // Without a comma the entry was the last, and emptying the list ends the loop.
        requested =
            comma == std::string_view::npos ? std::string_view{} : requested.substr(comma + 1);
    }
    return false;
}

std::string VideoDriversToTry(bool display_set, bool wayland_display_set)
{
    std::string list = display_set ? "x11" : "";
    // With both set the result is "x11,wayland", x11 first.
    if (wayland_display_set) {
        list += list.empty() ? "wayland" : ",wayland";
    }
    return list;
}

} // namespace korveld
