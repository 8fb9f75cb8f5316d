// The keystroke of a typed character, read off the enhanced-keyboard table.
#include "console/key_codes.h"

#include "console/key_table.h"

namespace korveld {

uint8_t ScanCodeOfChar(uint8_t ch)
{
    const auto typed = KeyTyping(ch);
    if (!typed) {
        return 0;
    }
    const auto pair = PairOf(typed->key, {.shift = typed->shift, .ctrl = typed->ctrl});
    return pair ? pair->scan : 0;
}

KeyEvent KeyOfChar(uint8_t ch)
{
    return {ch, ScanCodeOfChar(ch)};
}

} // namespace korveld
