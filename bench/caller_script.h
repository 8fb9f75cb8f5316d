// The keys of a whole application as a caller types them, for the benchmarks that play
// callers against the real program.
#pragma once

#include <string>
#include <vector>

namespace korveld::bench {

struct Step {
    std::string keys;    // typed as one write
    bool menu;           // a menu key: wait for the screen to settle after it
    const char* after{}; // typed only once this text is on the screen
    bool next_screen{};  // a form's last answer: the next screen fades in after it
};

// Main menu to the end of an application; `member` picks Member (first function), else
// Courier. Each field's answer goes as one burst with its Enter.
inline std::vector<Step> Script(bool member, const std::string& handle)
{
    std::vector<Step> s = {{"\r", true}, {"\x1b[B", true}};
    if (member) {
        s.push_back({"\x1b[B", true});
        s.push_back({"\r", true});
    }
    s.push_back({"\r", true});
    s.push_back({handle + "\r", false});
    for (int i = 0; i < 6; ++i) {
        s.push_back({"answer " + std::to_string(i) + "\r", false});
    }
    s.push_back({"n\r", false});
    for (int i = 0; i < 16; ++i) {
        s.push_back({"line " + std::to_string(i) + "\r", false});
    }
    s.back().next_screen = true;
    if (!member) {
        for (int i = 0; i < 10; ++i) {
            s.push_back({"Board " + std::to_string(i) + "\r", false});
        }
        s.push_back({"y\r", false, nullptr, true});
    }
    s.push_back({"x", true, "upload"}); // the notice drops keys typed before it shows
    s.push_back({"\x1b", true});        // the apply-as menu
    s.push_back({"\x1b", true});        // the main menu: the exit screen
    return s;
}

} // namespace korveld::bench
