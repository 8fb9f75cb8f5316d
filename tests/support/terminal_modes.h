// The input modes a terminal is left in after a stream of output, for the tests: the DEC
// private modes the program switches, the keypad mode, modifyOtherKeys and the depth of the
// kitty keyboard stack. Everything else in the stream (text, colours, OSC strings) is
// passed over.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace korveld::test {

struct TerminalModes {
    std::map<int, bool> dec; // DEC private modes ever set or reset: true = set
    bool keypad_application = false;
    int modify_other_keys = 0;
    int kitty_depth = 0;  // pushes minus pops
    int kitty_lowest = 0; // the lowest depth reached (below 0: popped what was not pushed)
    int kitty_pushes = 0;

    // Follows `bytes` of output (may be split anywhere between calls).
    void Feed(std::string_view bytes);
    // The differences from a terminal as it starts: cursor shown, normal cursor and keypad
    // keys, keypad digits as digits, no Alt prefix, no bracketed paste, no modifyOtherKeys,
    // nothing on the kitty stack. Empty when there are none.
    std::string DifferencesFromStart() const;

  private:
    std::string pending_; // an escape sequence begun but not complete
};

} // namespace korveld::test
