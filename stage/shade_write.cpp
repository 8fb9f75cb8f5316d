// The three-colour shade: five tests per character, the last that holds decides.
#include "stage/shade_write.h"

namespace korveld {

void ShadeWrite(Console& con, std::string_view text, uint8_t c1, uint8_t c2, uint8_t c3)
{
    const size_t n = text.size();
    for (size_t i = 1; i <= n; ++i) {
        if (i == 3) {
            con.SetTextColor(c3);
        }
        if (i == 2) {
            con.SetTextColor(c2);
        }
        if (i == 1) {
            con.SetTextColor(c1);
        }
        if (i == n - 1) {
            con.SetTextColor(c2);
        }
        if (i == n) {
            con.SetTextColor(c1);
        }
        con.PutChar(static_cast<uint8_t>(text[i - 1]));
    }
}

} // namespace korveld
