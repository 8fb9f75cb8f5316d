// Following the input modes through a terminal's output.
#include "tests/support/terminal_modes.h"

#include <cstdlib>
#include <vector>

namespace korveld::test {

namespace {

// An empty field becomes -1, which sets it apart from a written 0: `4;;2` gives 4, -1 and 2, and
// empty text gives a single -1.
std::vector<int> Numbers(std::string_view params)
{
    std::vector<int> out;
    while (true) {
        const size_t semi = params.find(';');
        const std::string one(params.substr(0, semi));
        out.push_back(one.empty() ? -1 : std::atoi(one.c_str()));
        if (semi == std::string_view::npos) {
            return out;
        }
        params.remove_prefix(semi + 1);
    }
}

} // namespace

// Complete sequences and plain text are consumed; an incomplete sequence stays in `pending_` from
// its ESC, so output may be cut into calls at any byte.
void TerminalModes::Feed(std::string_view bytes)
{
    pending_.append(bytes);
    size_t i = 0;
    const std::string& s = pending_;
    while (i < s.size()) {
        if (s[i] != '\x1b') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) {
            break; // incomplete
        }
        const char kind = s[i + 1];
        if (kind == '=' || kind == '>') {
            keypad_application = kind == '=';
            i += 2;
            continue;
        }
        if (kind == ']') { // OSC: up to BEL or ST
            const size_t bel = s.find('\a', i);
            const size_t st = s.find("\x1b\\", i);
            // Whichever terminator comes first ends the string, and its content is skipped unread:
            // BEL takes one byte, ST two.
            const size_t end = std::min(bel == std::string::npos ? s.size() : bel + 1,
                                        st == std::string::npos ? s.size() : st + 2);
            if (bel == std::string::npos && st == std::string::npos) {
                break;
            }
            i = end;
            continue;
        }
        if (kind != '[') {
            i += 2;
            continue;
        }
        // ESC, CAN or SUB inside a sequence cancels it, as in a terminal's parser.
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E) && s[j] != '\x1b' &&
               s[j] != '\x18' && s[j] != '\x1a') {
            ++j;
        }
        if (j >= s.size()) {
            break;
        }
        if (s[j] == '\x1b' || s[j] == '\x18' || s[j] == '\x1a') {
            // Not past `j`: an ESC that cancels one sequence starts the next.
            i = j;
            continue;
        }
        // For ESC [?25l, `j` stops at the l, `body` is ?25 and `dec[25]` becomes false.
        const std::string_view body = std::string_view(s).substr(i + 2, j - i - 2);
        const char final = s[j];
        i = j + 1;
        const char lead = body.empty() ? '\0' : body[0];
        if (lead == '?' && (final == 'h' || final == 'l')) {
            for (const int n : Numbers(body.substr(1))) {
                dec[n] = final == 'h';
            }
        } else if (lead == '>' && final == 'u') {
            ++kitty_depth;
            ++kitty_pushes;
        } else if (lead == '<' && final == 'u') {
            // Without a number one entry is popped, with 3 three. `kitty_lowest` keeps the deepest
            // dip even when later pushes bring the depth back up.
            const int n = body.size() > 1 ? std::atoi(std::string(body.substr(1)).c_str()) : 1;
            kitty_depth -= n;
            kitty_lowest = std::min(kitty_lowest, kitty_depth);
        } else if (lead == '>' && final == 'm') {
            const std::vector<int> n = Numbers(body.substr(1));
            // Only resource 4 counts: `4;2` sets 2, while `4` alone or with an empty value resets
            // to 0.
            if (!n.empty() && n[0] == 4) {
                modify_other_keys = n.size() > 1 && n[1] > 0 ? n[1] : 0;
            }
        }
    }
    pending_.erase(0, i);
}

std::string TerminalModes::DifferencesFromStart() const
{
    // Modes outside this table are not reported, nor are those that went back to their start value
    // before the end.
    const std::map<int, bool> start = {
        {25, true}, {1, false}, {1035, true}, {1036, false}, {2004, false}};
    std::string out;
    for (const auto& [mode, on] : dec) {
        const auto it = start.find(mode);
        if (it != start.end() && it->second != on) {
            out += "?" + std::to_string(mode) + (on ? "h " : "l ");
        }
    }
    if (keypad_application) {
        out += "keypad application ";
    }
    if (modify_other_keys != 0) {
        out += "modifyOtherKeys " + std::to_string(modify_other_keys) + " ";
    }
    // A pop before any push, followed by a push, ends at depth 0, so the lowest depth is what
    // shows it.
    if (kitty_depth != 0 || kitty_lowest < 0) {
        out += "kitty stack " + std::to_string(kitty_depth) + " (lowest " +
               std::to_string(kitty_lowest) + ") ";
    }
    return out;
}

} // namespace korveld::test
