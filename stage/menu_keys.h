// The menus' key step: keystrokes as (character, scan code) pairs, typed-ahead keys
// collapsed into the last one.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "console/key_codes.h"

namespace korveld {

class MenuKeys {
  public:
    // Takes the next keystroke into LastKeyChar and LastKeyScan (waits if none is queued).
    void ReadScanKey(Console& con);
    // Waits until a keystroke is queued, then reads while any is queued: the last one
    // stays in LastKeyChar/LastKeyScan, the queue is empty.
    void WaitMenuKey(Console& con);

    bool Is(KeyEvent key) const { return LastKeyChar == key.ch && LastKeyScan == key.scan; }

    uint8_t LastKeyChar = 0;
    uint8_t LastKeyScan = 0;
};

} // namespace korveld
