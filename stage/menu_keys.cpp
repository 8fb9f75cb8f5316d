/*
 * Reduces typed-ahead keystrokes to the newest one, which menus then compare by character and scan
 * code.
 */
#include "stage/menu_keys.h"

namespace korveld {

void MenuKeys::ReadScanKey(Console& con)
{
    const KeyEvent key = con.ReadKeyEvent();
    LastKeyChar = key.ch;
    LastKeyScan = key.scan;
}

void MenuKeys::WaitMenuKey(Console& con)
{
    con.WaitForKey();
    while (con.KeyWaiting()) {
        ReadScanKey(con);
    }
}

} // namespace korveld
